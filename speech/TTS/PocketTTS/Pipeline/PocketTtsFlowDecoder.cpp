/*
 * Turns one transformer output into one latent frame. Noise is drawn from the caller's generator,
 * both inputs are brought to flat float32 arrays, the model runs once, and its output is flattened
 * and copied out. The generator is the only state carried from frame to frame, so the order of
 * calls decides which noise each frame gets.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech::PocketTtsSynthesizer {

void flowNoise(float temperature, SeededRNG& rng, std::span<float> noise) {
    // The negated test also catches NaN, for which every ordered comparison is false.
    if (!(temperature >= 0.0f)) {
        throw PocketTTSError::processingFailed("PocketTTS temperature must be a number of 0 or more, not " +
                                               vd::text::formatC("%f", static_cast<double>(temperature)));
    }
    // The bound is exclusive, so draws run from 0 to 2^24 inclusive. Float32 holds each of these
    // integers exactly, and the scaled uniforms cover 0 to 1 with both ends.
    constexpr std::uint32_t bound = (1u << 24) + 1;
    // Temperature acts as a variance: 0.25 halves the noise. At 0 the noise is zero, yet the
    // generator still advances by two draws per value.
    const float scale = std::sqrt(temperature);
    // One float step below the float nearest to 2π; the usual constant would change some samples.
    const float twoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});  // 6.283185, as the models were sampled
    // Keeps the logarithm finite when r1 is 0: log(2^-149) is about -103.3, giving a radius near
    // 14.4. From r1 = 1 upwards the addition rounds away.
    const float tiny = std::bit_cast<float>(std::uint32_t{1});            // 2^-149
    const float unit = 0x1p-24f;
    for (float& value : noise) {
        const auto r1 = rng.nextBelow(bound);
        const auto r2 = rng.nextBelow(bound);
        const float u1 = static_cast<float>(r1) * unit + tiny;
        const float u2 = static_cast<float>(r2) * unit;
        value = scale * (std::sqrt(-2.0f * std::log(u1)) * std::cos(twoPi * u2));
    }
}

std::array<float, 32> flowNoise(float temperature, SeededRNG& rng) {
    std::array<float, 32> noise{};
    flowNoise(temperature, rng, noise);
    return noise;
}

vd::ml::MultiArray reshapeToFlat(const vd::ml::MultiArray& array, std::int64_t dim, const std::string& what) {
    if (array.dataType() != vd::ml::DataType::float32 || array.count() < dim) {
        throw PocketTTSError::processingFailed("PocketTTS " + what + " must hold at least " + std::to_string(dim) +
                                               " float32 values, not " + std::to_string(array.count()) + " " +
                                               std::string(vd::ml::toString(array.dataType())) + " values");
    }
    vd::ml::MultiArray flat({1, dim}, vd::ml::DataType::float32);
    if (array.isContiguous()) {
        std::memcpy(flat.data(), array.data(), static_cast<std::size_t>(dim) * sizeof(float));
    } else {
        // A strided array cannot be copied as one block, so its elements are first gathered in
        // logical order.
        const auto values = vd::ml::toFloats(array);
        std::memcpy(flat.data(), values.data(), static_cast<std::size_t>(dim) * sizeof(float));
    }
    return flat;
}

std::vector<float> flowDecode(const vd::ml::MultiArray& transformerOut, float temperature, vd::ml::Model& model,
                              SeededRNG& rng) {
    // Drawn before the transformer output is checked, so a rejected array has still used up 64
    // draws.
    const auto noise = flowNoise(temperature, rng);
    const auto flat = reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim, "flow LM transformer output");
    vd::ml::MultiArray init({1, PocketTtsConstants::latentDim}, vd::ml::DataType::float32);
    // Copies the whole 32-float array, so latentDim must be 32 for the sizes to agree.
    std::memcpy(init.data(), noise.data(), sizeof(noise));
    const vd::ml::DictionaryFeatureProvider inputs{{"transformer_out", flat}, {"latent_init", init}};
    const auto outputs = model.predict(inputs);
    const auto names = outputs.featureNames();
    const std::string chosen = names.contains("latent_final") ? "latent_final" : names.empty() ? "" : *names.begin();
    const auto latent = outputs.multiArray(chosen);
    if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    const auto flatLatent = reshapeToFlat(*latent, PocketTtsConstants::latentDim, "flow decoder output " + chosen);
    const float* values = flatLatent.dataAs<float>();
    return {values, values + PocketTtsConstants::latentDim};
}

}  // namespace vd::speech::PocketTtsSynthesizer
