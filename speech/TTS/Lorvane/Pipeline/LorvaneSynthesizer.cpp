/*
 * Turns one chunk's symbol ids into audio in two model runs. The encoder gives each token its
 * latent mean and log scale per channel and one log duration. From these synthesize() lays out a
 * latent frame by frame with seeded noise, places it in a frame bucket of the store and has that
 * bucket's model make the samples, which are then trimmed, faded and clipped. The noise generator
 * is local to each call, so a seed gives the same noise each time.
 */
#include "speech/TTS/Lorvane/Pipeline/LorvaneSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {
namespace {

namespace C = LorvaneConstants;
using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;

MultiArray floats(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    MultiArray array(std::move(shape), DataType::float32);
    std::copy(values.begin(), values.end(), array.dataAs<float>());
    return array;
}

vd::ml::DictionaryFeatureProvider predict(vd::ml::Model& model, vd::ml::DictionaryFeatureProvider inputs) {
    try {
        return model.predict(inputs);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw LorvaneError::predictionFailed(e.what());
    }
}

// NAME's elements as floats; at least MINIMUM of them.
std::vector<float> output(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name,
                          std::size_t minimum) {
    const auto array = outputs.multiArray(name);
    if (!array) throw LorvaneError::predictionFailed("missing output '" + name + "'");
    switch (array->dataType()) {
        case DataType::float16:
        case DataType::float32:
        case DataType::float64: break;
        default: throw LorvaneError::predictionFailed("unsupported dtype for '" + name + "'");
    }
    std::vector<float> values;
    // Packed float32 is copied in one go; other float types and strided arrays go through
    // toFloats().
    if (array->dataType() == DataType::float32 && array->isContiguous()) {
        const float* data = array->dataAs<float>();
        values.assign(data, data + array->count());
    } else {
        values = vd::ml::toFloats(*array);
    }
    if (values.size() < minimum) {
        throw LorvaneError::predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) +
                                             " values, expected at least " + std::to_string(minimum));
    }
    return values;
}

std::string shortest(float value) {
    const std::string text = vd::text::formatC("%g", static_cast<double>(value));
    return text;
}

}  // namespace

// Seed 0 starts from kGamma, so it gives the same stream as that value used as a seed.
LorvaneNoise::LorvaneNoise(std::uint64_t seed) : state_(seed == 0 ? kGamma : seed) {}

float LorvaneNoise::nextGaussian() {
    // Values come in pairs: the second of each is kept and returned by the next call, so two calls
    // use two uniform draws.
    if (hasKept_) {
        hasKept_ = false;
        return kept_;
    }
    const auto uniform = [this] {
        state_ += kGamma;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 24 bits plus 1, over 2^24, lie above 0 and up to 1, so the logarithm below stays
        // finite; the smallest value, 2^-24, gives a radius of about 5.77.
        return static_cast<float>((z >> 40) + 1) / 16777216.0f;
    };
    const float u1 = uniform();
    const float u2 = uniform();
    const float r = std::sqrt(-2.0f * std::log(u1));
    const float theta = u2 * 6.283185f;
    kept_ = r * std::sin(theta);
    hasKept_ = true;
    return r * std::cos(theta);
}

LorvaneSynthesizer::LorvaneSynthesizer(LorvaneModelStore& store, LorvaneVariant variant)
    : store_(store), variant_(variant) {}

std::vector<float> LorvaneSynthesizer::synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                                  std::uint64_t noiseSeed) const {
    const auto n = tokens.size();
    if (n < 1 || n > static_cast<std::size_t>(C::encoderTokens)) {
        throw LorvaneError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(C::encoderTokens) + ")");
    }
    // Written as a negation so that NaN, which fails the comparison, is refused too.
    if (!(speed > 0) || !std::isfinite(speed)) {
        throw LorvaneError::inputProcessingFailed("speed must be a finite value above 0 (got " + shortest(speed) + ")");
    }
    if (!std::isfinite(noiseScale)) {
        throw LorvaneError::inputProcessingFailed("noise scale must be finite (got " + shortest(noiseScale) + ")");
    }
    const auto channels = static_cast<std::size_t>(C::interChannels(variant_));
    constexpr std::size_t width = C::encoderTokens;

    std::vector<std::int32_t> padded(width, 0);
    std::vector<float> mask(width, 0.0f);
    // The length check above keeps this copy inside the 512 places. The mask tells real tokens
    // from padding, since the padding id 0 is also the blank's.
    std::copy(tokens.begin(), tokens.end(), padded.begin());
    std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), 1.0f);

    auto encoder = store_.encoder();
    MultiArray tokenArray({1, C::encoderTokens}, DataType::int32);
    std::copy(padded.begin(), padded.end(), tokenArray.dataAs<std::int32_t>());
    const auto encoded =
        predict(*encoder, {{"tokens", tokenArray}, {"x_mask", floats(mask, {1, 1, C::encoderTokens})}});
    // Both hold one row of 512 tokens per channel, padding included: 192 * 512 = 98,304 values for
    // micro, 65,536 for nano.
    const auto mean = output(encoded, "m_p", channels * width);
    const auto logScale = output(encoded, "logs_p", channels * width);
    const auto logDuration = output(encoded, "logw", n);

    // Whole frames per token: the reciprocal of the speed first, then the product, then the ceiling.
    const float rate = 1.0f / speed;
    std::vector<int> durations(n);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Rounded up token by token: at speed 1.25 a length of 3 becomes 2.4 and so 3 frames, and
        // two such tokens take 6 frames, not 5.
        const float frames = std::ceil(rate * std::exp(logDuration[i]));
        if (std::isnan(frames) || frames == INFINITY) {
            throw LorvaneError::inputProcessingFailed("duration of token " + std::to_string(i) + " is not finite");
        }
        const float clamped = std::max(frames, 0.0f);
        total += clamped;
        // Capped at 2049 before the cast, as a float too large for int has no defined conversion.
        // total keeps the full value, so a capped token always ends in durationOverflow below.
        durations[i] = static_cast<int>(std::min(clamped, static_cast<float>(C::maxFrames + 1)));
    }
    if (total > C::maxFrames) {
        throw LorvaneError::durationOverflow(static_cast<long>(std::min(total, 1e15)), C::maxFrames);
    }
    const auto frames = static_cast<long>(total);
    if (frames < 1) throw LorvaneError::inputProcessingFailed("predicted zero total duration");

    // The bucket's model is loaded on first use. 300 frames run in the 384 model, with 300 ones
    // and 84 zeros in the mask.
    const auto [synthesizer, bucket] = store_.synthesizer(frames);
    const auto b = static_cast<std::size_t>(bucket);
    std::vector<float> frameMask(b, 0.0f);
    std::fill(frameMask.begin(), frameMask.begin() + frames, 1.0f);
    // Drawn frame by frame with the channels innermost, as the noise stream
    // runs, into frame-major rows; then turned channel-major.
    std::vector<float> rows(static_cast<std::size_t>(frames) * channels);
    std::vector<float> tokenMean(channels);
    std::vector<float> tokenScale(channels);
    LorvaneNoise noise(noiseSeed);
    // Moves on one row per frame; the durations add up to FRAMES, so it stops exactly at the end
    // of rows.
    float* row = rows.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (durations[i] == 0) continue;
        for (std::size_t c = 0; c < channels; ++c) {
            // The values of one token lie 512 apart: channel 3 of token 10 is at 3 * 512 + 10 =
            // 1546.
            tokenMean[c] = mean[c * width + i];
            tokenScale[c] = std::exp(logScale[c * width + i]);
        }
        // The frames of a token share its mean and scale but draw new noise: durations 2, 0, 3
        // give rows 0 and 1 to token 0 and rows 2 to 4 to token 2.
        for (int k = 0; k < durations[i]; ++k, row += channels) {
            for (std::size_t c = 0; c < channels; ++c) {
                const float epsilon = noise.nextGaussian();
                row[c] = tokenMean[c] + noiseScale * (epsilon * tokenScale[c]);
            }
        }
    }
    const auto bucketLength = static_cast<std::int64_t>(bucket);
    MultiArray latent({1, static_cast<std::int64_t>(channels), bucketLength}, DataType::float32);
    {
        std::vector<float> byChannel(rows.size());
        vd::dsp::transpose(rows.data(), byChannel.data(), static_cast<std::size_t>(frames), channels);
        float* z = latent.dataAs<float>();
        for (std::size_t c = 0; c < channels; ++c) {
            // Channel rows widen from FRAMES to the bucket: with 300 frames in 384, channel 1 is
            // read at 300 and written at 384.
            std::copy_n(byChannel.data() + c * static_cast<std::size_t>(frames), frames, z + c * b);
        }
    }
    const auto spoken = predict(*synthesizer, {{"z_p", latent}, {"y_mask", floats(frameMask, {1, 1, bucketLength})}});
    auto audio = output(spoken, "audio", 0);

    // Cuts off what the bucket's padding produced: 300 frames keep 76,800 samples, 3.2 s at 24
    // kHz. Shorter audio is not filled up.
    const auto keep = static_cast<std::size_t>(frames) * C::hopLength;
    if (audio.size() > keep) audio.resize(keep);
    const std::size_t count = audio.size();
    if (count >= 2) {
        // Half the length at most, so the two fades never overlap; with two samples or more it is
        // at least 1, so the division below is never by zero.
        const std::size_t fade = std::min<std::size_t>(count / 2, C::edgeFadeSamples);
        for (std::size_t j = 0; j < fade; ++j) {
            const float gain = static_cast<float>(j) / static_cast<float>(fade);
            audio[j] *= gain;
            audio[count - 1 - j] *= gain;
        }
    }
    // fmax and fmin ignore a NaN operand: a NaN sample becomes -1.
    for (float& s : audio) s = std::fmin(std::fmax(s, -1.0f), 1.0f);
    return audio;
}

}  // namespace vd::speech
