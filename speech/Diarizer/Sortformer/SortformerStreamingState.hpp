#pragma once

// The memory a streaming Sortformer model carries from chunk to chunk: the
// FIFO of the most recent embedding frames, the speaker cache of frames
// that represent each speaker seen so far, the latest probabilities of
// both, and a running mean of silent frames' embeddings. Plus the per-chunk
// result of updating it.

#include <cstdint>
#include <optional>
#include <vector>

#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"

namespace vd::speech {

struct SortformerStreamingState {
    // spkcacheLength × preEncoderDims values.
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    // spkcacheLength × numSpeakers; absent until the cache was compressed.
    std::optional<std::vector<float>> spkcachePreds;
    // Oldest first, fifoLength × preEncoderDims values.
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    // fifoLength × numSpeakers; absent until the first chunk.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    // Empty memories with room for a full cache and FIFO. Throws
    // SortformerError::configurationError for sizes no state can hold.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Empties everything (the silence mean too); a cleaned state is only
    // replaced, never updated.
    void cleanup();
};

struct StreamingUpdateResult {
    // Probabilities of the chunk's core frames, final.
    std::vector<float> confirmed;
    // Of its right-context frames, provisional.
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    std::int64_t confirmedFrameCount() const {
        return numSpeakers > 0 ? static_cast<std::int64_t>(confirmed.size()) / numSpeakers : 0;
    }
    std::int64_t tentativeFrameCount() const {
        return numSpeakers > 0 ? static_cast<std::int64_t>(tentative.size()) / numSpeakers : 0;
    }
};

}  // namespace vd::speech
