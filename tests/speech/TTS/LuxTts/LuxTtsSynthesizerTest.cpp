/*
 * Checks the synthesis chain from the inside out: the prompt's log-mel against numpy, the solver's
 * time steps, token alignment and noise against hand-worked values, then whole passes through
 * LuxTtsSynthesizer. The passes use the tiny fixture models, whose plain arithmetic lets the
 * expected samples be computed from the noise and the token ids. Each of them runs on a fresh
 * model set that the LuxTtsPassTest constructor writes before the store loads it. The last test
 * walks the input limits from both sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "speech/LuxTts.hpp"
#include "speech/TTS/LuxTts/LuxTtsConstants.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "speech/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "tests/speech/TTS/LuxTts/LuxTtsFixtures.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// A 220 Hz sine at the prompt rate of 24 kHz; its RMS is about amplitude / sqrt(2), which the
// loudness test relies on.
std::vector<float> tone(std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 220 * static_cast<double>(i) / 24000));
    }
    return out;
}

// The prompt's log-mel written from its definition in numpy.
constexpr const char* kMelReference = R"(
import sys
import numpy as np
x = np.load(sys.argv[1]).astype(np.float64)
n = len(x)
ext = np.zeros(n + 1024)
for i in range(512):
    ext[i] = x[min(n - 1, 512 - i)]
    ext[n + 512 + i] = x[max(0, n - 2 - i)]
ext[512:512 + n] = x
frames = (n + 128) // 256
window = (1 - np.cos(2 * np.pi * np.arange(1024) / 1024)) / 2
mel = lambda f: 2595 * np.log10(1 + f / 700)
edges = 700 * (10 ** (np.linspace(0, mel(12000.0), 102) / 2595) - 1)
f = 12000 * np.arange(513) / 512
bank = np.zeros((100, 513))
for b in range(100):
    rise = (f - edges[b]) / (edges[b + 1] - edges[b])
    fall = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1])
    bank[b] = np.maximum(0, np.minimum(rise, fall))
out = np.zeros((frames, 100))
for k in range(frames):
    spec = np.abs(np.fft.rfft(ext[256 * k:256 * k + 1024] * window))
    out[k] = np.log(np.maximum(bank @ spec, 1e-7))
np.save(sys.argv[2], out.astype(np.float32))
)";

// 31234 samples give 122 frames; 300 are fewer than the 512 reflected at each end, so they
// exercise the index clamp, and give one frame. Without numpy the whole test is skipped, the
// length checks at the end included.
TEST(LuxTtsMelTest, MatchesNumpyWithinTolerance) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is not installed";
    vd::test::TempDir dir;
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    for (const std::size_t n : {std::size_t{31234}, std::size_t{300}}) {
        std::vector<float> audio(n);
        for (auto& s : audio) s = gauss(random);
        vd::test::writeNpy(dir / "in.npy", audio, {static_cast<std::int64_t>(n)});
        vd::test::runPythonSource(kMelReference, {(dir / "in.npy").string(), (dir / "out.npy").string()});
        const auto reference = vd::test::readNpy(dir / "out.npy");
        LuxTtsMelExtractor extractor;
        const auto ours = extractor.extract(audio);
        ASSERT_EQ(ours.size(), reference.count()) << n;
        EXPECT_LT(vd::test::maxAbsDifference(ours, reference.floats()), 1e-4) << n;
    }
    LuxTtsMelExtractor extractor;
    // Frames are (n + 128) / 256 rounded down: 255 / 256 gives none, 256 / 256 gives one of 100
    // values.
    EXPECT_TRUE(extractor.extract(std::vector<float>(127, 0.1f)).empty());
    EXPECT_EQ(extractor.extract(std::vector<float>(128, 0.1f)).size(), 100u);
    EXPECT_TRUE(extractor.extract({}).empty());
}

TEST(LuxTtsSolverTest, SchedulesAlignsAndDrawsNoiseAsDefined) {
    // Each even step u becomes 0.5u / (1 - 0.5u): 0.25 gives 0.125 / 0.875 = 1/7. Four steps have
    // five bounds.
    const auto t = LuxTtsSolver::timeSteps(4, 0.5);
    ASSERT_EQ(t.size(), 5u);
    const double expected[] = {0, 1.0 / 7, 1.0 / 3, 0.6, 1};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(t[static_cast<std::size_t>(i)], expected[i], 1e-15);
    // A fixed velocity v adds 1/7, 4/21, 4/15 and 0.4 of it: v in all.
    std::vector<double> x{0.5}, v{2.0};
    double total = 0.5;
    const double shares[] = {1.0 / 7, 4.0 / 21, 4.0 / 15, 0.4};
    for (int k = 0; k < 4; ++k) {
        x = LuxTtsSolver::anchorEulerUpdate(x, v, t[static_cast<std::size_t>(k)], t[static_cast<std::size_t>(k) + 1],
                                            k == 3);
        total += shares[k] * 2.0;
        EXPECT_NEAR(x[0], total, 1e-12) << k;
    }
    EXPECT_NEAR(x[0], 2.5, 1e-12);

    // 100 + ceil(100 / 10 x 30) = 400; speed 2 halves the generated part to 150.
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 10, 30, 1.0), 400);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 10, 30, 2.0), 250);
    const auto even = LuxTtsSolver::tokensIndex(40, 400);
    EXPECT_EQ(even[9], 0);
    EXPECT_EQ(even[10], 1);
    EXPECT_EQ(even[399], 39);
    // 405 / 40 rounds down to 10 frames a token, and the five left over point at the pad slot, 40.
    const auto padded = LuxTtsSolver::tokensIndex(40, 405);
    EXPECT_EQ(padded[399], 39);
    EXPECT_EQ(padded[400], 40);
    EXPECT_EQ(padded[404], 40);
    try {
        // 30 / 40 rounds down to zero frames a token, so this must throw; ADD_FAILURE marks the
        // test failed if it returns.
        LuxTtsSolver::tokensIndex(40, 30);
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_STREQ(e.what(),
                     "LuxTTS duration estimate is degenerate: features length 30 < token count 40 yields < 1 frame "
                     "per token, which would collapse every frame onto the pad slot (prompt too short or too many "
                     "tokens)");
    }
    // Seed 0 draws the same values as this constant, so it is a fixed seed and not a request for a
    // random one.
    EXPECT_EQ(LuxTtsSolver::noise(0, 64), LuxTtsSolver::noise(0xDEADBEEFCAFEBABEull, 64));
    EXPECT_EQ(LuxTtsSolver::noise(5, 64), LuxTtsSolver::noise(5, 64));
    EXPECT_NE(LuxTtsSolver::noise(5, 64), LuxTtsSolver::noise(6, 64));
    // Standard normal values.
    const auto many = LuxTtsSolver::noise(42, 20000);
    double mean = 0, square = 0;
    for (float value : many) mean += value, square += static_cast<double>(value) * value;
    // With 20000 draws the mean strays by about 0.007 and the mean square by 0.01, so these bounds
    // are four to five deviations wide.
    EXPECT_NEAR(mean / 20000, 0.0, 0.03);
    EXPECT_NEAR(square / 20000, 1.0, 0.05);
}

// store_ takes the path of root_, and synthesizer_ takes store_, so the declaration order matters.
class LuxTtsPassTest : public ::testing::Test {
protected:
    LuxTtsPassTest() {
        vd::test::luxtts::writeModelSet(root_.path());
        store_.loadIfNeeded();
    }

    vd::test::TempDir root_;
    vd::test::SpeechLogCapture log_;
    LuxTtsModelStore store_{root_.path(), "gpu", std::nullopt};
    LuxTtsSynthesizer synthesizer_{store_};
};

TEST_F(LuxTtsPassTest, RunsTheThreeModelsOverAlignedTokensAndSeededNoise) {
    // 100 prompt frames, 10 prompt tokens, 30 text tokens: 300 generated frames.
    const std::vector<int> promptIds(10, 9);
    std::vector<int> textIds;
    for (int i = 0; i < 30; ++i) textIds.push_back(9 + i % 3);
    const auto prompt = tone(25600, 0.5f);
    const auto result = synthesizer_.synthesize(promptIds, textIds, prompt, 1.0f, 1234);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 100);
    EXPECT_EQ(result.generatedFrames, 300);
    EXPECT_EQ(result.featuresLength, 400);
    ASSERT_EQ(result.samples.size(), 299u * 512u);
    // State = noise + v (the text condition: the frame's token id); the
    // vocoder reads 10 x state of channel 0 and scales it by 0.001.
    const auto noise = LuxTtsSolver::noise(1234, 400 * 100);
    // For j = 298 the frame is 398, in token 39, whose id is textIds[29] = 11. All 512 samples of
    // a frame are equal here, so offset 3 stands for any of them.
    for (const int j : {0, 7, 150, 298}) {
        const int frame = 100 + j;
        const int token = frame / 10;  // 400 frames over 40 tokens
        const int id = token < 10 ? 9 : textIds[static_cast<std::size_t>(token - 10)];
        const float expected = 0.01f * (noise[static_cast<std::size_t>(frame) * 100] + static_cast<float>(id));
        EXPECT_NEAR(result.samples[static_cast<std::size_t>(j) * 512 + 3], expected, 1e-5) << j;
    }
    // 300 frames exceed the 282 bucket, and 299 x 512 = 153088.
    EXPECT_TRUE(
        log_.hasMessage("LuxTTS synth: prompt 100 frames, generated 300 frames (bucket 555), 153088 "
                        "samples @48kHz"));
    // Speed 2 halves the generated frames and takes the short vocoder.
    const auto fast = synthesizer_.synthesize(promptIds, textIds, prompt, 2.0f, 1234);
    EXPECT_EQ(fast.generatedFrames, 150);
    EXPECT_TRUE(log_.containsPrefix("LuxTTS synth: prompt 100 frames, generated 150 frames (bucket 282)"));
}

TEST_F(LuxTtsPassTest, KeepsTheLoudnessOfAQuietPrompt) {
    const std::vector<int> ids(4, 9);
    const auto loud = synthesizer_.synthesize(ids, ids, tone(25600, 0.4f), 1.0f, 3);
    // RMS 0.05: raised to 0.1 for the models, the output halved after.
    const auto quiet = synthesizer_.synthesize(ids, ids, tone(25600, 0.05f * std::sqrt(2.0f)), 1.0f, 3);
    ASSERT_EQ(loud.samples.size(), quiet.samples.size());
    for (std::size_t i = 0; i < loud.samples.size(); i += 997) {
        EXPECT_NEAR(quiet.samples[i], 0.5f * loud.samples[i], 1e-4) << i;
    }
}

TEST_F(LuxTtsPassTest, RefusesInputsOutsideTheModelShapes) {
    // Returns "ok" when nothing is thrown, so accepted inputs are checked in the same way as
    // refused ones.
    const auto message = [&](const std::vector<int>& promptIds, const std::vector<int>& textIds,
                             const std::vector<float>& prompt, float speed) -> std::string {
        try {
            synthesizer_.synthesize(promptIds, textIds, prompt, speed, 1);
            return "ok";
        } catch (const LuxTtsError& e) {
            return e.what();
        }
    };
    const std::vector<int> one{9};
    const auto prompt = tone(25600, 0.5f);
    EXPECT_EQ(message({}, one, prompt, 1), "LuxTTS tokenizer failure: prompt produced no tokens");
    EXPECT_EQ(message(one, {}, prompt, 1), "LuxTTS tokenizer failure: text produced no tokens");
    EXPECT_EQ(message(one, one, {}, 1), "LuxTTS prompt audio invalid: no samples");
    EXPECT_EQ(message(one, one, prompt, 0), "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)");
    EXPECT_EQ(message(one, one, prompt, NAN), "LuxTTS prompt audio invalid: speed must be > 0 (got nan)");
    EXPECT_EQ(message(one, one, std::vector<float>(25600, 0.0f), 1),
              "LuxTTS prompt audio invalid: prompt audio is silent");
    EXPECT_EQ(message(one, one, tone(127, 0.5f), 1), "LuxTTS prompt audio invalid: prompt too short for one mel frame");
    // 255 tokens fit beside the pad slot; 256 do not.
    EXPECT_EQ(message(one, std::vector<int>(254, 9), tone(128, 0.5f), 1), "ok");
    EXPECT_EQ(message(one, std::vector<int>(255, 9), tone(128, 0.5f), 1),
              "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256");
    // 111 frames x 5: 555 generated frames fit the long vocoder; 139 x 4 = 556 do not.
    EXPECT_EQ(message(one, std::vector<int>(5, 9), tone(28416, 0.5f), 1), "ok");
    EXPECT_EQ(message(one, std::vector<int>(4, 9), tone(35584, 0.5f), 1),
              "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder "
              "bucket (555)");
    // 400 + 800 frames. The 800 also exceed the vocoder's 555, so the message shows that the total
    // is checked first.
    EXPECT_EQ(message(one, std::vector<int>(2, 9), tone(102400, 0.5f), 1),
              "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1200 > 1024 frames (shorter "
              "text or shorter prompt required)");
    // A longer prompt conditions with its first 5 s (469 frames); 469 + 555
    // = 1,024 frames are accepted, 1,025 are not.
    EXPECT_EQ(message(one, one, tone(131072, 0.5f), 0.8455f), "ok");
    EXPECT_EQ(message(one, one, tone(131072, 0.5f), 0.8445f),
              "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024 frames (shorter "
              "text or shorter prompt required)");
    // 10 frames over 10 tokens leave one frame for the text, and with one frame dropped from the
    // output there would be no samples.
    EXPECT_EQ(message(std::vector<int>(10, 9), one, tone(2560, 0.5f), 1),
              "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short");
}

}  // namespace
}  // namespace vd::speech
