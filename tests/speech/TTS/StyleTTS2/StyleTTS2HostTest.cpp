/*
 * Checks the arithmetic that StyleTTS2 runs outside its models: the mel of the reference voice,
 * rounding durations, spreading tokens over frames, blending styles, seeded noise and the noise
 * schedule. Small cases are compared with values worked out by hand, larger random ones with numpy
 * through files in a temporary folder. Those comparisons are skipped when numpy is not installed.
 * Random inputs use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/ml/MultiArray.hpp"
#include "speech/StyleTts2.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace Glue = StyleTTS2GlueOps;
using vd::ml::DataType;
using vd::ml::MultiArray;

// The reference mel from its definition, in numpy.
constexpr const char* kMelReference = R"(
import sys
import numpy as np
x = np.load(sys.argv[1]).astype(np.float64)
n, P, N, W, H = len(x), 1024, 2048, 1200, 300
ext = np.zeros(n + 2 * P)
for k in range(P):
    ext[k] = x[min(n - 1, P - k)]
    ext[P + n + k] = x[max(n - 2 - k, 0)]
ext[P:P + n] = x
frames = (len(ext) - N) // H + 1
window = np.zeros(N)
window[424:424 + W] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(W) / W))
mel = lambda f: 2595 * np.log10(1 + f / 700)
hz = 700 * (10 ** (np.linspace(0, mel(8000.0), 82) / 2595) - 1)
f = np.arange(1025) * (16000 / 2048)
bank = np.zeros((80, 1025))
for b in range(80):
    lo, c, up = hz[b], hz[b + 1], hz[b + 2]
    w = np.where(f <= c, (f - lo) / (c - lo), (up - f) / (up - c))
    bank[b] = np.where((f >= lo) & (f <= up), np.maximum(w, 0), 0)
out = np.zeros((80, frames))
for t in range(frames):
    spec = np.abs(np.fft.rfft(ext[t * H:t * H + N] * window)) ** 2
    out[:, t] = (np.log(1e-5 + bank @ spec) + 4) / 4
np.save(sys.argv[2], out.astype(np.float32))
)";

TEST(StyleTTS2ErrorTest, SaysWhatFailed) {
    EXPECT_STREQ(StyleTTS2Error::noBucketAvailable(257).what(),
                 "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    EXPECT_STREQ(StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3").what(),
                 "StyleTTS2 bert inference failed: expected 2 outputs, got 3");
    EXPECT_STREQ(StyleTTS2Error::invalidTensorShape("reference_mel", "80 x frames", "7").what(),
                 "StyleTTS2 reference_mel tensor shape mismatch: expected 80 x frames, got 7");
    EXPECT_STREQ(StyleTTS2Error::textTooLong(300, 256).what(),
                 "Text produced 300 tokens; StyleTTS2 max bucket holds 256.");
    EXPECT_STREQ(StyleTTS2Error::corruptedModel("bert.mlmodelc", "bad").what(),
                 "StyleTTS2 model appears corrupted: bert.mlmodelc (bad)");
    // One less than the largest bucket's 256 tokens.
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
}

TEST(StyleTTS2MelTest, MatchesNumpyAndCountsFramesByHop) {
    StyleTTS2MelExtractor extractor;
    // A frame starts every 300 samples and the padding makes up for the window, so n samples give
    // n / 300 + 1 frames, rounded down: 24000 gives 81, 300 gives 2 and 299 gives 1.
    const std::pair<std::size_t, int> frames[] = {{24000, 81}, {300, 2}, {299, 1}, {1, 1}};
    for (const auto& [n, expected] : frames) {
        const auto mel = extractor.compute(std::vector<float>(n, 0.25f));
        EXPECT_EQ(mel.frames, expected) << n;
        EXPECT_EQ(mel.values.size(), static_cast<std::size_t>(80 * expected)) << n;
    }
    // No samples still give one frame, as quiet as the scale allows: the floor of 1e-5 keeps the
    // logarithm finite, and (ln 1e-5 + 4) / 4 is about -1.88.
    const auto empty = extractor.compute({});
    ASSERT_EQ(empty.frames, 1);
    ASSERT_EQ(empty.values.size(), 80u);
    for (float v : empty.values) EXPECT_NEAR(v, (std::log(1e-5f) + 4) / 4, 1e-6);

    // Placed after the checks that need no Python, so those run on every machine.
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is not installed";
    vd::test::TempDir dir;
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    // 700 and 1 are shorter than the 1024 samples of padding at each end, so mirroring runs out of
    // signal and has to repeat an edge sample.
    for (const std::size_t n : {std::size_t{24000}, std::size_t{700}, std::size_t{1}}) {
        std::vector<float> audio(n);
        for (auto& s : audio) s = gauss(random);
        vd::test::writeNpy(dir / "in.npy", audio, {static_cast<std::int64_t>(n)});
        vd::test::runPythonSource(kMelReference, {(dir / "in.npy").string(), (dir / "out.npy").string()});
        const auto reference = vd::test::readNpy(dir / "out.npy");
        const auto ours = extractor.compute(audio);
        ASSERT_EQ(ours.values.size(), reference.count()) << n;
        // The reference works in double and is stored as float, so the values are compared within
        // a tolerance, not for equality.
        EXPECT_LT(vd::test::maxAbsDifference(ours.values, reference.floats()), 1e-4) << n;
    }
}

// Packs one row per token into a [1, tokens, channels] array. The first row sets the width, so
// every row must be at least as long; no rows give a width of zero.
MultiArray logitsFor(const std::vector<std::vector<float>>& rows) {
    const auto n = static_cast<std::int64_t>(rows.size());
    const auto d = static_cast<std::int64_t>(rows.empty() ? 0 : rows[0].size());
    MultiArray array({1, n, d}, DataType::float32);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < d; ++j)
            array.set(i * d + j, rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
    return array;
}

// The logit whose sigmoid is P.
float logit(double p) { return static_cast<float>(std::log(p / (1 - p))); }

TEST(StyleTTS2GlueTest, RoundsDurationsAndRefusesUnbelievableOnes) {
    // Sigmoid sums 0.2, 2.5 and 1.49: 1 (at least one frame), 3, 1.
    const auto durations = Glue::roundDurations(logitsFor({{logit(0.1), logit(0.1), logit(1e-9)},
                                                           {logit(0.9), logit(0.8), logit(0.8)},
                                                           {logit(0.5), logit(0.49), logit(0.5)}}));
    EXPECT_EQ(durations, (std::vector<int>{1, 3, 1}));
    // Another element type and strides read the same.
    MultiArray half({1, 1, 2}, DataType::float16);
    // The sigmoid of 30 is 1 for all practical purposes, so two channels make two frames.
    half.set(0, 30.0);
    half.set(1, 30.0);
    EXPECT_EQ(Glue::roundDurations(half), std::vector<int>{2});
    // No tokens are a valid input with an empty result, not a shape error.
    EXPECT_TRUE(Glue::roundDurations(MultiArray({1, 0, 4}, DataType::float32)).empty());

    // Returns the error's text, or "no error" when nothing is thrown, so a missing refusal shows
    // up as a plain mismatch of strings. Each refusal must also carry the same code.
    const auto message = [](const MultiArray& logits) {
        try {
            Glue::roundDurations(logits);
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.code(), StyleTTS2ErrorCode::invalidTensorShape);
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The batch axis is required: a bare [T, C] array is refused, not taken for a batch of one.
    EXPECT_EQ(message(MultiArray({2, 3}, DataType::float32)),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [2, 3]");
    // A NaN logit makes the whole sum NaN, which has no meaning as a frame count, so it is refused
    // before it can be turned into an integer.
    EXPECT_TRUE(message(logitsFor({{NAN, 0.0f}})).starts_with("StyleTTS2 duration_logits tensor shape mismatch"));
    // 30,000 channels of certain frames: more than five minutes in all.
    EXPECT_TRUE(message(logitsFor({std::vector<float>(30000, 40.0f)})).starts_with("StyleTTS2 duration_logits"));
    // Here 25 tokens of about 1,000 frames each, 25,000 in all, are refused too, although each is
    // far shorter than the single token above.
    EXPECT_TRUE(message(logitsFor(std::vector<std::vector<float>>(25, std::vector<float>(1000, 40.0f))))
                    .starts_with("StyleTTS2 duration_logits"));
}

TEST(StyleTTS2GlueTest, AlignsExpandsShiftsAndBlends) {
    // One row per token and one column per frame, stored row by row. Durations 2, 1 and 3 give
    // token 0 frames 0 and 1, token 1 frame 2, and token 2 frames 3 to 5, so each column holds a
    // single 1.
    const auto alignment = Glue::buildAlignmentMatrix(std::vector<int>{2, 1, 3});
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    // Two channels over three tokens expand to six frames.
    const std::vector<float> features{1, 2, 3, 10, 20, 30};
    // Multiplying channels x tokens by tokens x frames repeats each token's value for as long as
    // it lasts: 1, 2, 3 becomes 1, 1, 2, 3, 3, 3.
    EXPECT_EQ(Glue::matmulAligned(features, 2, 3, alignment.matrix, 6),
              (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
    EXPECT_EQ(Glue::transposeLast2D(features, 2, 3), (std::vector<float>{1, 10, 2, 20, 3, 30}));
    // Each channel moves one frame later on its own: the first value is repeated and the last one
    // dropped, so 4, 5, 6 becomes 4, 4, 5 and nothing crosses over from the channel before.
    EXPECT_EQ(Glue::hifiganShift(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    EXPECT_EQ(Glue::hifiganShift(std::vector<float>{7}, 1, 1), std::vector<float>{7});
    EXPECT_TRUE(Glue::hifiganShift({}, 0, 0).empty());
    // Six values cannot be two channels of two tokens; the sizes are checked, so no read goes past
    // the end.
    EXPECT_THROW(Glue::matmulAligned(features, 2, 2, alignment.matrix, 6), std::invalid_argument);

    std::vector<float> predicted(256), reference(256);
    for (int i = 0; i < 256; ++i)
        predicted[static_cast<std::size_t>(i)] = 1.0f, reference[static_cast<std::size_t>(i)] = 2.0f;
    // Each weight scales the predicted style and one minus the weight scales the reference. With 1
    // predicted and 2 as reference, 0.3 gives 0.3 + 1.4 = 1.7 for ref128, and 0.7 gives 0.7 + 0.6
    // = 1.3 for s128.
    const auto blended = Glue::blendStyle(predicted, reference, 0.3f, 0.7f);
    EXPECT_FLOAT_EQ(blended.ref128[5], 0.3f + 0.7f * 2);
    EXPECT_FLOAT_EQ(blended.s128[5], 0.7f + 0.3f * 2);
    // Both styles need their full 256 values; one too few is refused.
    EXPECT_THROW(Glue::blendStyle(std::vector<float>(255), reference, 0.3f, 0.7f), std::invalid_argument);
}

TEST(StyleTTS2GlueTest, ExpandsLikeNumpyMatmul) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is not installed";
    std::mt19937 random(5);
    // Starts at 1 because rounding never gives a token fewer frames than that.
    std::uniform_int_distribution<int> frames(1, 9);
    std::normal_distribution<float> gauss;
    std::vector<int> durations(40);
    for (int& d : durations) d = frames(random);
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    std::vector<float> features(64 * 40);
    for (float& v : features) v = gauss(random);
    const auto ours = Glue::matmulAligned(features, 64, 40, alignment.matrix, alignment.totalFrames);
    vd::test::TempDir dir;
    vd::test::writeNpy(dir / "a.npy", features, {64, 40});
    // The frame count depends on the drawn durations, so the shape comes from the alignment
    // itself.
    vd::test::writeNpy(dir / "b.npy", alignment.matrix, {40, alignment.totalFrames});
    vd::test::runPythonSource(
        "import sys\nimport numpy as np\nnp.save(sys.argv[3], np.matmul(np.load(sys.argv[1]), np.load(sys.argv[2])))\n",
        {(dir / "a.npy").string(), (dir / "b.npy").string(), (dir / "c.npy").string()});
    EXPECT_LT(vd::test::maxAbsDifference(ours, vd::test::readNpy(dir / "c.npy").floats()), 1e-4);
}

TEST(StyleTTS2GlueTest, DrawsSeededNoiseAndTheKarrasSchedule) {
    // Seed 0 is replaced by this constant, so both sources must give the same numbers.
    StyleTTS2NoiseSource zero(0), stand(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.nextGaussianArray(16), stand.nextGaussianArray(16));
    StyleTTS2NoiseSource a(1), b(1);
    const auto three = a.nextGaussianArray(3);
    // Braces evaluate their items from left to right, so the three draws come in a fixed order. An
    // array of three must equal three single draws, or results would depend on how callers group
    // them.
    EXPECT_EQ(three, (std::vector<float>{b.nextGaussian(), b.nextGaussian(), b.nextGaussian()}));
    // Seed 1: the first draw mixes state 1 + 0x9E3779B97F4A7C15; each
    // Gaussian takes two draws.
    EXPECT_EQ(a.state(), 1 + 6 * 0x9E3779B97F4A7C15ull);

    // Five steps give six values: from the maximum of 3.0 down to the minimum of 0.0001, then a
    // closing 0.
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
    ASSERT_EQ(sigmas.size(), 6u);
    EXPECT_NEAR(sigmas[0], 3.0, 1e-12);
    EXPECT_NEAR(sigmas[4], 0.0001, 1e-12);
    EXPECT_EQ(sigmas[5], 0.0);
    // Sorted when read backwards, which means that the values never rise from first to last.
    EXPECT_TRUE(std::is_sorted(sigmas.rbegin(), sigmas.rend()));
    // The spacing between steps divides by the number of steps minus one, so a single step is
    // refused.
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3.0, 9.0), std::invalid_argument);
}

TEST(StyleTTS2GlueTest, ConvertsMultiArrays) {
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    const auto array = StyleTTS2MultiArray::makeFloat32(values, {1, 2, 3});
    // The last axis runs fastest: index 0, 1, 0 lies at 1 x 3 + 0 = 3, where the value is 4.
    const std::int64_t index[] = {0, 1, 0};
    EXPECT_EQ(array.get(index), 4.0);
    EXPECT_EQ(StyleTTS2MultiArray::shape(array), (std::vector<std::int64_t>{1, 2, 3}));
    // The shape has room for four values and six are given; the counts must agree.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(values, {1, 4}), std::invalid_argument);
    // An empty shape is a scalar, which holds exactly one value.
    EXPECT_EQ(StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{7}, {}).get(0), 7.0);
    MultiArray half({2}, DataType::float16);
    half.set(0, 0.5);
    half.set(1, -2);
    // Half-precision elements are converted, not copied as raw bits; 0.5 and -2 are exact in both
    // types, so equality can be asked for.
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), (std::vector<float>{0.5f, -2.0f}));
}

}  // namespace
}  // namespace vd::speech
