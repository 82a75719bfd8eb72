/*
 * Holds the arithmetic between the model stages, on plain row-major float buffers. Duration logits
 * become whole frame counts, the counts become a token-by-frame matrix, and multiplying features
 * by that matrix stretches them from tokens to frames. Further helpers transpose, shift and blend
 * buffers, draw noise, build the sampler's noise levels and pack values into tensors. Sizes are
 * checked before memory is touched: bad duration logits raise StyleTTS2Error, while mismatched
 * arguments raise std::invalid_argument.
 */
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {

namespace {

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("StyleTTS2 glue: ") + what);
}

// An empty shape counts as one element and a zero dimension makes the product 0. The sign is
// tested before the cast, which would turn a negative dimension into a huge size.
std::size_t elementsOf(const std::vector<std::int64_t>& shape) {
    std::size_t n = 1;
    for (const auto d : shape) {
        require(d >= 0, "a negative dimension");
        n *= static_cast<std::size_t>(d);
    }
    return n;
}

}  // namespace

namespace StyleTTS2GlueOps {

// A token's length is the sum of the sigmoids of its logits, rounded, and at least one frame.
// Three logits of 0 give 3 * 0.5 = 1.5, which rounds to 2. Only index 0 of the first dimension is
// read.
std::vector<int> roundDurations(const vd::ml::MultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", vd::ml::shapeDescription(shape));
    }
    const std::int64_t n = shape[1];
    const std::int64_t d = shape[2];
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    long total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        float sum = 0;
        for (std::int64_t j = 0; j < d; ++j) {
            const std::int64_t index[] = {0, i, j};
            const float x = static_cast<float>(logits.get(index));
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        // Must come before lround(), whose result is unspecified for NaN or a value out of range.
        // A single NaN logit makes the whole sum NaN and is caught here.
        if (!std::isfinite(sum) || sum > static_cast<float>(maxTotalFrames)) {
            throw StyleTTS2Error::invalidTensorShape(
                "duration_logits", "finite durations within " + std::to_string(maxTotalFrames) + " frames",
                "a sum of " + std::to_string(sum) + " for token " + std::to_string(i));
        }
        // The minimum of 1 keeps a token with very low logits from vanishing from the alignment.
        const int frames = std::max(1, static_cast<int>(std::lround(sum)));
        total += frames;
        // Tested after each token, so the total stays close to the limit and the loop stops early.
        // buildAlignmentMatrix() applies the same limit, so counts accepted here pass there.
        if (total > maxTotalFrames) {
            throw StyleTTS2Error::invalidTensorShape("duration_logits",
                                                     "at most " + std::to_string(maxTotalFrames) + " frames",
                                                     "more by token " + std::to_string(i));
        }
        durations.push_back(frames);
    }
    return durations;
}

// Row i holds ones over the frames of token i and zeros elsewhere. Durations {2, 1} give 3 frames
// and the rows 1 1 0 and 0 0 1. A duration of 0 is allowed and leaves its row all zero.
Alignment buildAlignmentMatrix(std::span<const int> durations) {
    Alignment out;
    long total = 0;
    for (const int d : durations) {
        require(d >= 0, "a negative duration");
        total += d;
    }
    // Checked before the allocation, whose size is tokens times frames, and before the total is
    // narrowed to int.
    require(total <= maxTotalFrames, "more frames than the alignment may hold");
    out.totalFrames = static_cast<int>(total);
    out.matrix.assign(durations.size() * static_cast<std::size_t>(total), 0.0f);
    std::size_t start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        for (int k = 0; k < durations[i]; ++k) out.matrix[i * static_cast<std::size_t>(total) + start + k] = 1.0f;
        // start is the first frame of the next token, so the runs of ones follow each other
        // without gap or overlap.
        start += static_cast<std::size_t>(durations[i]);
    }
    return out;
}

// Multiplies channels x realN by realN x totalFrames. As each frame column of the alignment has a
// single one, this repeats token features: {5, 7} with durations {2, 1} gives {5, 5, 7}.
std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames) {
    require(channels >= 0 && realN >= 0 && totalFrames >= 0, "negative sizes");
    const auto c = static_cast<std::size_t>(channels);
    const auto n = static_cast<std::size_t>(realN);
    const auto f = static_cast<std::size_t>(totalFrames);
    require(features.size() == c * n && alignment.size() == n * f, "sizes that do not match");
    std::vector<float> out(c * f, 0.0f);
    // With no tokens there is nothing to sum, and out keeps its zeros.
    if (c > 0 && f > 0 && n > 0) vd::dsp::matrixMultiply(features.data(), alignment.data(), out.data(), c, f, n);
    return out;
}

// Swaps the two axes of a row-major buffer: 2 x 3 values 1 2 3 4 5 6 become 1 4 2 5 3 6. The signs
// are checked first, as a negative int would turn into a huge size_t.
std::vector<float> transposeLast2D(std::span<const float> values, int rows, int cols) {
    require(rows >= 0 && cols >= 0 && values.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols),
            "sizes that do not match");
    std::vector<float> out(values.size());
    if (!values.empty()) {
        vd::dsp::transpose(values.data(), out.data(), static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    }
    return out;
}

// Delays each channel by one frame, repeating the first value and dropping the last: 1 2 3 becomes
// 1 1 2. No channels give an empty result, whatever the other arguments are.
std::vector<float> hifiganShift(std::span<const float> values, int channels, int frames) {
    if (channels <= 0) return {};
    require(frames >= 1 && values.size() == static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames),
            "sizes that do not match");
    std::vector<float> out(values.size());
    const auto f = static_cast<std::size_t>(frames);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
        const float* in = values.data() + c * f;
        float* row = out.data() + c * f;
        row[0] = in[0];
        // Copies frames - 1 values, so a single frame copies none and stays as it is. Channels are
        // handled apart, so no value crosses from one row into the next.
        std::copy(in, in + f - 1, row + 1);
    }
    return out;
}

// alpha weighs the prediction in the first 128 values and beta in the last 128. At 0 the reference
// is kept, at 1 the prediction; alpha 0.25 with a prediction of 4 and a reference of 8 gives 7.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
    require(sPred256.size() == 256 && refS256.size() == 256, "styles of another length than 256");
    BlendedStyle out;
    out.ref128.resize(128);
    out.s128.resize(128);
    for (std::size_t i = 0; i < 128; ++i) {
        out.ref128[i] = alpha * sPred256[i] + (1 - alpha) * refS256[i];
        out.s128[i] = beta * sPred256[128 + i] + (1 - beta) * refS256[128 + i];
    }
    return out;
}

}  // namespace StyleTTS2GlueOps

// Successive calls draw from the same random_, so the order and size of the calls decide which
// numbers each gets. A negative count gives an empty array.
std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    std::vector<float> out(static_cast<std::size_t>(std::max(count, 0)));
    for (float& v : out) v = random_.nextGaussian();
    return out;
}

namespace StyleTTS2DiffusionSchedule {

// Steps evenly between the rho-th roots of the two limits and raises each step back to the power
// rho. Three steps from 9 down to 1 with rho 2 have the roots 3, 2, 1 and give 9, 4, 1, then the
// closing 0. The result has numSteps + 1 entries.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    // One step would divide by numSteps - 1 = 0 below.
    require(numSteps >= 2, "fewer than two schedule steps");
    const double maxRoot = std::pow(sigmaMax, 1 / rho);
    const double minRoot = std::pow(sigmaMin, 1 / rho);
    std::vector<double> out;
    for (int i = 0; i < numSteps; ++i) {
        out.push_back(std::pow(maxRoot + static_cast<double>(i) / (numSteps - 1) * (minRoot - maxRoot), rho));
    }
    out.push_back(0.0);
    return out;
}

}  // namespace StyleTTS2DiffusionSchedule

namespace StyleTTS2MultiArray {

vd::ml::MultiArray makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
    // The copy below writes as many elements as values holds, so a larger count than the shape's
    // would run past the array.
    require(elementsOf(shape) == values.size(), "a value count that does not fill the shape");
    vd::ml::MultiArray array(shape, vd::ml::DataType::float32);
    std::copy(values.begin(), values.end(), array.dataAs<float>());
    return array;
}

// The int32 counterpart of makeFloat32(), with the same rule: {1, 4} needs exactly four values.
vd::ml::MultiArray makeInt32(std::span<const std::int32_t> values, const std::vector<std::int64_t>& shape) {
    require(elementsOf(shape) == values.size(), "a value count that does not fill the shape");
    vd::ml::MultiArray array(shape, vd::ml::DataType::int32);
    std::copy(values.begin(), values.end(), array.dataAs<std::int32_t>());
    return array;
}

std::vector<float> extractFloats(const vd::ml::MultiArray& array) { return vd::ml::toFloats(array); }

std::vector<std::int64_t> shape(const vd::ml::MultiArray& array) { return array.shape(); }

}  // namespace StyleTTS2MultiArray

}  // namespace vd::speech
