#pragma once

// One frame's latent from the fused flow decoder: seeded Gaussian noise,
// scaled by the temperature, integrated by the decoder from the flow LM's
// transformer output.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

namespace vd::speech::PocketTtsSynthesizer {

// 32 Box–Muller draws (cosine half only, 64 bounded draws of 2^24 + 1) in
// single precision, times √TEMPERATURE. Throws PocketTTSError
// (processingFailed) for a temperature below 0 or not a number, before any
// draw.
std::array<float, 32> flowNoise(float temperature, SeededRNG& rng);
// The same for any width: one value per element of NOISE.
void flowNoise(float temperature, SeededRNG& rng, std::span<float> noise);

// A new [1, DIM] float32 array of the first DIM values of ARRAY, which must
// be float32 and hold at least DIM values (processingFailed naming WHAT
// otherwise).
vd::ml::MultiArray reshapeToFlat(const vd::ml::MultiArray& array, std::int64_t dim, const std::string& what);

// The latent of one frame: "transformer_out" [1, 1024] and "latent_init"
// [1, 32] in, the first 32 values of "latent_final" (or of the decoder's
// only output) out. Advances RNG by 64 draws.
std::vector<float> flowDecode(const vd::ml::MultiArray& transformerOut, float temperature, vd::ml::Model& model,
                              SeededRNG& rng);

}  // namespace vd::speech::PocketTtsSynthesizer
