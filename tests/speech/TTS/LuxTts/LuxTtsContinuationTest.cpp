/*
 * Checks the helpers that split long text into spans, count the pauses it allows, find pauses in
 * audio and crossfade the pieces together. Each test calls LuxTtsContinuation functions directly
 * on small inputs whose results can be worked out by hand; it needs no model and shares no state
 * with the others.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "speech/TTS/LuxTts/LuxTtsContinuation.hpp"

namespace vd::speech {
namespace {

namespace LC = LuxTtsContinuation;

// 48 kHz: a 300 Hz tone over each [start, end) second range, silence elsewhere.
std::vector<float> tones(const std::vector<std::pair<double, double>>& ranges, double seconds) {
    // Every range must end by seconds, because the writes below are not bounds-checked.
    std::vector<float> out(static_cast<std::size_t>(seconds * 48000), 0.0f);
    for (const auto& [start, end] : ranges) {
        for (auto i = static_cast<std::size_t>(start * 48000); i < static_cast<std::size_t>(end * 48000); ++i) {
            out[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(i) / 48000));
        }
    }
    return out;
}

TEST(LuxTtsContinuationTest, SizesSpansToTheModelShapesAndThePromptRate) {
    EXPECT_EQ(LC::maxSpanTokens(200, 40, 1), 93);
    // 250 + 5 = 255, the most tokens that fit beside the model's pad slot; at 300 none are left,
    // yet the result stays at 1.
    EXPECT_EQ(LC::maxSpanTokens(200, 250, 1), 5);
    EXPECT_EQ(LC::maxSpanTokens(200, 300, 1), 1);
    EXPECT_EQ(LC::maxSpanTokens(10, 10, 1), 102);
    EXPECT_EQ(LC::maxSpanTokens(0, 0, 1), 102);  // nothing to scale by
}

TEST(LuxTtsContinuationTest, CutsBalancedChunksAtBoundariesNearTheIdealEnd) {
    std::vector<int> ten(10);
    std::iota(ten.begin(), ten.end(), 100);
    // Three chunks are needed; the cuts at 3 and 7 are the whole numbers nearest to 3.33 and 6.67.
    const auto plain = LC::chunks(ten, 4, {});
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].size(), 3u);
    EXPECT_EQ(plain[1].size(), 4u);
    EXPECT_EQ(plain[2].size(), 3u);

    std::vector<int> hundred(100, 1);
    hundred[44] = 7;
    // The ideal end is 50. The boundary id at index 44 stays with the chunk it closes, so the cut
    // is at 45.
    const auto cut = LC::chunks(hundred, 60, {7});
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].size(), 45u);
    EXPECT_EQ(cut[1].size(), 55u);
    // Too far from the ideal end (radius 15): the balanced cut stands.
    hundred[44] = 1;
    hundred[30] = 7;
    EXPECT_EQ(LC::chunks(hundred, 60, {7})[0].size(), 50u);

    EXPECT_TRUE(LC::chunks({}, 4, {}).empty());
    // Every chunk within the bound, nothing lost, for many sizes.
    for (int n = 1; n < 300; n += 7) {
        std::vector<int> ids(static_cast<std::size_t>(n));
        std::iota(ids.begin(), ids.end(), 0);
        std::size_t total = 0;
        for (const auto& chunk : LC::chunks(ids, 13, {3, 20, 50})) {
            EXPECT_GE(chunk.size(), 1u);
            EXPECT_LE(chunk.size(), 13u);
            total += chunk.size();
        }
        EXPECT_EQ(total, static_cast<std::size_t>(n));
    }
}

TEST(LuxTtsContinuationTest, CountsThePausesATextAllows) {
    // a , space b .  (ids 1 2 0 3 4; pause ids 2 and 4, boundaries add the space 0)
    EXPECT_EQ(LC::expectedPauseCount({1, 2, 0, 3, 4}, {2, 4}, {0, 2, 4}), 1);
    // A final pause mark has no speech after it, so it is not counted.
    EXPECT_EQ(LC::expectedPauseCount({1, 0, 4}, {2, 4}, {0, 2, 4}), 0);
    EXPECT_EQ(LC::expectedPauseCount({0, 4}, {2, 4}, {0, 2, 4}), 0);
    // Trailing boundary ids are skipped backwards until a pause id or another id decides: 0, 0,
    // then 4.
    EXPECT_TRUE(LC::endsWithPausePunctuation({1, 4, 0, 0}, {4}, {0, 4}));
    EXPECT_FALSE(LC::endsWithPausePunctuation({1, 0}, {4}, {0, 4}));
    EXPECT_FALSE(LC::endsWithPausePunctuation({0, 0}, {4}, {0, 4}));
    EXPECT_FALSE(LC::endsWithPausePunctuation({}, {4}, {0, 4}));

    // Character index over character count: the first dot is at 4 of 10, and three dots make one
    // pause.
    EXPECT_EQ(LC::textPausePositions("wait... no"), std::vector<double>{0.4});
    EXPECT_EQ(LC::textPausePositions("\u2026"), std::vector<double>{0.0});
    // The accented letter counts as one of eight characters, not as its two UTF-8 bytes, so the
    // quote is at 7/8.
    EXPECT_EQ(LC::textPausePositions("a (b) \u00E9\""), (std::vector<double>{0.25, 0.5, 0.875}));
    // A pause on the join at 0.5 belongs to the second span; below, 2.0 lies past the end and goes
    // to the last.
    EXPECT_EQ(LC::spanPauseAllowances({50, 50}, {0.5, 0.99}), (std::vector<int>{0, 2}));
    EXPECT_EQ(LC::spanPauseAllowances({50, 50}, {0.1, 2.0}), (std::vector<int>{1, 1}));
    EXPECT_EQ(LC::spanPauseAllowances({0, 0}, {0.5}), (std::vector<int>{0, 0}));
}

TEST(LuxTtsContinuationTest, FitsPromptsToWholeFrames) {
    std::vector<float> samples(1000, 1.0f);
    // A frame is 256 samples, so 280 zeros are added.
    LC::fitPromptLength(samples, 5);
    EXPECT_EQ(samples.size(), 1280u);
    EXPECT_EQ(samples[999], 1.0f);
    EXPECT_EQ(samples[1000], 0.0f);
    LC::fitPromptLength(samples, 2);
    EXPECT_EQ(samples.size(), 512u);
    LC::fitPromptLength(samples, -3);
    EXPECT_TRUE(samples.empty());
}

TEST(LuxTtsContinuationTest, FindsSpeechRunsAndCountsOnlyLongGapsAsPauses) {
    const auto shortGap = LC::speechRuns(tones({{0, 1}, {1.05, 2}}, 2), 48000);
    EXPECT_EQ(shortGap.windowSize, 480);
    EXPECT_EQ(shortGap.runs.size(), 2u);
    // The 50 ms gap splits the runs but is too short for a pause; the 80 ms gap below counts.
    EXPECT_EQ(LC::innerPauseCount(shortGap, 48000), 0);
    const auto longGap = LC::speechRuns(tones({{0, 1}, {1.08, 2}}, 2), 48000);
    EXPECT_EQ(LC::innerPauseCount(longGap, 48000), 1);
    // Silence before the first run and after the last is no pause.
    EXPECT_EQ(LC::innerPauseCount(LC::speechRuns(tones({{0.5, 1}}, 2), 48000), 48000), 0);
    // 40 ms of sound is no run; 50 ms is.
    EXPECT_TRUE(LC::speechRuns(tones({{0.5, 0.54}}, 1), 48000).runs.empty());
    EXPECT_EQ(LC::speechRuns(tones({{0.5, 0.55}}, 1), 48000).runs.size(), 1u);
    // A sound 50 dB below the peak counts as silence.
    auto quiet = tones({{0, 0.5}, {0.6, 1}}, 1);
    for (std::size_t i = 24000; i < 28800; ++i) quiet[i] = 0.5f * std::pow(10.0f, -50.0f / 20.0f);
    EXPECT_EQ(LC::innerPauseCount(LC::speechRuns(quiet, 48000), 48000), 1);

    EXPECT_TRUE(LC::speechRuns({}, 48000).runs.empty());
    EXPECT_TRUE(LC::speechRuns(std::vector<float>(100, 0.0f), 48000).runs.empty());
    EXPECT_TRUE(LC::speechRuns(std::vector<float>(4800, 0.0f), 48000).runs.empty());
    EXPECT_TRUE(LC::speechRuns(std::vector<float>(4800, 0.5f), 0).runs.empty());
}

TEST(LuxTtsContinuationTest, CrossfadesTheOverlapAndAppendsTheRest) {
    std::vector<float> out(100, 1.0f);
    // The overlap shrinks from 1440 to the 100 samples out holds. The new signal's weight at i is
    // i / 99, so the first sample stays old and the last is wholly new.
    LC::appendWithCrossfade(std::vector<float>(2000, 0.0f), out, 1440);
    EXPECT_EQ(out.size(), 2000u);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[99], 0.0f);
    EXPECT_NEAR(out[50], 1.0f - 50.0f / 99.0f, 1e-6);

    std::vector<float> one{2.0f};
    // One overlapping sample would make that weight 0 / 0, so the two are averaged: (2 + 4) / 2 =
    // 3.
    LC::appendWithCrossfade(std::vector<float>{4.0f, 5.0f}, one, 1440);
    EXPECT_EQ(one, (std::vector<float>{3.0f, 5.0f}));
    std::vector<float> none{1.0f};
    LC::appendWithCrossfade(std::vector<float>{2.0f}, none, 0);
    EXPECT_EQ(none, (std::vector<float>{1.0f, 2.0f}));
    std::vector<float> empty;
    LC::appendWithCrossfade(std::vector<float>{2.0f, 3.0f}, empty, 1440);
    EXPECT_EQ(empty, (std::vector<float>{2.0f, 3.0f}));
    LC::appendWithCrossfade({}, empty, 1440);
    EXPECT_EQ(empty.size(), 2u);
}

}  // namespace
}  // namespace vd::speech
