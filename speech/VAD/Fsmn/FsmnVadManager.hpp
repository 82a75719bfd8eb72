#pragma once

// The FSMN speech detector: the front end and the scorer give every 10 ms
// frame of 16 kHz mono audio a silence probability, window by window
// (30.52 s at a time, two frames re-read at each seam), and a fixed
// 20-frame rule turns the probabilities into speech segments in
// milliseconds. No configuration: every constant is fixed.
//
// Each call is self-contained and blocks its caller; one detector may be
// used from several threads (the models run one prediction at a time).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/VAD/Fsmn/FsmnVadModels.hpp"

namespace vd::speech {

struct FsmnVadSegment {
    // Milliseconds from the start of the audio (frame index × 10).
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

class FsmnVadManager {
public:
    // Samples handed to the front end at once.
    static constexpr std::int64_t windowSamples = 488320;
    static constexpr std::int64_t frameHop = 160;
    // Frames re-read at the start of every later window.
    static constexpr std::int64_t overlapFrames = 2;
    // The scorer's input lengths, in frames; a front end that yields more
    // frames than the largest is cut to it.
    static constexpr std::int64_t scorerLengths[] = {512, 1024, 2048, 3072};

    explicit FsmnVadManager(FsmnVadModels models);
    // downloadAndLoad, then a detector on the models.
    static FsmnVadManager load(const DownloadProgressHandler& progressHandler = {},
                               const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The speech segments of a file of any format, converted to 16 kHz mono
    // first (conversion errors pass through).
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioFile) const;
    // The speech segments of 16 kHz mono samples; silent or empty audio has
    // none. Missing model outputs, scores with fewer rows than frames and a
    // full window of fewer than three frames throw ASRError::processingFailed;
    // model errors pass through. No partial result.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio) const;

    // The silence probability of every 10 ms frame of AUDIO.
    std::vector<float> silenceProbabilities(std::span<const float> audio) const;
    // The speech segments of a sequence of frame silence probabilities, in
    // the order they close.
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

private:
    std::vector<float> chunkSilence(std::span<const float> window) const;

    FsmnVadModels models_;
};

}  // namespace vd::speech
