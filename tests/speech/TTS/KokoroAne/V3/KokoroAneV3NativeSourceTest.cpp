/*
 * Checks the native source, which turns an F0 curve into a waveform and that waveform into a
 * spectrum of magnitudes and phases. Both steps are compared with a Python reference, and silence,
 * constant signals and size limits are worked out by hand. The curve gives 300 samples per value,
 * and the spectrum gives 22 values per frame with one frame per five samples plus one. Parameters
 * come from a seeded generator, so a test can rebuild the same set instead of passing it around.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;

namespace {

// The sizes are the ones the constructor accepts: 9 linear weights, and 11 bins of 20 taps, so 220
// values, for each basis. The same seed gives the same parameters again, which the round trip
// through a file relies on.
KokoroAneV3NativeSource::Parameters randomParameters(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0F, 0.3F);
    KokoroAneV3NativeSource::Parameters p;
    p.linearWeights.resize(9);
    p.realBasis.resize(220);
    p.imagBasis.resize(220);
    for (auto* list : {&p.linearWeights, &p.realBasis, &p.imagBasis})
        for (float& v : *list) v = normal(rng);
    p.linearBias = 0.05F;
    return p;
}

// Returns the payload and checks the code on the way. Any other exception type passes through and
// fails the test, so a JSON error cannot be mistaken for refused input.
std::string invalidInputOf(auto&& f) {
    try {
        f();
    } catch (const KokoroAneV3Error& e) {
        EXPECT_EQ(e.code(), KokoroAneV3Error::Code::invalidInput);
        return e.payload();
    }
    return "no error";
}

}  // namespace

// A speaking voice, and pitches high enough that the running phases reach
// a million radians, where the sine needs its full argument reduction.
struct Curve {
    std::size_t frames;
    float highestPitch;
};
class KokoroAneV3NativeSourceParity : public ::testing::TestWithParam<Curve> {};

TEST_P(KokoroAneV3NativeSourceParity, MatchesTheNumpyFormulas) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is not installed";
    const auto params = randomParameters(7);
    const KokoroAneV3NativeSource source(params);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pitch(60.0F, GetParam().highestPitch);
    std::vector<float> f0(GetParam().frames);
    for (float& v : f0) v = pitch(rng);
    // The values around the voicing limit are mixed into the random curve: 0 and 10 Hz are
    // unvoiced, 10.001 Hz is voiced. The curve needs at least six values for this.
    f0[3] = 0;
    f0[4] = 10.0F;
    f0[5] = 10.001F;
    const auto wave = source.waveform(f0);
    ASSERT_EQ(wave.size(), 300 * f0.size());
    const auto spec = source.spectrum(wave);
    // For 40 pitch values the wave has 12,000 samples, and the spectrum 60 x 40 + 1 = 2401 frames
    // of 22 values.
    ASSERT_EQ(spec.size(), 22u * (60 * f0.size() + 1));

    nlohmann::json input = {{"params",
                             {{"linear_weights", params.linearWeights},
                              {"linear_bias", params.linearBias},
                              {"real_basis", params.realBasis},
                              {"imag_basis", params.imagBasis}}},
                            {"f0", f0},
                            {"waveform", wave}};
    const auto reference = vd::test::runPythonReference(
        vd::test::sourceRoot() / "tests/speech/TTS/KokoroAne/V3/native_source_reference.py", input);
    const auto refWave = reference.at("waveform").get<std::vector<float>>();
    const auto refSpec = reference.at("spectrum").get<std::vector<float>>();
    EXPECT_LT(vd::test::maxAbsDifference(wave, refWave), 1e-4);
    ASSERT_EQ(refSpec.size(), spec.size());
    // The spectrum stores the magnitudes of all 11 bins first and then their phases, so the halves
    // can have separate limits.
    const std::size_t half = spec.size() / 2;
    double worstMagnitude = 0, worstPhase = 0;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        double d = std::abs(spec[i] - refSpec[i]);
        // Phases of 3.1415 and -3.1415 differ by 6.283 as numbers but only by about 0.0002 on the
        // circle; the smaller of the two distances counts.
        if (i >= half) {
            // A phase may land on either side of ±π.
            d = std::min(d, std::abs(d - 2 * std::numbers::pi));
            worstPhase = std::max(worstPhase, d);
        } else {
            worstMagnitude = std::max(worstMagnitude, d);
        }
    }
    EXPECT_LT(worstMagnitude, 1e-4);
    EXPECT_LT(worstPhase, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Pitches, KokoroAneV3NativeSourceParity,
                         ::testing::Values(Curve{40, 400.0F}, Curve{100, 16000.0F}));

TEST(KokoroAneV3NativeSource, SilenceCarriesOnlyTheFixedNoise) {
    const auto params = randomParameters(11);
    const KokoroAneV3NativeSource source(params);
    // In an unvoiced frame each of the nine inputs of the linear layer holds the same small value,
    // so every sample is the tanh of one constant.
    float expected = params.linearBias;
    for (float w : params.linearWeights) expected += w * 0.00033333335F;
    for (float v : source.waveform(std::vector<float>(3, 0.0F))) EXPECT_NEAR(v, std::tanh(expected), 1e-6);
    // Exactly 10 Hz is unvoiced too; just above it is voiced.
    EXPECT_NEAR(source.waveform({10.0F})[150], std::tanh(expected), 1e-6);
    // Sample 150 lies in the middle of the single frame. It only has to differ from the unvoiced
    // value, by however little.
    EXPECT_GT(std::abs(source.waveform({10.001F})[150] - std::tanh(expected)), 0.0F);

    EXPECT_EQ(source.waveform({200.0F}).size(), 300u);
    EXPECT_EQ(source.spectrum(std::vector<float>(300, 0.1F)).size(), 22u * 61);
    // Whole steps of five count: 4 samples give one frame, 5 give two.
    EXPECT_EQ(source.spectrum(std::vector<float>(4, 0.1F)).size(), 22u);
    EXPECT_EQ(source.spectrum(std::vector<float>(5, 0.1F)).size(), 44u);
    // Bins 0 and 10 carry no imaginary part: phase 0 or π.
    const auto constant = source.spectrum(std::vector<float>(50, -0.5F));
    const std::size_t frames = 11;
    for (std::size_t bin : {std::size_t{0}, std::size_t{10}}) {
        float re = 0;
        // For a constant signal the filter reduces to the sum of its taps times that constant. The
        // values checked below are from frame 0, whose window reaches past the start of the wave,
        // so the padding has to continue the signal; zeros there would change the sum.
        for (int tap = 0; tap < 20; ++tap) re += -0.5F * source.parameters().realBasis[bin * 20 + tap];
        EXPECT_NEAR(constant[bin * frames], std::abs(re), 1e-5);
        // A negative real part has to give plus π, so the missing imaginary part must not enter as
        // a negative zero.
        EXPECT_FLOAT_EQ(constant[(11 + bin) * frames], re < 0 ? static_cast<float>(std::numbers::pi) : 0.0F);
    }
}

TEST(KokoroAneV3NativeSource, RefusesBadInputAndParameters) {
    const KokoroAneV3NativeSource source(randomParameters(1));
    const std::string f0Message = "Expected 1...4000 finite F0 frames";
    EXPECT_EQ(invalidInputOf([&] { source.waveform({}); }), f0Message);
    EXPECT_EQ(invalidInputOf([&] { source.waveform(std::vector<float>(4001, 100.0F)); }), f0Message);
    EXPECT_EQ(invalidInputOf([&] { source.waveform({100.0F, NAN}); }), f0Message);
    // The upper limit itself is accepted: 4000 x 300 samples.
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 100.0F)).size(), 1'200'000u);
    EXPECT_EQ(invalidInputOf([&] { source.spectrum({}); }), "Expected finite nonempty waveform");
    EXPECT_EQ(invalidInputOf([&] { source.spectrum({0.0F, INFINITY}); }), "Expected finite nonempty waveform");

    const std::string paramsMessage = "Invalid native source parameters";
    auto eight = randomParameters(1);
    eight.linearWeights.pop_back();
    EXPECT_EQ(invalidInputOf([&] { KokoroAneV3NativeSource{eight}; }), paramsMessage);
    auto short219 = randomParameters(1);
    short219.imagBasis.pop_back();
    EXPECT_EQ(invalidInputOf([&] { KokoroAneV3NativeSource{short219}; }), paramsMessage);
    auto nonFinite = randomParameters(1);
    nonFinite.linearBias = NAN;
    EXPECT_EQ(invalidInputOf([&] { KokoroAneV3NativeSource{nonFinite}; }), paramsMessage);

    // From a file: a round trip, and a missing key fails with the JSON error.
    const fs::path dir = vd::test::makeTempFolder("native");
    nlohmann::json j = randomParameters(5);
    std::ofstream(dir / "native-source.json") << j.dump();
    EXPECT_EQ(KokoroAneV3NativeSource(dir / "native-source.json").parameters().realBasis,
              randomParameters(5).realBasis);
    j.erase("linear_bias");
    std::ofstream(dir / "missing.json") << j.dump();
    EXPECT_THROW(KokoroAneV3NativeSource(dir / "missing.json"), vd::json::JsonError);
}

// 3e38 is still a finite float, so the F0 check lets it through; the failure only appears in the
// samples, and the finite check of the spectrum stops it there.
TEST(KokoroAneV3NativeSource, PitchesTooHighForAPhaseGiveNoNumberAndTheSpectrumRefusesThem) {
    const KokoroAneV3NativeSource source(randomParameters(5));
    // The running phase overflows to infinity: its sine is no number, as
    // the library's would be, and nothing converts it on the way.
    const auto wave = source.waveform({200.0F, 3e38F});
    ASSERT_EQ(wave.size(), 600u);
    EXPECT_TRUE(std::isnan(wave[599]));
    try {
        (void)source.spectrum(wave);
        ADD_FAILURE() << "no error";
    } catch (const KokoroAneV3Error& e) {
        EXPECT_EQ(e.payload(), "Expected finite nonempty waveform");
    }
}
