/*
 * Sizes a state's buffers from a validated configuration and empties them again.
 */
#include "speech/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace vd::speech {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config) {
    config.validate();
    const auto dims = static_cast<std::size_t>(config.preEncoderDims());
    // Room for a full cache plus one period, so pops up to that size append without reallocating.
    spkcache.reserve(static_cast<std::size_t>(config.spkcacheLen + config.spkcacheUpdatePeriod) * dims);
    fifo.reserve(static_cast<std::size_t>(config.fifoLen + config.chunkLen) * dims);
    meanSilenceEmbedding.assign(dims, 0.0f);
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo.clear();
    fifoLength = 0;
    fifoPreds.reset();
    // Left empty, not zeroed, so streamingUpdate refuses a cleaned state.
    meanSilenceEmbedding.clear();
    silenceFrameCount = 0;
}

}  // namespace vd::speech
