#pragma once

// After every model call: splits the chunk's probabilities into final
// (its core frames) and provisional (its right context), pushes the core
// embeddings into the FIFO, moves the oldest FIFO frames into the speaker
// cache when the FIFO overflows (keeping a running mean of silent frames),
// and compresses the cache back to its capacity when it overflows. The
// model sees cache and FIFO before every chunk, which is how a speaker
// keeps its output slot over a long stream.

#include <cstdint>
#include <span>
#include <vector>

#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "speech/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class SortformerStateUpdater {
public:
    // Throws SortformerError::configurationError for sizes no state can
    // hold.
    explicit SortformerStateUpdater(SortformerConfig config);

    const SortformerConfig& config() const noexcept { return config_; }

    // CHUNK: the chunk's embeddings (frames × preEncoderDims); PREDS: the
    // model's probabilities over [cache | FIFO | chunk] frames, the cache
    // and FIFO as long as STATE holds them on entry; the contexts in output
    // frames. Changes STATE in place. Throws SortformerError:
    // insufficientChunkLength / insufficientPredsLength (with the counts)
    // for arrays that are not whole frames or too short, invalidState for a
    // state whose arrays disagree with its lengths or a negative context.
    // A refused call reads nothing past an array and changes nothing but,
    // for the too-short cases, the FIFO's probabilities.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    // 1 / (1 + e^−x) of every element.
    static std::vector<float> applySigmoid(std::span<const float> logits);

private:
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;

    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace vd::speech
