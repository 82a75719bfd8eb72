#pragma once

// The Canary recogniser: 16 kHz mono audio to text, transcribed or
// translated as its prompt says. Audio of one window (15 s) is decoded
// whole; longer audio either in windows 12 s apart whose token streams are
// merged where they overlap, or in speech spans from a speech detector
// packed into windows.
//
// Calls are serialised (one at a time on the models) and block the caller;
// the manager holds no per-call state. Errors are the window's, the file
// conversion's and the detector's, passed on; a failure in any window ends
// the call without partial text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Canary/CanaryModels.hpp"
#include "speech/ASR/Canary/CanarySpans.hpp"
#include "speech/VAD/VadTypes.hpp"

namespace vd::speech {

class VadManager;

class CanaryManager {
public:
    // Takes the prompt as given, unchecked.
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    // The prompt of SOURCE written as TARGET; a pair that is not trained
    // throws its ASRError::processingFailed.
    CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc);

    // PRECISION's models fetched when missing and loaded, with the English
    // transcription prompt (punctuation on).
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                               const DownloadProgressHandler& progressHandler = {},
                                               const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same with a language pair; a refused pair fails only once the
    // models are in place.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                                               bool pnc, const DownloadProgressHandler& progressHandler = {},
                                               const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    const CanaryModels& models() const noexcept { return models_; }
    const std::vector<std::int32_t>& prompt() const noexcept { return prompt_; }

    // AUDIO: one window when it fits, else overlapping windows merged at
    // the seams (a translation prompt logs a warning that seams are
    // unreliable for translation).
    std::string transcribe(std::span<const float> audio);
    // A file of any format, converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioFile);
    // Each speech segment's samples, packed into spans of at most one
    // window, decoded span by span; the non-empty texts joined with spaces.
    // Segments with times that are not finite are dropped, the rest taken
    // in order of start and cut at the end of the audio.
    std::string transcribe(std::span<const float> audio, std::span<const VadSegment> speechSegments);
    // The speech segments VAD finds in AUDIO with SEGMENTATION.
    std::string transcribe(std::span<const float> audio, VadManager& vad, const VadSegmentationConfig& segmentation);
    std::string transcribe(const std::filesystem::path& audioFile, VadManager& vad,
                           const VadSegmentationConfig& segmentation);

    static std::vector<canary::SampleRange> packSegments(std::span<const canary::SampleRange> ranges,
                                                         std::int64_t maxSamples) {
        return canary::packSegments(ranges, maxSamples);
    }
    static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                              std::size_t windowTokens, std::size_t minMatch) {
        return canary::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
    }

private:
    std::string transcribeLocked(std::span<const float> audio);
    std::string transcribeSegmentsLocked(std::span<const float> audio, std::span<const VadSegment> segments);
    std::vector<int> window(std::span<const float> audio);
    std::string text(std::span<const int> tokens) const;

    const CanaryModels models_;
    const std::vector<std::int32_t> prompt_;
    std::mutex lock_;
};

}  // namespace vd::speech
