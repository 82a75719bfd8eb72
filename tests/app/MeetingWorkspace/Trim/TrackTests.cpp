/*
 * Checks the arithmetic behind the trim bar with plain numbers, without a widget: time to position
 * and back, the limits on both handles, and the text of time stamps. Many rows feed in NaN,
 * infinity or zero and negative durations, which must still give a defined result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"
#include "app/MeetingWorkspace/Trim/TrimTrack.hpp"

namespace vd::app::workspace {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bar is 24 narrower than the width given, but at least 1: 624 gives 600, and 3 gives 1.
TEST(TrimTrack, BarGeometry) {
    EXPECT_DOUBLE_EQ(trimtrack::barWidth(624), 600);
    EXPECT_DOUBLE_EQ(trimtrack::barWidth(24), 1);
    EXPECT_DOUBLE_EQ(trimtrack::barWidth(3), 1);
    EXPECT_DOUBLE_EQ(trimtrack::xOf(30, 600, 60), 300);
    // A duration under 0.1 s is drawn as 0.1 s.
    EXPECT_DOUBLE_EQ(trimtrack::xOf(0.05, 600, 0), 300);
    // With no room every time lies within a point of the bar's left end.
    EXPECT_LE(trimtrack::xOf(60, trimtrack::barWidth(10), 60), 1);
}

// Times are clamped to the recording, so -50 gives 0 and 900 gives 60. A position that isn't
// finite, or a duration of zero or less, gives 0.
TEST(TrimTrack, TimeUnderThePointer) {
    const struct {
        double x, width, duration, time;
    } cases[] = {
        {300, 600, 60, 30}, {-50, 600, 60, 0},  {900, 600, 60, 60}, {300, 600, 0, 0},
        {300, 600, -5, 0},  {kNaN, 600, 60, 0}, {kInf, 600, 60, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(trimtrack::timeAt(c.x, c.width, c.duration), c.time) << c.x << " " << c.duration;
}

TEST(TrimTrack, HandlesKeepTheirDistanceInsideTheRecording) {
    const struct {
        double v, end, start;
    } starts[] = {{50, 40, 39.9}, {-3, 40, 0}, {12.5, 40, 12.5}, {kNaN, 40, 0}, {kInf, 40, 0}, {5, 0.05, 0}};
    for (const auto& c : starts) EXPECT_DOUBLE_EQ(trimtrack::keptStart(c.v, c.end), c.start) << c.v;
    // The end stays 0.1 s after the start, but the duration has the last word: with the start at
    // 59.95 the gap would ask for 60.05, and the result is 60. NaN falls back to the duration.
    const struct {
        double v, start, duration, end;
    } ends[] = {{5, 10, 60, 10.1},   {90, 10, 60, 60}, {30, 10, 60, 30}, {kNaN, 10, 60, 60},
                {70, 59.95, 60, 60}, {3, 0, 0, 0},     {3, 0, -2, -2}};
    for (const auto& c : ends) EXPECT_DOUBLE_EQ(trimtrack::keptEnd(c.v, c.start, c.duration), c.end) << c.v;
    // Stepping the start up from 10 with the end at 10.05 leaves it 0.1 s before the end.
    EXPECT_NEAR(trimtrack::keptStart(11, 10.05), 9.95, 1e-12);
}

// Fractions of a second are dropped, not rounded, and minutes are padded to two digits only once
// there are hours.
TEST(TrimTrack, Stamps) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{59.9, "0:59"}, {61, "1:01"}, {3600, "1:00:00"}, {3725.5, "1:02:05"},
                 {-3, "0:00"},   {kInf, "—"},  {kNaN, "—"},       {600, "10:00"}};
    for (const auto& c : cases) EXPECT_EQ(RecordingTrimModel::stamp(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

}  // namespace
}  // namespace vd::app::workspace
