#include "speech/ASR/Parakeet/ASRTypes.hpp"

#include "platform/json/Json.hpp"

#include <algorithm>
#include <cmath>

namespace vd::speech {

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Trims blanks, tabs and the other Unicode space separators (not line breaks).
std::string trimHorizontalSpace(const std::string& text)
{
    auto spaceAt = [&](std::size_t pos, bool fromEnd) -> std::size_t {
        // Returns the byte length of a space separator ending/starting at pos, or 0.
        static const std::string_view multi[] = {
            "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
            "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
            "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        std::string_view view(text);
        if (!fromEnd) {
            if (pos < view.size() && (view[pos] == ' ' || view[pos] == '\t')) return 1;
            for (auto m : multi)
                if (view.substr(pos, m.size()) == m) return m.size();
        } else {
            if (pos > 0 && (view[pos - 1] == ' ' || view[pos - 1] == '\t')) return 1;
            for (auto m : multi)
                if (pos >= m.size() && view.substr(pos - m.size(), m.size()) == m) return m.size();
        }
        return 0;
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const auto n = spaceAt(begin, false);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const auto n = spaceAt(end, true);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

ASRConfig::ASRConfig(const ASRConfigParameters& p)
    : sampleRate(p.sampleRate),
      tdtConfig(p.tdtConfig),
      encoderHiddenSize(p.encoderHiddenSize),
      parallelChunkConcurrency(std::max(p.parallelChunkConcurrency, 1)),
      streamingEnabled(p.streamingEnabled),
      streamingThreshold(p.streamingThreshold),
      melChunkContextOverride(p.melChunkContext),
      dualDecodeArbitration(p.dualDecodeArbitration),
      seamGapRepair(p.seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(p.seamGapRepairMinGapSeconds)
                                     ? 0.5
                                     : std::max(p.seamGapRepairMinGapSeconds, 0.5)),
      seamTimingRealignment(p.seamTimingRealignment)
{
}

ASRConfigParameters ASRConfig::parameters() const
{
    ASRConfigParameters p;
    p.sampleRate = sampleRate;
    p.tdtConfig = tdtConfig;
    p.encoderHiddenSize = encoderHiddenSize;
    p.parallelChunkConcurrency = parallelChunkConcurrency;
    p.streamingEnabled = streamingEnabled;
    p.streamingThreshold = streamingThreshold;
    p.melChunkContext = melChunkContextOverride;
    p.dualDecodeArbitration = dualDecodeArbitration;
    p.seamGapRepair = seamGapRepair;
    p.seamGapRepairMinGapSeconds = seamGapRepairMinGapSeconds;
    p.seamTimingRealignment = seamTimingRealignment;
    return p;
}

const ASRConfig& ASRConfig::defaultConfig()
{
    static const ASRConfig value{ASRConfigParameters{}};
    return value;
}

float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<RescoringResult>> replacements) const
{
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    copy.ctcReplacements = std::move(replacements);
    return copy;
}

void to_json(nlohmann::json& j, const RescoringResult& v)
{
    j = nlohmann::json::object();
    json::put(j, "originalWord", v.originalWord);
    json::put(j, "originalScore", v.originalScore);
    json::putOptional(j, "replacementWord", v.replacementWord);
    json::putOptional(j, "replacementScore", v.replacementScore);
    json::put(j, "shouldReplace", v.shouldReplace);
    json::put(j, "reason", v.reason);
}

void from_json(const nlohmann::json& j, RescoringResult& v)
{
    json::require(j, "originalWord", v.originalWord);
    json::require(j, "originalScore", v.originalScore);
    json::optional(j, "replacementWord", v.replacementWord);
    json::optional(j, "replacementScore", v.replacementScore);
    json::require(j, "shouldReplace", v.shouldReplace);
    json::require(j, "reason", v.reason);
}

void to_json(nlohmann::json& j, const TokenTiming& v)
{
    j = nlohmann::json::object();
    json::put(j, "token", v.token);
    json::put(j, "tokenId", v.tokenId);
    json::put(j, "startTime", v.startTime);
    json::put(j, "endTime", v.endTime);
    json::put(j, "confidence", v.confidence);
}

void from_json(const nlohmann::json& j, TokenTiming& v)
{
    json::require(j, "token", v.token);
    json::require(j, "tokenId", v.tokenId);
    json::require(j, "startTime", v.startTime);
    json::require(j, "endTime", v.endTime);
    json::require(j, "confidence", v.confidence);
}

void to_json(nlohmann::json& j, const WordTiming& v)
{
    j = nlohmann::json::object();
    json::put(j, "word", v.word);
    json::put(j, "startTime", v.startTime);
    json::put(j, "endTime", v.endTime);
}

void from_json(const nlohmann::json& j, WordTiming& v)
{
    json::require(j, "word", v.word);
    json::require(j, "startTime", v.startTime);
    json::require(j, "endTime", v.endTime);
}

void to_json(nlohmann::json& j, const ASRResult& v)
{
    j = nlohmann::json::object();
    json::put(j, "text", v.text);
    json::put(j, "confidence", v.confidence);
    json::put(j, "duration", v.duration);
    json::put(j, "processingTime", v.processingTime);
    json::putOptional(j, "tokenTimings", v.tokenTimings);
    json::putOptional(j, "performanceMetrics", v.performanceMetrics);
    json::putOptional(j, "ctcDetectedTerms", v.ctcDetectedTerms);
    json::putOptional(j, "ctcAppliedTerms", v.ctcAppliedTerms);
    json::putOptional(j, "ctcReplacements", v.ctcReplacements);
}

void from_json(const nlohmann::json& j, ASRResult& v)
{
    json::require(j, "text", v.text);
    json::require(j, "confidence", v.confidence);
    json::require(j, "duration", v.duration);
    json::require(j, "processingTime", v.processingTime);
    json::optional(j, "tokenTimings", v.tokenTimings);
    json::optional(j, "performanceMetrics", v.performanceMetrics);
    json::optional(j, "ctcDetectedTerms", v.ctcDetectedTerms);
    json::optional(j, "ctcAppliedTerms", v.ctcAppliedTerms);
    json::optional(j, "ctcReplacements", v.ctcReplacements);
}

ASRError ASRError::processingFailed(const std::string& m)
{
    return ASRError(Code::processingFailed, "ASR processing failed: " + m, m);
}
ASRError ASRError::unsupportedPlatform(const std::string& m) { return ASRError(Code::unsupportedPlatform, m, m); }
ASRError ASRError::streamingConversionFailed(const std::string& d)
{
    return ASRError(Code::streamingConversionFailed, "Streaming audio conversion failed: " + d, d);
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::string& d)
{
    return ASRError(Code::fileAccessFailed, "Failed to access audio file at " + file.string() + ": " + d, d);
}
ASRError ASRError::encoderInstantiationFailed(const std::string& m)
{
    return ASRError(Code::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + m, m);
}
ASRError ASRError::notInitialized()
{
    return ASRError(Code::notInitialized, "AsrManager not initialized. Call initialize() first.", {});
}
ASRError ASRError::invalidAudioData()
{
    return ASRError(Code::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {});
}
ASRError ASRError::modelLoadFailed()
{
    return ASRError(Code::modelLoadFailed, "Failed to load Parakeet CoreML models.", {});
}
ASRError ASRError::modelCompilationFailed()
{
    return ASRError(Code::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {});
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens)
{
    std::vector<WordTiming> words;
    std::string open;
    double start = 0;
    double end = 0;
    auto flush = [&] {
        std::string trimmed = trimHorizontalSpace(open);
        if (!trimmed.empty()) words.push_back(WordTiming{std::move(trimmed), start, end});
    };
    for (const auto& token : tokens) {
        const std::string& text = token.token;
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const bool marked = startsWith(text, kWordMark) || startsWith(text, " ");
        if (marked || open.empty()) {
            if (!open.empty()) flush();
            if (startsWith(text, kWordMark)) {
                open = text.substr(kWordMark.size());
            } else if (startsWith(text, " ")) {
                open = text.substr(1);
            } else {
                open = text;
            }
            start = token.startTime;
            end = token.endTime;
        } else {
            open += text;
            end = token.endTime;
        }
    }
    flush();
    return words;
}

}  // namespace vd::speech
