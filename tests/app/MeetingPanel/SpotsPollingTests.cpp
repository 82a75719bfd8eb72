/*
 * Drives the polling rules with made-up times and character counts, so no clock or service takes
 * part. beginRequest decides whether a tick may ask, and replied or failed must close that request
 * before another can begin.
 */
#include <gtest/gtest.h>

#include "app/MeetingPanel/SpotsPolling.hpp"

namespace vd::app::panel {
namespace {

using namespace std::chrono_literals;
using Clock = SpotsPolling::Clock;

TEST(SpotsPollingTest, FailuresBackOffToOnceAMinuteAndASuccessStartsAgain) {
    SpotsPolling polling;
    polling.newRecording();
    polling.started();
    const Clock::time_point start{std::chrono::hours(1)};
    std::vector<double> gaps;
    std::optional<Clock::time_point> last;
    auto now = start;
    // The ticks come every 2.5 s; nothing new is said, yet a failed poll
    // leaves the service unsettled, so each allowed tick asks again.
    for (int tick = 0; tick < 200 && gaps.size() < 7; ++tick, now += SpotsPolling::kInterval) {
        if (!polling.beginRequest(now, 42)) continue;
        if (last) gaps.push_back(std::chrono::duration<double>(now - *last).count());
        last = now;
        polling.failed(now);
    }
    // The delay doubles from 5 s, and 80 is capped at 60.
    EXPECT_EQ(gaps, (std::vector<double>{5, 10, 20, 40, 60, 60, 60}));

    // Lifts the last delay so that a request is allowed at once.
    polling.backoffUntil.reset();
    ASSERT_TRUE(polling.beginRequest(now, 42));
    polling.replied(true);
    EXPECT_EQ(polling.consecutiveFailures, 0);
    ASSERT_TRUE(polling.beginRequest(now, 50));
    polling.failed(now);
    EXPECT_EQ(*polling.backoffUntil - now, 5s);
    EXPECT_EQ(SpotsPolling::backoffDelay(15), 60s);
    EXPECT_EQ(SpotsPolling::backoffDelay(40), 60s);
}

TEST(SpotsPollingTest, AsksOnlyAboutNewSpeechOrAnUnsettledServiceAndOneAtATime) {
    SpotsPolling polling;
    polling.newRecording();
    const Clock::time_point now{std::chrono::hours(1)};
    EXPECT_TRUE(polling.beginRequest(now, 0));  // the first tick always asks
    // Refused despite new speech, as the first request is still open.
    EXPECT_FALSE(polling.beginRequest(now, 10));
    polling.replied(true);
    EXPECT_FALSE(polling.beginRequest(now, 0));
    EXPECT_TRUE(polling.beginRequest(now, 10));
    // An unsettled reply lets the same count of 10 ask again.
    polling.replied(false);
    EXPECT_TRUE(polling.beginRequest(now, 10));
}

TEST(SpotsPollingTest, TheTailIsTheLastTwoThousandCharactersOfTheRunsJoinedByLines) {
    TranscriptBlock a;
    a.text = "héllo";
    TranscriptBlock b;
    b.text = std::string(2100, 'x');
    EXPECT_EQ(SpotsPolling::spokenTail({a}), (SpotsPolling::SpokenTail{"héllo", 5}));
    const auto tail = SpotsPolling::spokenTail({a, b});
    // The total covers everything spoken, with "é" as one character and one for the line break,
    // while the tail stops at 2000.
    EXPECT_EQ(tail.spokenChars, 5 + 1 + 2100);
    EXPECT_EQ(tail.tail, std::string(2000, 'x'));
    EXPECT_EQ(SpotsPolling::spokenTail({a, a}).tail, "héllo\nhéllo");
}

}  // namespace
}  // namespace vd::app::panel
