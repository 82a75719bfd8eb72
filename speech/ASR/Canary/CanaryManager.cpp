/*
 * Transcribes or translates audio with one set of loaded models and one fixed prompt. Public calls
 * do file conversion and speech detection first, then take the lock and hand over to a Locked
 * method, which decodes to tokens and turns them into text. Audio that fits one model window is
 * decoded directly, and longer audio goes through overlapping windows. When speech segments are
 * given, they are packed into spans, each decoded separately, and the pieces are joined with
 * spaces.
 */
#include "speech/ASR/Canary/CanaryManager.hpp"

#include <utility>

#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/VAD/VadManager.hpp"

namespace vd::speech {

namespace {

const AppLogger& managerLogger() {
    static const AppLogger logger("CanaryManager");
    return logger;
}

// The size check guards the read of index 5, as a caller may pass a prompt of any length. Shorter
// prompts count as transcription.
bool isTranslation(const std::vector<std::int32_t>& prompt) {
    return prompt.size() > 5 &&
           prompt[CanaryConfig::promptSourceLangIndex] != prompt[CanaryConfig::promptTargetLangIndex];
}

// Spaces, tabs and line breaks at both ends removed.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isSpace(text[first])) ++first;
    while (last > first && isSpace(text[last - 1])) --last;
    // For text made up only of whitespace, FIRST has reached LAST, and the result is empty.
    return text.substr(first, last - first);
}

std::vector<float> converted(const std::filesystem::path& audioFile) {
    return AudioConverter().resampleAudioFile(audioFile);
}

}  // namespace

// The prompt is taken as given, with no check of its length or languages.
CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

// makePrompt throws for an untrained language pair, so no manager is constructed for one.
CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc)
    : models_(std::move(models)), prompt_(CanaryConfig::makePrompt(source, target, pnc)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   const std::optional<std::filesystem::path>& modelsRoot,
                                                   const vd::exec::CancelToken& cancel) {
    // This overload names no languages, so it uses the fixed prompt for English transcription with
    // punctuation.
    CanaryModels models = CanaryModels::downloadAndLoad(precision, progressHandler, modelsRoot, cancel);
    return std::make_unique<CanaryManager>(std::move(models),
                                           std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                                     CanaryConfig::promptEnTranscribePnc.end()));
}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, CanaryLanguage source,
                                                   CanaryLanguage target, bool pnc,
                                                   const DownloadProgressHandler& progressHandler,
                                                   const std::optional<std::filesystem::path>& modelsRoot,
                                                   const vd::exec::CancelToken& cancel) {
    CanaryModels models = CanaryModels::downloadAndLoad(precision, progressHandler, modelsRoot, cancel);
    return std::make_unique<CanaryManager>(std::move(models), source, target, pnc);
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    return transcribeLocked(audio);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile) {
    // Conversion runs before the lock is taken, so a slow file does not hold up another thread's
    // decoding.
    const std::vector<float> samples = converted(audioFile);
    std::lock_guard guard(lock_);
    return transcribeLocked(samples);
}

std::string CanaryManager::transcribe(std::span<const float> audio, std::span<const VadSegment> speechSegments) {
    std::lock_guard guard(lock_);
    return transcribeSegmentsLocked(audio, speechSegments);
}

std::string CanaryManager::transcribe(std::span<const float> audio, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    // The detector serialises its own calls; the models are taken only for
    // decoding.
    const auto results = vad.processAudioSamples(audio);
    // The sample count is passed along with the detector's results, and the segments that come
    // back refer to this same audio, which must therefore be the buffer decoded below.
    const auto segments = vad.segmentSpeech(results, static_cast<std::int64_t>(audio.size()), segmentation);
    std::lock_guard guard(lock_);
    return transcribeSegmentsLocked(audio, segments);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    const std::vector<float> samples = converted(audioFile);
    // No lock is taken here; the overload called takes it itself once detection is done.
    return transcribe(samples, vad, segmentation);
}

// Call with lock_ held. The limit is inclusive: 240000 samples still go through as one window,
// while 240001 take the overlapping path.
std::string CanaryManager::transcribeLocked(std::span<const float> audio) {
    if (audio.size() <= static_cast<std::size_t>(CanaryConfig::maxSamples)) return text(window(audio));
    // Translation of long audio is only warned about; it goes on to the overlapping path like
    // transcription does.
    if (isTranslation(prompt_)) {
        managerLogger().warning("Translating " + std::to_string(audio.size()) +
                                " samples (> 15 s) via overlap chunking; seam merges are unreliable for translation "
                                "output. Use transcribe(audio:vad:) to split at pauses.");
    }
    return text(canary::transcribeOverlapping(models_, prompt_, audio));
}

// Call with lock_ held. Without any packed spans the loop never runs, and the result is an empty
// string.
std::string CanaryManager::transcribeSegmentsLocked(std::span<const float> audio,
                                                    std::span<const VadSegment> segments) {
    const auto ranges =
        canary::segmentRanges(segments, static_cast<std::int64_t>(audio.size()), CanaryConfig::sampleRate);
    const auto spans = canary::packSegments(ranges, CanaryConfig::maxSamples);
    std::string joined;
    for (const auto& [lo, hi] : spans) {
        // LO and HI are sample positions with HI excluded, so the span from 16000 to 48000 covers
        // 32000 samples, or 2 s.
        const auto samples = audio.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
        // A packed span is not assumed to fit: one longer than a window is decoded with overlap
        // instead of being passed to the model whole.
        const auto tokens = samples.size() <= static_cast<std::size_t>(CanaryConfig::maxSamples)
                                ? window(samples)
                                : canary::transcribeOverlapping(models_, prompt_, samples);
        const std::string piece = trimmed(text(tokens));
        // Spans that decode to nothing are skipped before the separator is added, so they leave no
        // doubled or leading spaces.
        if (piece.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

// Uses the shared models, so callers must already hold lock_.
std::vector<int> CanaryManager::window(std::span<const float> audio) {
    return canary::transcribeWindow(models_, prompt_, audio);
}

std::string CanaryManager::text(std::span<const int> tokens) const {
    // The tokenizer is checked only when tokens are turned into text, so a missing one throws
    // after decoding has run, not at construction.
    if (!models_.tokenizer) throw ASRError::notInitialized();
    return canary::detokenize(*models_.tokenizer, tokens);
}

}  // namespace vd::speech
