/*
 * Turns one text chunk into audio samples by running four models in a fixed order: duration
 * predictor, text encoder, vector estimator and vocoder. infer encodes the text once, and the
 * predicted duration then fixes the size of the noise latent that the estimator refines step by
 * step and the vocoder renders. Tensors pass through the checked builders, so a value count that
 * disagrees with its shape raises an error before any model sees it. The random generator and the
 * tensors are local to a call, which shares only the store and the text processor with other
 * calls.
 */
#include "speech/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;
using Shape = std::vector<std::int64_t>;

// A latent (or silence) longer than this many values is refused rather
// than allocated: the model layer's own limit for one tensor.
constexpr std::int64_t kMaxLatentValues = std::int64_t{1} << 28;

// The product of SHAPE (1 for none); nothing for a negative extent or an
// overflowing product.
std::optional<std::int64_t> elementCount(const Shape& shape) {
    // An empty shape skips the loop and counts 1, like a scalar. An extent of 0 makes the product
    // 0, but later extents still get the sign check, so {0, -1} is refused.
    std::int64_t product = 1;
    for (const auto extent : shape) {
        if (extent < 0 || __builtin_mul_overflow(product, extent, &product)) return std::nullopt;
    }
    return product;
}

template <typename T>
MultiArray build(const char* stage, const std::vector<T>& values, const Shape& shape, DataType type) {
    // This check keeps the memcpy below inside the new array. T and type must describe the same
    // element size, as the callers ensure by pairing float with float32 and int32_t with int32.
    const auto count = elementCount(shape);
    if (!count || *count != static_cast<std::int64_t>(values.size())) {
        const std::string expected = count ? std::to_string(*count) : std::string("no count");
        throw Supertonic3Error::invalidTensorShape(stage, expected + " (shape " + vd::ml::shapeDescription(shape) + ")",
                                                   std::to_string(values.size()));
    }
    MultiArray array(shape, type);
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!values.empty()) std::memcpy(array.data(), values.data(), values.size() * sizeof(T));
    return array;
}

std::string shortest(double value) {
    const std::string text = vd::text::formatC("%g", value);
    return text;
}

// trunc(SECONDS x RATE) in 32-bit float, refused when that is no sample count.
std::int64_t sampleCount(float seconds, int rate) {
    // Both tests below are negated comparisons because every comparison with NaN is false, so a
    // NaN product is refused along with negative and infinite ones. For example, 0.05 s at 44100
    // Hz gives 2205.
    const float product = seconds * static_cast<float>(rate);
    // 2^63 is exact as a float; anything from there up does not fit.
    if (!(product >= 0.0f) || !(product < 9223372036854775808.0f)) {
        throw Supertonic3Error::inferenceFailed(
            "duration_predictor",
            "predicted duration " + shortest(seconds) + " s gives no sample count at " + std::to_string(rate) + " Hz");
    }
    return static_cast<std::int64_t>(product);
}

// Division rounded up: 44100 samples in chunks of 3072 give 14 and a remainder, so 15 frames,
// while 6144 give exactly 2. Adding the remainder test after dividing cannot overflow, as samples
// + chunk - 1 could. The chunk must be positive.
std::int64_t framesOf(std::int64_t samples, std::int64_t chunk) { return samples / chunk + (samples % chunk != 0); }

// An absent output becomes an inferenceFailed that names both stage and output, so callers can use
// the result without testing it.
MultiArray arrayOutput(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& stage,
                       const std::string& name) {
    auto array = outputs.multiArray(name);
    if (!array) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return *array;
}

// [1] followed by DIMS after the first.
Shape styleShape(const std::vector<std::int64_t>& dims) {
    // The first extent is replaced by 1 because infer runs a batch of one. Dims {3, 8, 16} become
    // {1, 8, 16}, and the 384 values that go with them then fail the count check against 128 when
    // the tensor is built.
    Shape shape = {1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

}  // namespace

// Tensors.

MultiArray Supertonic3MultiArray::makeFloat32(const std::vector<float>& values, const Shape& shape) {
    return build("makeFloat32", values, shape, DataType::float32);
}

MultiArray Supertonic3MultiArray::makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
    return build("makeInt32", values, shape, DataType::int32);
}

std::vector<float> Supertonic3MultiArray::extractFloats(const MultiArray& array) {
    // The direct copy walks one unbroken run of floats, so it needs both the type and contiguity;
    // an array with gaps between rows would yield wrong values here and goes through toFloats
    // instead.
    if (array.dataType() == DataType::float32 && array.isContiguous()) {
        const float* data = array.dataAs<float>();
        return std::vector<float>(data, data + array.count());
    }
    return vd::ml::toFloats(array);
}

// Noise.

namespace {

std::uint64_t systemSeed() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so each pass
    // continues at the first unfilled byte. EINTR matches neither branch and simply retries.
    while (filled < sizeof seed) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof seed - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without the call: the library's own source.
            return (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
        }
    }
    return seed;
}

}  // namespace

Supertonic3SystemRandom::Supertonic3SystemRandom() : generator_(systemSeed()) {}

float Supertonic3SystemRandom::uniform(float a, float b) {
    for (;;) {
        // The shift keeps the top 24 bits, as many as a float's significand holds, so the
        // conversion is exact. The largest fraction is 16777215 / 16777216, still below 1; with
        // other bounds the scaling can round up to b, hence the redraw. The bounds must differ, or
        // each draw would equal b and the loop would not end.
        const auto bits = static_cast<float>(generator_.next() >> 40);
        const float value = a + (b - a) * (bits / 16777216.0f);
        if (value != b) return value;
    }
}

// Rows lie one after another, row b starting at b x width. Lengths {2, 5} with maxLen 4 give 1 1 0
// 0 and then 1 1 1 1; the clamp keeps the second row from running past its end.
std::vector<float> Supertonic3LatentSampler::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    std::vector<float> out(lengths.size() * width, 0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        const auto filled = static_cast<std::size_t>(std::clamp<std::int64_t>(lengths[b], 0, maxLen));
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(b * width), filled, 1.0f);
    }
    return out;
}

Supertonic3LatentSampler::NoisyLatent Supertonic3LatentSampler::sampleNoisyLatent(const std::vector<float>& durations,
                                                                                  int sampleRate, int baseChunkSize,
                                                                                  int chunkCompress, int latentDim,
                                                                                  const std::function<float()>& rng) {
    // Chunk size and compression form the divisor of the frame count, and the dimension sets the
    // row count, so zero or negative values must stop here.
    if (sampleRate <= 0 || baseChunkSize <= 0 || chunkCompress <= 0 || latentDim <= 0) {
        throw Supertonic3Error::invalidTensorShape(
            "latent", "a positive rate, chunk size, compression and latent dimension",
            std::to_string(sampleRate) + ", " + std::to_string(baseChunkSize) + ", " + std::to_string(chunkCompress) +
                ", " + std::to_string(latentDim));
    }
    // Widened to 64 bits before multiplying, so two large int settings cannot overflow. A base of
    // 512 with compression 6 gives 3072 samples per latent frame.
    const std::int64_t chunk = std::int64_t{baseChunkSize} * chunkCompress;
    NoisyLatent latent;
    latent.batch = static_cast<std::int64_t>(durations.size());
    latent.channels = std::int64_t{latentDim} * chunkCompress;
    std::vector<std::int64_t> lengths;
    float longest = 0.0f;
    for (const float duration : durations) {
        lengths.push_back(framesOf(sampleCount(duration, sampleRate), chunk));
        longest = std::max(longest, duration);
    }
    // The longest duration goes through the same conversion as the items, so the shared length
    // equals the largest of their lengths. One second at 44100 Hz gives 15 frames; with latentDim
    // 24 and compression 6 there are 144 channels, so 2160 values for that item.
    const std::int64_t wave = sampleCount(longest, sampleRate);
    latent.length = wave == 0 ? 0 : framesOf(wave, chunk);
    const std::int64_t rows = latent.batch * latent.channels;
    // Dividing the limit instead of multiplying the sizes avoids an overflow in the check itself,
    // and the rows test avoids dividing by zero when there are no durations. With 144 rows the
    // longest accepted latent is 1864135 frames.
    if (rows > 0 && latent.length > kMaxLatentValues / rows) {
        throw Supertonic3Error::inferenceFailed(
            "duration_predictor", "predicted duration " + shortest(longest) + " s needs " +
                                      std::to_string(latent.length) + " latent frames, more than a latent of " +
                                      std::to_string(kMaxLatentValues) + " values holds");
    }
    const auto length = static_cast<std::size_t>(latent.length);
    latent.noise.resize(static_cast<std::size_t>(rows) * length);
    for (float& value : latent.noise) {
        // Each value uses two draws, taken in separate statements so their order is fixed. The
        // floor on u1 keeps log away from zero, where it would be infinite, and limits the
        // magnitude of the noise to about 4.29.
        float u1 = rng();
        const float u2 = rng();
        if (u1 <= 0.0001f) u1 = 0.0001f;
        value = std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2);
    }
    latent.mask = mask(lengths, latent.length);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        // Noise was drawn for the padding too, so the number of draws depends only on the latent's
        // shape. Clearing each channel row from the item's own length onward makes the noise agree
        // with the mask: an item of 10 frames in a latent of 15 loses the last 5 values of each
        // row.
        const auto own = static_cast<std::size_t>(std::min(lengths[b], latent.length));
        for (std::size_t c = 0; c < static_cast<std::size_t>(latent.channels); ++c) {
            float* row = latent.noise.data() + (b * static_cast<std::size_t>(latent.channels) + c) * length;
            std::fill(row + own, row + length, 0.0f);
        }
    }
    return latent;
}

// The synthesizer.

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor)
    : store_(std::move(store)), processor_(std::move(processor)) {}

vd::ml::DictionaryFeatureProvider Supertonic3Synthesizer::predict(const std::string& stage, vd::ml::Model& model,
                                                                  const vd::ml::DictionaryFeatureProvider& inputs) {
    // Cancellation is caught first and rethrown untouched, so the broader handler cannot report a
    // stopped run as a failed inference.
    try {
        return model.predict(inputs);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw Supertonic3Error::inferenceFailed(stage, e.what());
    }
}

MultiArray Supertonic3Synthesizer::reshape(const MultiArray& array, const Shape& shape) {
    const auto count = elementCount(shape);
    if (!count || *count != array.count()) {
        throw Supertonic3Error::invalidTensorShape("vector_estimator", vd::ml::shapeDescription(shape),
                                                   "count=" + std::to_string(array.count()));
    }
    // The array is returned as is only if shape and type both match; otherwise its values are
    // copied in row-major order into a new float32 array. This lets infer feed an estimator output
    // back as the next input even when the model returns it in another layout of equal count.
    if (array.shape() == shape && array.dataType() == DataType::float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(array), shape);
}

namespace {

// The builder's own message is kept in brackets inside the new error, so the original count
// mismatch stays readable under the common stage name.
template <typename T, typename Builder>
MultiArray wrapped(const std::vector<T>& values, const Shape& shape, Builder&& builder) {
    try {
        return builder(values, shape);
    } catch (const Supertonic3Error& e) {
        throw Supertonic3Error::invalidTensorShape("tensor", vd::ml::shapeDescription(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + e.what() + ")");
    }
}

}  // namespace

MultiArray Supertonic3Synthesizer::makeFloat32(const std::vector<float>& values, const Shape& shape) {
    return wrapped(values, shape, Supertonic3MultiArray::makeFloat32);
}

MultiArray Supertonic3Synthesizer::makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
    return wrapped(values, shape, Supertonic3MultiArray::makeInt32);
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3DadezStyle& style, int totalSteps,
                                                             float speed, const vd::exec::CancelToken& cancel) const {
    // Zero is accepted: the refinement loop then does not run and the vocoder receives the initial
    // noise.
    if (totalSteps < 0) {
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "total steps must be 0 or more (got " + std::to_string(totalSteps) + ")");
    }
    const auto encoded = processor_.encode({text}, {language});
    // These tests make the chained front() calls below valid, the last one covering the inner row
    // that becomes the text mask.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty())
        throw Supertonic3Error::emptyText();
    const auto& ids = encoded.ids.front();
    const auto width = static_cast<std::int64_t>(ids.size());
    std::vector<std::int32_t> narrowIds(ids.size());
    // Ids are narrowed to the 32-bit type of the tensor by saturating, so an id out of range
    // becomes the nearest limit instead of wrapping to an unrelated one.
    std::transform(ids.begin(), ids.end(), narrowIds.begin(), [](std::int64_t id) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    });
    const MultiArray textIds = makeInt32(narrowIds, {1, width});
    const MultiArray textMask = makeFloat32(encoded.mask.front().front(), {1, 1, width});
    const MultiArray styleTtl = makeFloat32(style.ttlValues, styleShape(style.ttlDims));
    const MultiArray styleDp = makeFloat32(style.dpValues, styleShape(style.dpDims));

    const auto durationOutputs = predict("duration_predictor", *store_->durationPredictor(),
                                         {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    auto durations =
        Supertonic3MultiArray::extractFloats(arrayOutput(durationOutputs, "duration_predictor", "duration"));
    // A batch of one always gets one duration; none would leave nothing to speak.
    if (durations.empty()) throw Supertonic3Error::inferenceFailed("duration_predictor", "'duration' output is empty");
    // Written as a greater-than test so that a NaN speed also falls back to 0.05. A prediction of
    // 2.1 s at speed 1.05 becomes 2 s. The floor in the next line keeps short predictions at 0.05
    // s, while a NaN prediction passes through max and is refused later by sampleCount.
    const float divisor = speed > 0.05f ? speed : 0.05f;
    for (float& d : durations) d = std::max(d / divisor, 0.05f);

    const auto encoderOutputs = predict("text_encoder", *store_->textEncoder(),
                                        {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const MultiArray textEmb = arrayOutput(encoderOutputs, "text_encoder", "text_emb");

    const auto config = store_->config();
    Supertonic3SystemRandom random;
    auto latent = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                              config.ttl.chunkCompressFactor, config.ttl.latentDim,
                                                              [&] { return random.uniform(); });
    const std::int64_t batch = latent.batch;
    const std::int64_t channels = latent.channels;
    const std::int64_t frames = latent.length;
    // The store picks the estimator by frame count and also returns the length its tensors are
    // given here. The copies below rely on that length being no shorter than frames.
    const auto [estimator, padded] = store_->vectorEstimator(frames);
    const auto c = static_cast<std::size_t>(channels);
    const auto t = static_cast<std::size_t>(frames);
    const auto p = static_cast<std::size_t>(padded);
    if (padded != frames) {
        // The batch is one item here: channel rows of the first item, padded.
        std::vector<float> rows(c * p, 0.0f);
        // Channels must be moved row by row, because growing the flat vector would leave them at
        // their old offsets. With 15 frames padded to 20, channel 1 moves from offset 15 to offset
        // 20, and the gap stays zero. The mask has a single row, so appending zeros is enough for
        // it.
        for (std::size_t k = 0; k < c && (k + 1) * t <= latent.noise.size(); ++k)
            std::copy_n(latent.noise.begin() + static_cast<std::ptrdiff_t>(k * t), t,
                        rows.begin() + static_cast<std::ptrdiff_t>(k * p));
        latent.noise = std::move(rows);
        latent.mask.resize(p, 0.0f);
    }
    const Shape paddedShape = {batch, channels, padded};
    MultiArray current = makeFloat32(latent.noise, paddedShape);
    const MultiArray latentMask = makeFloat32(latent.mask, {batch, 1, padded});
    const MultiArray totalStep = makeFloat32({static_cast<float>(totalSteps)}, {1});
    // The step number counts from 0, so 8 steps send 0 to 7 beside a total of 8. Text embedding,
    // style and masks stay the same throughout; only the latent and the step number change.
    for (int step = 0; step < totalSteps; ++step) {
        cancel.throwIfCancelled();
        const auto outputs = predict("vector_estimator", *estimator,
                                     {{"noisy_latent", current},
                                      {"text_emb", textEmb},
                                      {"style_ttl", styleTtl},
                                      {"latent_mask", latentMask},
                                      {"text_mask", textMask},
                                      {"current_step", makeFloat32({static_cast<float>(step)}, {1})},
                                      {"total_step", totalStep}});
        current = reshape(arrayOutput(outputs, "vector_estimator", "denoised_latent"), paddedShape);
    }
    // Undoes the padding before the vocoder, so that no padded frames are rendered. The reshape in
    // the loop ensures that the rows read here are complete.
    if (padded != frames) {
        const auto values = Supertonic3MultiArray::extractFloats(current);
        std::vector<float> cropped(c * t);
        for (std::size_t k = 0; k < c; ++k)
            std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(k * p), t,
                        cropped.begin() + static_cast<std::ptrdiff_t>(k * t));
        current = makeFloat32(cropped, {batch, channels, frames});
    }

    const auto vocoded = predict("vocoder", *store_->vocoder(), {{"latent", current}});
    Result result;
    result.samples = Supertonic3MultiArray::extractFloats(arrayOutput(vocoded, "vocoder", "wav"));
    result.duration = durations.front();
    // The latent covers whole chunks and so can render more audio than was predicted: 15 frames of
    // 3072 samples span 46080, while one second needs 44100. The surplus is cut from the end; a
    // waveform that is already shorter is left alone.
    const auto keep = sampleCount(result.duration, config.ae.sampleRate);
    if (keep >= 1 && static_cast<std::size_t>(keep) < result.samples.size())
        result.samples.resize(static_cast<std::size_t>(keep));
    return result;
}

}  // namespace vd::speech
