#pragma once

// The host-side arithmetic of the StyleTTS2 pipeline, apart from any model:
// whole frame counts from duration logits, the hard alignment that expands
// token features to frames, the transpose and one-frame shift of frame
// features, the blend of the sampled style with the reference style, the
// seeded Gaussian noise of the sampler, its noise-level schedule, and
// multi-arrays from and to flat float arrays. Sizes are the callers' to
// keep; a mismatch is refused with std::invalid_argument.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/SplitMix64.hpp"

namespace vd::speech {

namespace StyleTTS2GlueOps {

// Above this many frames in all (five minutes of audio) durations are not
// believed: the alignment would be huge.
inline constexpr long maxTotalFrames = 24000;

// N whole durations (at least 1) from logits of shape [1, N, D]: the sum of
// the sigmoids of a token's D values, rounded half away from zero.
// StyleTTS2Error invalidTensorShape ("duration_logits") for another rank,
// a value that is not finite, or more than maxTotalFrames frames in all.
std::vector<int> roundDurations(const vd::ml::MultiArray& logits);

struct Alignment {
    std::vector<float> matrix;  // N x F, row-major
    int totalFrames = 0;
};
// Row i holds 1.0 in the d_i columns of token i.
Alignment buildAlignmentMatrix(std::span<const int> durations);
// FEATURES (C x N) times ALIGNMENT (N x F): C x F.
std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames);
// ROWS x COLS to COLS x ROWS.
std::vector<float> transposeLast2D(std::span<const float> values, int rows, int cols);
// Every channel row moved one frame later, its first frame repeated.
std::vector<float> hifiganShift(std::span<const float> values, int channels, int frames);

struct BlendedStyle {
    std::vector<float> ref128;  // acoustic half
    std::vector<float> s128;    // prosodic half
};
// ref = alpha x predicted + (1 - alpha) x reference on the first half,
// s = beta x predicted + (1 - beta) x reference on the second.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

}  // namespace StyleTTS2GlueOps

// The sampler's noise: standard normal values from a seed (0 is taken as
// 0xDEADBEEFCAFEBABE).
class StyleTTS2NoiseSource {
public:
    explicit StyleTTS2NoiseSource(std::uint64_t seed) : random_(SplitMix64::nonZero(seed)) {}
    float nextGaussian() { return random_.nextGaussian(); }
    std::vector<float> nextGaussianArray(int count);
    std::uint64_t state() const { return random_.state(); }

private:
    SplitMix64 random_;
};

namespace StyleTTS2DiffusionSchedule {
// NUM_STEPS (>= 2) Karras noise levels from sigmaMax down to sigmaMin, then 0.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
}  // namespace StyleTTS2DiffusionSchedule

namespace StyleTTS2MultiArray {
// A new array of SHAPE holding VALUES in row-major order (an empty shape is
// one value); std::invalid_argument when the counts differ.
vd::ml::MultiArray makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape);
vd::ml::MultiArray makeInt32(std::span<const std::int32_t> values, const std::vector<std::int64_t>& shape);
// Every element as a float, in row-major order, whatever its type.
std::vector<float> extractFloats(const vd::ml::MultiArray& array);
std::vector<std::int64_t> shape(const vd::ml::MultiArray& array);
}  // namespace StyleTTS2MultiArray

}  // namespace vd::speech
