#pragma once

// The first stage of the offline diarizer: walks a recording with
// overlapping fixed-length windows, runs the powerset segmentation model on
// batches of them and decodes every frame's most likely class into the set
// of up to three local speakers active in it. No thresholds or minimum
// durations are applied here.
//
// Model contract: input "audio" [n, 1, S] (n windows of S samples, n from 1
// to 32); output "segments", else "log_probs", else the first multi-array,
// of shape [n, F, C] or [F, C], holding per-frame class scores in the log
// domain.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Clustering/Signposter.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineTypes.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

enum class SegmentationChunkContinuation { proceed, stop };

class OfflineSegmentationProcessor {
public:
    // Called with every decoded window, in order, before the next batch is
    // read; once it answers stop it is not called again (segmentation still
    // runs to the end).
    using ChunkHandler = std::function<SegmentationChunkContinuation(SegmentationChunk)>;

    // Class index to the local speakers active in it: none, 0, 1, 2, {0, 1},
    // {0, 2}, {1, 2}, {0, 1, 2}.
    static const std::array<std::vector<int>, 8>& powerset();

    OfflineSegmentationProcessor();

    // Throws OfflineDiarizationError (noSpeechDetected for an empty
    // recording, processingFailed for unusable model output), the
    // cancellation error of the calling thread's token, and model and read
    // errors unchanged.
    SegmentationOutput process(const AudioSampleSource& audioSource, vd::ml::Model& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {}) const;

private:
    AppLogger logger_;
    Signposter signposter_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace vd::speech
