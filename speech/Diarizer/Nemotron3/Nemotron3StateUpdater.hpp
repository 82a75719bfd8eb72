#pragma once

// The Nemotron-3 diarizer's speaker-cache and FIFO update after every
// chunk: the Sortformer update's twin (its scoring and compression are the
// same code) over the fixed-size buffers of Nemotron3StreamingState, with
// a learned silence embedding instead of a running mean and no tentative
// part: a chunk returns the 10 ms probabilities of its valid core frames.

#include <cstdint>
#include <span>
#include <vector>

#include "speech/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "speech/Diarizer/Sortformer/SpeakerCacheSelection.hpp"

namespace vd::speech {

class Nemotron3StateUpdater {
public:
    // SILENCE_EMBEDDING: preEncoderDims values, the embedding of a silent
    // frame. Throws Nemotron3Error::invalidState for sizes no state can hold
    // or an embedding of another length.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    const Nemotron3Config& config() const noexcept { return config_; }

    // CHUNK_EMBEDDINGS: the chunk's encoder frames (left context first);
    // CHUNK_ENC_LENGTH: how many of them the encoder marked valid;
    // PREDICTIONS / HIGH_RES_PREDICTIONS: the model's probabilities per
    // [cache | FIFO | chunk] position at 80 ms and 10 ms; LC, RC: the
    // chunk's contexts in encoder frames. The valid core counts only frames
    // the chunk really has: max(0, min(chunkEncLength, chunkEncFrames) −
    // lc − rc). Throws Nemotron3Error::inferenceFailed, reading nothing past
    // an array and changing nothing, when an array is shorter than the
    // frames read, and invalidState for a negative context or a state of
    // other sizes.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                std::int64_t chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, std::int64_t lc, std::int64_t rc) const;

    // FRAME_COUNT cache frames compressed to spkcacheLen slots.
    speakercache::CompressedCache compressSpkcache(std::span<const float> embeddings, std::span<const float> preds,
                                                   std::int64_t frameCount) const;

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

}  // namespace vd::speech
