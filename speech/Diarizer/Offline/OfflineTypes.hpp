#pragma once

// The records passed between the stages of the offline diarization
// pipeline. A window (chunk) is one analysis window of the segmentation
// stage; a frame one output step of the segmentation model inside a window;
// a local speaker one of the model's speaker slots in a window. Times are
// seconds from the start of the recording. Plain values.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

// Which local speakers talk in each frame of one window: one byte per
// frame, bit s set while local speaker s talks (at most eight speakers).
// The decoder's activity is all or nothing per frame, so this holds it in
// a twelfth of the room of a float per speaker, for every window of a long
// recording until the timeline is rebuilt.
struct LocalSpeakerActivity {
    static constexpr std::size_t maxSpeakers = 8;

    std::size_t frames = 0;
    std::size_t speakers = 0;
    std::vector<std::uint8_t> bits;

    LocalSpeakerActivity() = default;
    LocalSpeakerActivity(std::size_t frames, std::size_t speakers)
        : frames(frames), speakers(speakers), bits(frames, 0) {}

    bool empty() const { return frames == 0 || speakers == 0; }
    bool active(std::size_t frame, std::size_t speaker) const { return (bits[frame] >> speaker) & 1u; }
    // The activity as a weight: 1 or 0.
    float at(std::size_t frame, std::size_t speaker) const { return active(frame, speaker) ? 1.0f : 0.0f; }
    void set(std::size_t frame, std::size_t speaker) { bits[frame] |= static_cast<std::uint8_t>(1u << speaker); }
    // Local speakers talking in FRAME.
    int count(std::size_t frame) const { return std::popcount(bits[frame]); }
    // One speaker's weights over the window's frames.
    std::vector<float> weightsOf(std::size_t speaker) const {
        std::vector<float> weights(frames);
        for (std::size_t f = 0; f < frames; ++f) weights[f] = at(f, speaker);
        return weights;
    }
    bool operator==(const LocalSpeakerActivity&) const = default;
};

// One decoded window, handed on while segmentation runs.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    // Seconds per frame (window duration / frames).
    double frameDuration = 0;
    LocalSpeakerActivity activity;
};

// The segmentation of a whole recording, one entry per window.
struct SegmentationOutput {
    std::vector<LocalSpeakerActivity> activity;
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
    // First and last (inclusive) active frame of the mask it was made with.
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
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
