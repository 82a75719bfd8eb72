/*
 * Checks a filter that turns 48 kHz into 16 kHz: how many outputs come and when, how it starts up,
 * and which tones survive. Each check builds a fresh one, because process() carries history and
 * phase between calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/Meetings/Capture/Decimator.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"

using vd::app::Decimator;

namespace {
Decimator capture() { return Decimator(3, 48000, 7000, 127); }
}  // namespace

TEST(Decimator, TheOutputDoesNotDependOnHowTheInputIsSplit) {
    std::vector<float> input(2048);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * static_cast<float>(i * i % 977));
    auto whole = capture();
    const auto once = whole.process(input);
    EXPECT_EQ(once.size(), 683u);
    // The next output, at input 2049, spans 127 inputs from 1923 on; 1923 to 2047 are already in,
    // hence 125.
    EXPECT_EQ(whole.pendingCount(), 125u);

    auto split = capture();
    std::vector<float> pieces;
    std::size_t at = 0;
    // The first two pieces are shorter than the 127 taps, so outputs must draw on earlier calls.
    for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{1947}}) {
        const auto out = split.process(input.data() + at, size);
        pieces.insert(pieces.end(), out.begin(), out.end());
        at += size;
    }
    ASSERT_EQ(pieces.size(), once.size());
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_FLOAT_EQ(pieces[i], once[i]) << i;
}

TEST(Decimator, TheFirstSampleAlreadyYieldsAnOutputAndAConstantPassesUnchanged) {
    auto d = capture();
    EXPECT_EQ(d.process(std::vector<float>{1.0f}).size(), 1u);
    EXPECT_EQ(d.process(std::vector<float>{1.0f}).size(), 0u);
    EXPECT_EQ(d.process(std::vector<float>{1.0f}).size(), 0u);
    EXPECT_EQ(d.process(std::vector<float>{1.0f}).size(), 1u);
    EXPECT_TRUE(d.process(std::vector<float>{}).empty());

    auto c = capture();
    const auto out = c.process(std::vector<float>(600, 1.0f));
    EXPECT_LT(out.front(), 0.001f);
    // Output 42 sits at input 126, the first with all 127 taps on real samples.
    for (std::size_t i = 42; i < out.size(); ++i) EXPECT_NEAR(out[i], 1.0f, 1e-5f) << i;
    // The middle tap is about 2 × 7000 / 48000.
    EXPECT_NEAR(c.taps()[63], 0.29167f, 1e-4f);
}

TEST(Decimator, PassesTheSpeechBandAndStopsWhatWouldFoldBack) {
    struct Case {
        double hertz;
        double minDb;
        double maxDb;
    };
    // 9 kHz would fold back onto 7 kHz at the new rate.
    for (const Case& c :
         {Case{1000, -0.05, 0.05}, Case{6000, -0.1, 0.1}, Case{7500, -25, -19}, Case{9000, -200, -75}}) {
        auto d = capture();
        const auto out = d.process(vd::test::tone(c.hertz, 1.0, 0.5f, 48000));
        // Starting at output 200 leaves out the start-up ramp; 1e-12 keeps the logarithm finite
        // for silence.
        const double gain = 20 * std::log10(vd::test::rmsOf(out, 200) / (0.5 / std::sqrt(2.0)) + 1e-12);
        EXPECT_GE(gain, c.minDb) << c.hertz << " Hz";
        EXPECT_LE(gain, c.maxDb) << c.hertz << " Hz";
        if (c.hertz == 1000) {
            EXPECT_NEAR(vd::test::frequencyOf(std::vector<float>(out.begin() + 200, out.end()), 16000), 1000, 5);
        }
    }
}
