#pragma once

// Runs the online diarizer's speaker-embedding model: one chunk of 16 kHz
// audio and one frame mask per local speaker in, one 256-value embedding
// per mask out, as the model gives it (unnormalised).

#include <memory>
#include <span>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160'000;
    static constexpr std::size_t embeddingSize = 256;

    explicit EmbeddingExtractor(std::shared_ptr<vd::ml::Model> embeddingModel);

    // One embedding per mask, in mask order. A mask whose values sum to less
    // than MIN_ACTIVITY_THRESHOLD gets 256 zeros without a model run, and so
    // does every mask when the model has no "embedding" output. Audio shorter
    // than the 160,000-sample window is repeated to fill it, and the masks'
    // leading frames with it. Throws the allocator's and the model's errors
    // (then nothing is returned for any mask).
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

private:
    std::shared_ptr<vd::ml::Model> wespeakerModel_;
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace vd::speech
