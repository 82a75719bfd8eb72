#pragma once

// The fixed sizes and ids of the Paraformer models, and the
// integrate-and-fire step that turns encoder rows and their weights into one
// embedding per token.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vd::speech {

struct ParaformerConfig {
    static constexpr int featureDim = 560;
    static constexpr int encoderDim = 512;
    static constexpr std::array<int, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
    // Encoder rows of the decoder's fixed input: also the most frames one
    // transcription uses.
    static constexpr int decoderEncFrames = 512;
    // Token slots of the decoder's fixed input.
    static constexpr int decoderMaxTokens = 128;
    static constexpr int blankId = 0;
    static constexpr int sosId = 1;
    static constexpr int eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float cifTailThreshold = 0.45f;
    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;

    // The first bucket of at least FRAMES frames; 1800 when none is.
    static int pickEncoderBucket(std::int64_t frames);
};

struct ParaformerCifResult {
    std::vector<std::vector<float>> embeds;
    // The frame each embedding fired at; T (one past the last frame) for the
    // one the tail weight fires.
    std::vector<int> fireFrames;
};

struct ParaformerCif {
    // Accumulates ENC_ROWS weighted by ALPHAS (at least one weight per row)
    // and emits the accumulator each time the summed weight reaches 1; at
    // most one token fires per frame, and a tail weight of 0.45 may fire one
    // more after the last frame. A weight that is not a number adds nothing.
    static ParaformerCifResult integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                              std::span<const float> alphas);
};

}  // namespace vd::speech
