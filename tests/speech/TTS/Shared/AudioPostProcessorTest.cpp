/*
 * Checks three in-place audio filters and the chain that joins them against references written
 * separately: a numpy script for a short signal and plain C++ loops for a long one. The filters
 * overwrite the vector they are given, so the tests copy the input before a call when they still
 * need the original. Comparisons with a reference allow 1e-5 per sample, while comparisons of two
 * runs of the filters' own code ask for exact equality. The remaining tests pin which stages the
 * chain runs, what very short inputs do, and that unusable parameters change nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "speech/TTS/Shared/AudioPostProcessor.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace post = vd::speech::AudioPostProcessor;

// The three filters written from their equations in numpy, all in 32-bit
// floats: the reference our filters must follow sample by sample.
constexpr const char* kReference = R"(
import sys
import numpy as np
f = np.float32
TWO_PI = f(6.2831855)

def rumble(x, rate, cutoff):
    x = x.copy()
    if len(x) < 2: return x
    rc = f(1) / (TWO_PI * f(cutoff)); dt = f(1) / f(rate); a = rc / (rc + dt)
    y = f(0); p = x[0]
    for i in range(1, len(x)):
        v = x[i]; y = a * (y + v - p); p = v; x[i] = y
    return x

def smooth(x, rate, cutoff):
    x = x.copy()
    if len(x) < 2: return x
    rc = f(1) / (TWO_PI * f(cutoff)); dt = f(1) / f(rate); a = dt / (rc + dt)
    y = x[0]
    for i in range(1, len(x)):
        y = (f(1) - a) * y + a * x[i]; x[i] = y
    return x

def deess(x, rate, cutoff, db):
    x = x.copy()
    if len(x) < 3: return x
    A = np.power(f(10), f(db) / f(40)); w0 = TWO_PI * f(cutoff) / f(rate)
    alpha = np.sin(w0) / f(1.414); s = f(2) * np.sqrt(A) * alpha; c = np.cos(w0)
    b0 = A * ((A + 1) + (A - 1) * c + s); b1 = f(-2) * A * ((A - 1) + (A + 1) * c)
    b2 = A * ((A + 1) + (A - 1) * c - s); a0 = (A + 1) - (A - 1) * c + s
    a1 = f(2) * ((A - 1) - (A + 1) * c); a2 = (A + 1) - (A - 1) * c - s
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    z1 = f(0); z2 = f(0)
    for i in range(len(x)):
        v = x[i]; y = b0 * v + z1; z1 = b1 * v - a1 * y + z2; z2 = b2 * v - a2 * y; x[i] = y
    return x

folder = sys.argv[1]
x = np.load(folder + "/input.npy").astype(np.float32)
np.save(folder + "/rumble.npy", rumble(x, 24000, 80))
np.save(folder + "/smooth.npy", smooth(x, 24000, 10000))
np.save(folder + "/deess.npy", deess(x, 24000, 6000, -6))
np.save(folder + "/chain.npy", smooth(deess(rumble(x, 24000, 80), 24000, 6000, -4.5), 24000, 10000))
)";

// The generator has a fixed seed, so equal counts give equal signals within a run and a failure
// can be repeated. The sine advances 0.05 radians per sample, about 191 Hz at a rate of 24000, and
// the constant 0.2 gives the rumble filter an offset to remove.
std::vector<float> noisySpeechLike(std::size_t count) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.2f + noise(random);
    }
    return samples;
}

TEST(AudioPostProcessor, FiltersFollowTheirEquationsSampleBySample) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "numpy is not installed for the reference";
    vd::test::TempDir dir;
    const auto input = noisySpeechLike(2400);
    // The script takes the folder as its one argument, reads input.npy there and saves its four
    // results beside it. The input must therefore be written before the run, and the run must end
    // before expectClose reads a result.
    vd::test::writeNpy(dir / "input.npy", input, {static_cast<std::int64_t>(input.size())});
    vd::test::runPythonSource(kReference, {dir.path().string()});

    // The name is both the file stem and the failure label, so it must match a name the script
    // saves under.
    const auto expectClose = [&](const std::string& name, const std::vector<float>& ours) {
        const auto reference = vd::test::readNpy(dir / (name + ".npy")).floats();
        EXPECT_LE(vd::test::maxAbsDifference(ours, reference), 1e-5) << name;
    };
    auto rumble = input;
    post::removeRumble(rumble, 24000, 80);
    expectClose("rumble", rumble);
    auto smooth = input;
    post::smoothHighFrequencies(smooth, 24000, 10000);
    expectClose("smooth", smooth);
    auto deess = input;
    post::deEss(deess, 24000, 6000, -6);
    expectClose("deess", deess);
    // The chain call takes no cutoffs. The reference fixes them at 80 for rumble, 6000 for the
    // shelf and 10000 for smoothing, so changing one inside the chain shows up here.
    auto chain = input;
    post::applyTtsPostProcessing(chain, 24000, -4.5f, true);
    expectClose("chain", chain);
}

TEST(AudioPostProcessor, LongInputsFilterAsTheyWouldSampleBySample) {
    // Long enough to run in lanes; the reference runs sample by sample.
    const auto input = noisySpeechLike(300001);
    const float twoPi = 6.2831855f;
    auto rumbleReference = input;
    {
        // With a cutoff of 80 at 24000, rc is about 0.001989 and one sample lasts about 0.0000417,
        // so a comes to about 0.9795.
        const float rc = 1.0f / (twoPi * 80.0f), a = rc / (rc + 1.0f / 24000.0f);
        // The previous input starts as the first sample and the loop starts at 1, so sample 0
        // passes through untouched. The exact check on rumble[0] below relies on this.
        float y = 0, p = rumbleReference[0];
        for (std::size_t i = 1; i < rumbleReference.size(); ++i) {
            const float v = rumbleReference[i];
            y = a * (y + v - p);
            p = v;
            rumbleReference[i] = y;
        }
    }
    auto rumble = input;
    post::removeRumble(rumble, 24000, 80);
    EXPECT_LE(vd::test::maxAbsDifference(rumble, rumbleReference), 1e-5);
    EXPECT_EQ(rumble[0], input[0]);

    // Takes its vector by value, so the caller's signal stays as it was and can still feed the
    // filter under test.
    const auto shelved = [&](std::vector<float> x) {
        // For -6 dB, A is 10^(-0.15), about 0.708, and the shelf's gain at the top of the spectrum
        // is A squared, about 0.501. At 6000 of 24000, w0 is a quarter turn, so c is nearly zero.
        const float A = std::pow(10.0f, -6.0f / 40.0f), w0 = twoPi * 6000.0f / 24000.0f;
        const float alpha = std::sin(w0) / 1.414f, s = 2.0f * std::sqrt(A) * alpha, c = std::cos(w0);
        const float a0 = (A + 1) - (A - 1) * c + s;
        const float b0 = A * ((A + 1) + (A - 1) * c + s) / a0, b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
        const float b2 = A * ((A + 1) + (A - 1) * c - s) / a0, a1 = 2 * ((A - 1) - (A + 1) * c) / a0;
        const float a2 = ((A + 1) - (A - 1) * c - s) / a0;
        float z1 = 0, z2 = 0;
        for (auto& v : x) {
            const float in = v, y = b0 * in + z1;
            // z1 needs the z2 of the previous sample, so it must be updated before z2 is
            // overwritten.
            z1 = b1 * in - a1 * y + z2;
            z2 = b2 * in - a2 * y;
            v = y;
        }
        return x;
    };
    // The shelf over a signal with loud clicks, so every lane's true
    // incoming state matters; and both filters in one pass.
    auto shelfInput = rumbleReference;
    // With 300001 samples the clicks fall at 0, 37500 and so on up to 300000, which is the very
    // last sample, so both ends of the signal are covered too.
    for (std::size_t i = 0; i < shelfInput.size(); i += 37500) shelfInput[i] += 5.0f;
    auto shelf = shelfInput;
    post::deEss(shelf, 24000, 6000, -6);
    EXPECT_LE(vd::test::maxAbsDifference(shelf, shelved(shelfInput)), 1e-5);
    auto clicks = input;
    for (std::size_t i = 0; i < clicks.size(); i += 37500) clicks[i] += 5.0f;
    auto chain = clicks;
    post::applyTtsPostProcessing(chain, 24000, -6, false);
    auto separately = clicks;
    // removeRumble was compared with its own reference above, so it can supply the first stage
    // here. Only the shelf stage needs the reference loop.
    post::removeRumble(separately, 24000, 80);
    EXPECT_LE(vd::test::maxAbsDifference(chain, shelved(separately)), 1e-5);
}

TEST(AudioPostProcessor, ChainAppliesOnlyWhatIsAskedFor) {
    const auto input = noisySpeechLike(480);
    auto rumbleOnly = input;
    post::removeRumble(rumbleOnly, 24000, 80);
    // Only a negative amount turns the de-esser on: zero, a positive amount and NaN all have to
    // leave exactly the rumble filter's output.
    for (const float amount : {0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto chained = input;
        post::applyTtsPostProcessing(chained, 24000, amount, false);
        EXPECT_EQ(chained, rumbleOnly) << amount;
    }
    auto smoothed = rumbleOnly;
    post::smoothHighFrequencies(smoothed, 24000, 10000);
    auto chained = input;
    post::applyTtsPostProcessing(chained, 24000, 0, true);
    EXPECT_EQ(chained, smoothed);
}

TEST(AudioPostProcessor, ShortInputsAndConstantSignals) {
    std::vector<float> one{0.5f};
    post::applyTtsPostProcessing(one, 24000, -6, true);
    EXPECT_EQ(one, std::vector<float>{0.5f});
    // Two samples separate the filters' minimum lengths. The shelf needs three and leaves them
    // alone, while the rumble filter needs two and turns -0.25 into 0.9795 * (-0.25 - 0.5), about
    // -0.735.
    std::vector<float> two{0.5f, -0.25f};
    post::deEss(two, 24000, 6000, -6);
    EXPECT_EQ(two, (std::vector<float>{0.5f, -0.25f}));
    post::removeRumble(two, 24000, 80);
    EXPECT_NE(two, (std::vector<float>{0.5f, -0.25f}));
    // Each step of a constant signal adds a difference of exactly zero to a state that starts at
    // zero, so the output after the first sample can be compared with 0 without a tolerance.
    std::vector<float> constant(100, 0.7f);
    post::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant[0], 0.7f);
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f) << i;
}

TEST(AudioPostProcessor, UnusableRatesAndCutoffsLeaveTheSamples) {
    const auto input = noisySpeechLike(64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {0.0f, -24000.0f, nan, inf}) {
        // One vector goes through all seven calls without being reset, so a change made by any of
        // them still shows in the final comparison.
        auto samples = input;
        post::removeRumble(samples, bad, 80);
        post::removeRumble(samples, 24000, bad);
        post::smoothHighFrequencies(samples, bad, 10000);
        post::smoothHighFrequencies(samples, 24000, bad);
        post::deEss(samples, bad, 6000, -6);
        post::deEss(samples, 24000, bad, -6);
        // The finite entries, 0 and -24000, are unusable as rates but not as gains, so NaN takes
        // their place here. The amounts tried are thus NaN and infinity.
        post::deEss(samples, 24000, 6000, std::isfinite(bad) ? nan : bad);
        EXPECT_EQ(samples, input) << bad;
    }
}

}  // namespace
