/*
 * Checks how one loudness level becomes the five bars of a meter and the percentage it announces.
 * The static functions are tested with plain numbers, then a meter object shows that its
 * accessibility value follows setLevel.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioLevelBars.hpp"
#include "tests/app/DesignSystem/Support.hpp"

using namespace vd::app;

TEST(LevelBars, LitBarsAndHeightsFollowTheLevel) {
    struct Case {
        float level;
        std::array<bool, 5> lit;
        std::array<double, 5> heights;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The expected heights fit full heights of 9, 16, 20, 13 and 7 times a factor, never below 4.
    // At level 0 the factor is 0.4: 16 gives 6.4, while 9 gives 3.6 and is raised to 4.
    const Case cases[] = {
        {0.0f, {false, false, false, false, false}, {4, 6.4, 8, 5.2, 4}},
        {0.2f, {true, true, false, false, false}, {4.05, 7.2, 8, 5.2, 4}},
        {1.0f, {true, true, true, true, true}, {9, 16, 20, 13, 7}},
        {0.5f, {true, true, true, true, false}, {7.2, 12.8, 16, 10.4, 4}},
        // a level that is not a number, or infinite, counts as silence
        {nan, {false, false, false, false, false}, {4, 6.4, 8, 5.2, 4}},
        {inf, {false, false, false, false, false}, {4, 6.4, 8, 5.2, 4}},
        {-inf, {false, false, false, false, false}, {4, 6.4, 8, 5.2, 4}},
    };
    for (const Case& c : cases) {
        const auto bars = StudioLevelBars::bars(c.level);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(bars[i].lit, c.lit[i]) << "level " << c.level << " bar " << i;
            EXPECT_NEAR(bars[i].height, c.heights[i], 1e-4) << "level " << c.level << " bar " << i;
        }
    }
}

TEST(LevelBars, AnnouncedPercentTruncatesAndTreatsNonFiniteAsZero) {
    // 0.7f lies just under 0.7. Multiplied by 100 in float it rounds to exactly 70, but a product
    // kept in double would truncate to 69.
    EXPECT_EQ(StudioLevelBars::percent(0.7f), 70);
    EXPECT_EQ(StudioLevelBars::percent(0.456f), 45);
    EXPECT_EQ(StudioLevelBars::percent(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(StudioLevelBars::percent(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(StudioLevelBars::percent(-std::numeric_limits<float>::infinity()), 0);
    // 3e38f times 100 exceeds the range of float, and the bound of 10^18 needs a 64-bit result.
    EXPECT_GT(StudioLevelBars::percent(3e38f), 1000000000000000000LL);  // huge but finite: clamped, no overflow

    StudioLevelBars meter(0.7f, Studio::meterMic, QStringLiteral("Mic"));
    EXPECT_EQ(meter.accessibilityLabel(), QStringLiteral("Mic level"));
    EXPECT_EQ(meter.accessibilityValue(), QStringLiteral("70 percent"));
    meter.setLevel(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(meter.accessibilityValue(), QStringLiteral("0 percent"));
}
