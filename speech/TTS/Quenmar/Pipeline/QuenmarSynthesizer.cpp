/*
 * Runs one chunk of ids through the text model, stretches the predicted features in time and
 * renders them with the acoustic model. synthesize() leads the way: frameCounts() turns durations
 * into whole frames, expand() repeats each id's features for that many frames, and noise()
 * supplies one value per output sample. Between the models, features are flat vectors with one
 * channel's whole row after another, the layout that readChannelsByTime() writes and expand()
 * reads. The frame total must be checked before anything is sized by it.
 */
#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"

#include <math.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"

namespace vd::speech::QuenmarSynthesizer {

namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// The shortest decimal a float reads back from, always with a fraction or
// exponent ("0.0", "-1.0", "nan"), as the messages show speeds.
std::string floatText(float value) {
    // Handled before to_chars, which may write a sign in front of "nan".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // to_chars: the shortest form that reads back, with a decimal point in
    // every locale.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    // A whole number comes out bare, so 0 becomes "0" and then "0.0"; "1e+20" already holds an "e"
    // and stays.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// The product of SHAPE must equal the number of VALUES, since the copy checks no bounds. The
// values are copied, so the caller's buffer need not outlive the call.
MultiArray ints(std::span<const std::int32_t> values, std::vector<std::int64_t> shape) {
    MultiArray array(std::move(shape), DataType::int32);
    std::copy(values.begin(), values.end(), array.dataAs<std::int32_t>());
    return array;
}

MultiArray floats(std::vector<float>&& values, std::vector<std::int64_t> shape) {
    MultiArray array(std::move(shape), DataType::float32);
    std::copy(values.begin(), values.end(), array.dataAs<float>());
    return array;
}

// QuenmarError is itself a std::exception, so its handler must come first; otherwise its code
// would be replaced by predictionFailed.
vd::ml::DictionaryFeatureProvider predict(vd::ml::Model& model, std::map<std::string, vd::ml::FeatureValue> inputs) {
    try {
        return model.predict(vd::ml::DictionaryFeatureProvider(std::move(inputs)));
    } catch (const QuenmarError&) {
        throw;
    } catch (const std::exception& e) {
        throw QuenmarError::predictionFailed(e.what());
    }
}

// Element [c][t] of the named output, channel after channel, read through
// the array's own strides.
std::vector<float> readChannelsByTime(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name,
                                      int channels, std::int64_t time) {
    const auto array = outputs.multiArray(name);
    if (!array) throw QuenmarError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() != DataType::float32) {
        throw QuenmarError::predictionFailed("output '" + name + "' is not float32");
    }
    const auto& shape = array->shape();
    // The last dimension must be time, and the total count must fit. For one channel both {n} and
    // {1, n} pass, so a model may leave out or add dimensions of 1.
    if (shape.empty() || shape.back() != time || array->count() != channels * time) {
        throw QuenmarError::predictionFailed("output '" + name + "' has shape " + vd::ml::shapeDescription(shape) +
                                             ", expected " + std::to_string(channels) + "\u00D7" +
                                             std::to_string(time));
    }
    // Rows may be padded in memory, so a plain copy could pick up filler. With 2 channels, 3 time
    // steps and strides 4 and 1, element [1][2] is read from 1·4 + 2 = 6 and written to 1·3 + 2 =
    // 5. A one-dimensional array has a single channel, for which stride 0 does.
    const auto& strides = array->strides();
    const std::int64_t timeStride = strides.back();
    const std::int64_t channelStride = strides.size() >= 2 ? strides[strides.size() - 2] : 0;
    const float* data = array->dataAs<const float>();
    std::vector<float> out(static_cast<std::size_t>(channels * time));
    for (int c = 0; c < channels; ++c) {
        for (std::int64_t t = 0; t < time; ++t) {
            out[static_cast<std::size_t>(c * time + t)] = data[c * channelStride + t * timeStride];
        }
    }
    return out;
}

}  // namespace

// At speed 2 a duration of 3 gives 1.5 and so 2 frames, 5 gives 2.5 and so 2, and 0.4 gives 0.2,
// raised to 1. Negative durations also become 1.
std::vector<std::int64_t> frameCounts(std::span<const float> durations, float speed) {
    constexpr double bound = 2147483648.0;  // 2^31
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (const float d : durations) {
        const float scaled = d / speed;
        // A finite duration over a tiny speed may become infinite; that is let through, and the
        // bound below brings it down to 2^31. With 512 ids the sum then reaches at most 2^40, well
        // within 64 bits.
        if (!std::isfinite(d) || std::isnan(scaled)) {
            throw QuenmarError::predictionFailed("non-finite value in output 'duration'");
        }
        const double rounded = std::nearbyint(std::min(static_cast<double>(scaled), bound));
        counts.push_back(rounded < 1.0 ? 1 : static_cast<std::int64_t>(rounded));
    }
    return counts;
}

// With 2 channels, values 1 2 3 4 and counts 2 and 1, the rows 1 2 and 3 4 become 1 1 2 and 3 3 4.
// VALUES must hold channels × counts.size() entries; this is not checked.
std::vector<float> expand(std::span<const float> values, int channels, std::span<const std::int64_t> counts) {
    std::int64_t frames = 0;
    for (const auto c : counts) frames += c;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(channels * frames));
    const std::size_t n = counts.size();
    for (int c = 0; c < channels; ++c) {
        for (std::size_t j = 0; j < n; ++j)
            out.insert(out.end(), static_cast<std::size_t>(counts[j]), values[c * n + j]);
    }
    return out;
}

std::vector<float> noise(std::size_t count, std::uint64_t seed) {
    // The draw's top 24 bits are those of the mix before SplitMix64's last
    // xor-shift, which leaves them alone.
    SplitMix64 generator(seed == 0 ? 0x9E3779B97F4A7C15ull : seed);
    // Adding 1 keeps zero out, so the logarithm below stays finite: the smallest value is 2^-24,
    // which limits w to about 5.77. The largest sum, 2^24, is still exact in a float.
    const auto uniform = [&generator] { return static_cast<float>((generator.next() >> 40) + 1) * 0x1p-24F; };
    std::vector<float> out(count);
    float* at = out.data();
    for (std::size_t i = 0; i < count; i += 2) {
        // Two separate statements fix the order of the draws; swapping them would change the noise
        // for a given seed.
        const float u1 = uniform();
        const float u2 = uniform();
        const float w = std::sqrt(-2.0F * std::log(u1));
        // One call for both branches of the pair: the noise of the longest
        // chunk is 2.4 million values.
        float sine = 0;
        float cosine = 0;
        ::sincosf(u2 * 6.283185F, &sine, &cosine);
        at[i] = cosine * w;
        // For an odd count the last sine is dropped, though both draws were made, so a shorter run
        // equals the start of a longer one with the same seed.
        if (i + 1 < count) at[i + 1] = sine * w;
    }
    return out;
}

std::vector<float> synthesize(std::span<const std::int32_t> inputIds, std::optional<QuenmarDadez> dadez, float speed,
                              std::uint64_t noiseSeed, vd::ml::Model& text, vd::ml::Model& acoustic) {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    if (n < 3 || n > 512) {
        throw QuenmarError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (3...512)");
    }
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(speed > 0.0F)) throw QuenmarError::inputProcessingFailed("speed must be > 0, got " + floatText(speed));

    // Kept outside the branches because both models' inputs take a span over it. Without a voice
    // the value goes unused and neither model gets a "dadez" input.
    const std::int32_t dadezIndex = dadez ? dadez->index() : 0;
    std::map<std::string, vd::ml::FeatureValue> textInputs{{"input_ids", ints(inputIds, {1, n})}};
    if (dadez) textInputs.emplace("dadez", ints(std::span(&dadezIndex, 1), {1}));
    const auto textOut = predict(text, std::move(textInputs));
    const auto durations = readChannelsByTime(textOut, "duration", 1, n);
    auto d = readChannelsByTime(textOut, "d", QuenmarConstants::prosodyChannels, n);
    auto asrTok = readChannelsByTime(textOut, "asr_tok", QuenmarConstants::textChannels, n);

    // The limit is checked before expand() and noise() allocate, because a single count may be as
    // high as 2^31.
    const auto counts = frameCounts(durations, speed);
    std::int64_t frames = 0;
    for (const auto c : counts) frames += c;
    if (frames > QuenmarConstants::maxFrames) throw QuenmarError::durationOverflow(frames, QuenmarConstants::maxFrames);

    // This number sets both the noise length and the audio length demanded at the end. Counts of
    // 2, 5 and 3 make 10 frames and 6,000 samples, a quarter of a second at 24 kHz; audio of
    // another length is a predictionFailed.
    const std::int64_t samples = frames * QuenmarConstants::samplesPerFrame;
    std::map<std::string, vd::ml::FeatureValue> acousticInputs{
        {"en",
         floats(expand(d, QuenmarConstants::prosodyChannels, counts), {1, QuenmarConstants::prosodyChannels, frames})},
        {"asr",
         floats(expand(asrTok, QuenmarConstants::textChannels, counts), {1, QuenmarConstants::textChannels, frames})},
        {"noise", floats(noise(static_cast<std::size_t>(samples), noiseSeed), {1, 1, samples})},
    };
    if (dadez) acousticInputs.emplace("dadez", ints(std::span(&dadezIndex, 1), {1}));
    const auto acousticOut = predict(acoustic, std::move(acousticInputs));
    return readChannelsByTime(acousticOut, "audio", 1, samples);
}

}  // namespace vd::speech::QuenmarSynthesizer
