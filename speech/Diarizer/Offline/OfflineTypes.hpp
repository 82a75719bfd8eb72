#pragma once

// The records passed between the stages of the offline diarization
// pipeline. A window (chunk) is one analysis window of the segmentation
// stage; a frame one output step of the segmentation model inside a window;
// a local speaker one of the model's speaker slots in a window. Times are
// seconds from the start of the recording. Plain values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

// Frames x values of one window, row-major.
struct FrameMatrix {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<float> values;

    FrameMatrix() = default;
    FrameMatrix(std::size_t rows, std::size_t columns) : rows(rows), columns(columns), values(rows * columns, 0.0f) {}

    float* row(std::size_t r) { return values.data() + r * columns; }
    const float* row(std::size_t r) const { return values.data() + r * columns; }
    std::span<const float> rowSpan(std::size_t r) const { return {row(r), columns}; }
    float& at(std::size_t r, std::size_t c) { return values[r * columns + c]; }
    float at(std::size_t r, std::size_t c) const { return values[r * columns + c]; }
    bool operator==(const FrameMatrix&) const = default;
};

// One decoded window, handed on while segmentation runs.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    // Seconds per frame (window duration / frames).
    double frameDuration = 0;
    // Frames x classes: log-probabilities of the powerset classes.
    FrameMatrix logProbs;
    // Frames x local speakers: activity weight of each local speaker.
    FrameMatrix speakerWeights;
};

// The segmentation of a whole recording, one entry per window.
struct SegmentationOutput {
    std::vector<FrameMatrix> logProbs;
    std::vector<FrameMatrix> speakerWeights;
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

// One embedding of one local speaker in one window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    // First and last (inclusive) active frame of the mask.
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    // The mask the embedding was made with, one weight per frame.
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    // Its PLDA projection.
    std::vector<double> rho128;
};

// Segmented and embedded, not yet clustered.
struct PreparedDiarization {
    // Kept so that clustering can embed spans of the recording again.
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::size_t embeddingCount() const { return timedEmbeddings.size(); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace vd::speech
