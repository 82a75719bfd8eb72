/*
 * Picks an encoder size for a frame count, and turns weighted encoder frames into token
 * embeddings. Weights add up frame by frame until they reach a threshold, which emits one
 * embedding and the index of the frame where it fired.
 */
#include "speech/ASR/Paraformer/ParaformerConfig.hpp"

#include <cmath>

namespace vd::speech {

// The first fit is the smallest only while encoderBuckets is ascending. A count above the largest
// bucket still returns that bucket, so the result can be smaller than the input.
int ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    for (int bucket : encoderBuckets) {
        if (bucket >= frames) return bucket;
    }
    return encoderBuckets.back();
}

ParaformerCifResult ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                  std::span<const float> alphas) {
    ParaformerCifResult result;
    const std::size_t frames = encRows.size();
    const std::size_t width = frames == 0 ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows[0].size();
    float integrate = 0;
    std::vector<float> frame(width, 0.0f);
    for (std::size_t t = 0; t < frames && t < alphas.size(); ++t) {
        // A weight that is not a number would poison every later token;
        // it counts as no weight at all.
        const float a = std::isnan(alphas[t]) ? 0.0f : alphas[t];
        const std::vector<float>& row = encRows[t];
        const std::size_t n = std::min(width, row.size());
        integrate += a;
        if (integrate < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < n; ++d) frame[d] += a * row[d];
            continue;
        }
        // The firing frame is split between two tokens. With a threshold of 1, a sum of 0.75 and a
        // weight of 0.5, 0.25 completes this token and 0.25 starts the next.
        const float rest = integrate - ParaformerConfig::cifThreshold;
        const float used = a - rest;
        for (std::size_t d = 0; d < n; ++d) frame[d] += used * row[d];
        result.embeds.push_back(frame);
        result.fireFrames.push_back(static_cast<int>(t));
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (std::size_t d = 0; d < n; ++d) frame[d] = rest * row[d];
        integrate = rest;
    }
    // The tail weight affects only the decision to fire, not the embedding. A token emitted here
    // gets the frame count as its index, one past the last frame.
    integrate += ParaformerConfig::cifTailThreshold;
    if (integrate >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(std::move(frame));
        result.fireFrames.push_back(static_cast<int>(frames));
    }
    return result;
}

}  // namespace vd::speech
