/*
 * Supplies the token sets, prompt texts and audio cuts for recognition and synthesis, plus a
 * disk-space probe. The sets are function-local statics, built on first call and handed out by
 * const reference, so all callers share them. Prompt builders only join text; checking a language
 * name is a separate call. Cutting returns views into the caller's samples, which must outlive
 * them.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths/Paths.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

// Anything but coreML reads as "coreai", so a further backend needs its own case here and an entry
// in kAllLFM3AudioBackends before the lookup below can find it.
std::string_view rawValue(LFM3AudioBackend backend) {
    return backend == LFM3AudioBackend::coreML ? "coreml" : "coreai";
}

std::optional<LFM3AudioBackend> lfm3AudioBackendFromRawValue(std::string_view raw) {
    for (const auto backend : kAllLFM3AudioBackends) {
        if (rawValue(backend) == raw) return backend;
    }
    return std::nullopt;
}

namespace LFM3AudioConfig {
namespace {

// Works on its own copy of the set; batchSuppress() thus ends up with 125012, 125015, 125031 and
// 125032.
TokenSet withPlaceholders(TokenSet ids) {
    ids.insert(Token::placeholders().begin(), Token::placeholders().end());
    return ids;
}

constexpr std::string_view kStart = "<|startoftext|><|im_start|>system\n";

}  // namespace

const TokenSet& Token::placeholders() {
    static const TokenSet ids = {125031, 125032};
    return ids;
}

const TokenSet& Token::eos() {
    static const TokenSet ids = {124900, 125014};
    return ids;
}

const std::set<int>& deferredPrefillRows() {
    static const std::set<int> rows = {13, 16};
    return rows;
}

const TokenSet& batchSuppress() {
    static const TokenSet ids = withPlaceholders({125012, 125015});
    return ids;
}

// Leaves liveChunkEnd (125014) out, so the decoder can still choose it. 124900 and 124895 are held
// back here but not by liveSuppressFinal(), which lets the stops in liveFinalStop() be reached.
const TokenSet& liveSuppress() {
    static const TokenSet ids = withPlaceholders({125012, 125015, 124900, 125016, 124895});
    return ids;
}

const TokenSet& liveSuppressFinal() { return Token::placeholders(); }

const TokenSet& liveFinalStop() {
    static const TokenSet ids = {124900, 124895, 124899};
    return ids;
}

const std::vector<std::int32_t>& liveRefeed() {
    static const std::vector<std::int32_t> ids = {liveChunkEnd};
    return ids;
}

AsrPrompt asrPrompt(const std::optional<std::string>& language) {
    std::string prefix(kStart);
    prefix += language ? "Perform ASR in " + *language + "." : std::string("Perform ASR.");
    prefix += "<|im_end|>\n<|im_start|>user\n";
    return {std::move(prefix), "<|im_end|>\n<|im_start|>assistant\n"};
}

std::string_view liveAsrPrompt() {
    return "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n";
}

std::string ttsPrompt(std::string_view text, std::string_view language, std::string_view dadez) {
    std::string prompt(kStart);
    prompt.append("Perform TTS in ").append(language).append(" using a ").append(dadez).append(" dadez.<|im_end|>\n");
    prompt.append("<|im_start|>user\n").append(text).append("<|im_end|>\n<|im_start|>assistant\n<|audio_start|>");
    return prompt;
}

std::vector<std::span<const float>> splitLongAudio(std::span<const float> samples, double maxSegment, double singlePass,
                                                   double search, int sampleRate) {
    const auto n = static_cast<std::int64_t>(samples.size());
    const auto whole = std::vector<std::span<const float>>{samples};
    const auto single = static_cast<std::int64_t>(singlePass * sampleRate);
    if (single >= n) return whole;
    const auto maxLen = static_cast<std::int64_t>(maxSegment * sampleRate);
    if (maxLen >= n || maxLen <= 0) return whole;
    // With the defaults win is 320 samples, look 80000 and maxLen 480000, so 41 s of audio (656000
    // samples) has window starts 400000 to 479680 searched for its first cut.
    const auto win = std::max<std::int64_t>(1, static_cast<std::int64_t>(0.02 * sampleRate));
    const auto look = static_cast<std::int64_t>(search * sampleRate);

    std::vector<std::span<const float>> slices;
    std::int64_t start = 0;
    std::int64_t cut = 0;
    while (true) {
        const std::int64_t target = start + maxLen;
        // The windows lie inside the samples and after the slice's start,
        // whatever durations a caller passes.
        const std::int64_t first = std::max(target - look, start);
        const std::int64_t last = std::min(target, n) - win;
        std::int64_t best = first;
        // When no window fits, best stays at first. Otherwise the first window is summed in full
        // and later ones slide by one sample, adding the entering square and subtracting the
        // leaving one, so a step costs the same for any window length.
        if (last >= first) {
            double energy = 0;
            for (std::int64_t i = first; i < first + win; ++i) {
                const float s = samples[static_cast<std::size_t>(i)];
                energy += static_cast<double>(s * s);
            }
            double bestEnergy = energy;
            for (std::int64_t w = first + 1; w <= last; ++w) {
                const float entering = samples[static_cast<std::size_t>(w + win - 1)];
                const float leaving = samples[static_cast<std::size_t>(w - 1)];
                energy += static_cast<double>(entering * entering);
                energy -= static_cast<double>(leaving * leaving);
                // The strict comparison keeps the earliest of equal windows: in pure silence the
                // example cuts at 400000 + 160 = 400160.
                if (energy < bestEnergy) {
                    bestEnergy = energy;
                    best = w;
                }
            }
        }
        // The lower bound of start + 1 makes each pass consume at least one sample, so the loop
        // ends.
        cut = std::clamp<std::int64_t>(best + win / 2, start + 1, n);
        slices.push_back(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(cut - start)));
        // Stops once the rest fits in one slice, which is added after the loop: 656000 - 400160 =
        // 255840 does, giving two slices.
        if (n - cut <= maxLen) break;
        start = cut;
    }
    slices.push_back(samples.subspan(static_cast<std::size_t>(cut)));
    return slices;
}

// The error_code overloads let a failed space query lead to the fallback, and a second failure to
// none, instead of an exception.
std::optional<std::int64_t> freeDiskBytes() {
    std::error_code error;
    auto space = std::filesystem::space(vd::paths::cachesDirectory(), error);
    if (error) {
        error.clear();
        const auto temporary = std::filesystem::temp_directory_path(error);
        if (error) return std::nullopt;
        space = std::filesystem::space(temporary, error);
        if (error) return std::nullopt;
    }
    return static_cast<std::int64_t>(space.available);
}

// The markers in the prompts above open with these two characters, so a name holding them could
// end the system turn early.
void checkLanguageName(const std::string& language) {
    if (language.find("<|") != std::string::npos || language.find_first_of("\r\n") != std::string::npos)
        throw LFM3AudioError::processingFailed("language name \"" + language +
                                               "\" holds a chat marker or a line break");
}

}  // namespace LFM3AudioConfig

bool LFM3AudioConfig::coreAIRuntimeAvailable() { return false; }

std::string_view LFM3AudioConfig::coreAIUnavailableMessage() {
    return "The LFM3-Audio Core AI backend needs the Core AI runtime, which Linux does not have; use .coreML";
}

}  // namespace vd::speech
