#pragma once

// The chunk windows of a whole recording for the streaming Sortformer
// model: log-mel frames (16 kHz, 128 bands, 25 ms windows every 10 ms,
// centred, pre-emphasis 0.97, log of energy + 2^−24) cut into cores of
// chunkLen × 8 frames that tile the recording, each with up to
// chunkLeftContext × 8 frames before and chunkRightContext × 8 after.
//
// Features are computed a window at a time (the frames two windows share
// once), never for the whole recording at once: three hours would be half a
// gigabyte of features. Each frame equals the same frame of the
// whole-recording computation.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "speech/Diarizer/Sortformer/CenteredMelFrames.hpp"

namespace vd::speech {

class SortformerFeatureLoader {
public:
    struct Window {
        // Frame-major, melFeatures values per frame.
        std::vector<float> chunkFeatures;
        // Frames of the window that lie within the features.
        std::int64_t chunkLength = 0;
        // Context frames actually present before and after the core.
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };

    // AUDIO: 16 kHz mono samples; the loader reads them as it goes, so they
    // must outlive it.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);
    // The same over samples read on demand.
    SortformerFeatureLoader(const SortformerConfig& config, std::int64_t sampleCount, CenteredMelFrames::Reader read);

    // The next window, or nothing after the last.
    std::optional<Window> next();

    std::int64_t numChunks = 0;
    // Contexts and core in mel frames.
    std::int64_t lc = 0;
    std::int64_t rc = 0;
    std::int64_t chunkLen = 0;
    std::int64_t melFeatures = 0;
    // Frames of the whole recording, and frames its feature array holds
    // (the same but 1 for no audio).
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;

private:
    CenteredMelFrames mel_;
};

}  // namespace vd::speech
