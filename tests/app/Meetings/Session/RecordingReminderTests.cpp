/*
 * Drives the reminder with a hand-moved clock instead of real waiting. The reminder reads settings
 * and time through lambdas over the fixture's fields, so a test changes those fields, calls
 * check() through after(), and then looks at the counted reminders and the collected stop reasons.
 */
#include <gtest/gtest.h>

#include "app/Meetings/Session/MeetingRecordingReminder.hpp"

namespace vd::app {
namespace {

using namespace std::chrono_literals;
using Reason = RecordingReminder::AutoStopReason;

struct ReminderTest : ::testing::Test {
    ReminderTest() {
        // The constructor body runs once all members exist, so the handlers can use the counters
        // declared after the reminder.
        reminder.setHandlers([this] { ++reminders; }, [this](const Reason& r) { stops.push_back(r); });
    }
    // Moves the clock by STEP and checks, as the timer would.
    void after(std::chrono::seconds step) {
        now += step;
        reminder.check();
    }

    Settings settings;
    MeetingRecordingReminder::Clock::time_point now{std::chrono::hours(1000)};
    MeetingRecordingReminder reminder{{[this] { return settings; }, [this] { return now; }}};
    int reminders = 0;
    std::vector<Reason> stops;
};

TEST_F(ReminderTest, DefaultsRemindOnceAfterTenSilentMinutesAndStopAtFourHours) {
    reminder.recordingStarted();
    after(9min + 59s);
    EXPECT_EQ(reminders, 0);
    after(1s);
    EXPECT_EQ(reminders, 1);
    after(30min);
    EXPECT_EQ(reminders, 1);  // once per silence
    reminder.speechHeard();
    after(10min);
    EXPECT_EQ(reminders, 2);
    EXPECT_TRUE(stops.empty());

    // The steps so far add up to 50 minutes, so this lands at 3:59:59, one second short of the
    // cap. Speech is reported before the check so that silence adds no reminder.
    now += 4h - 50min - 1s;
    reminder.speechHeard();
    reminder.check();
    EXPECT_TRUE(stops.empty());
    after(1s);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].kind, Reason::Kind::durationCap);
    EXPECT_EQ(stops[0].hours, 4);
    EXPECT_FALSE(reminder.watching());
    after(5h);
    EXPECT_EQ(stops.size(), 1u);
}

TEST_F(ReminderTest, MinutesBelowOneActAsOneAndOneCheckMayRemindAndStop) {
    settings.autoStopOnSilence = true;
    // Zero and -3 both act as one minute: nothing happens at 59 seconds, and at 60 the same check
    // reminds and stops.
    settings.silenceReminderMinutes = 0;
    settings.silenceAutoStopMinutes = -3;
    // Turns the cap off, leaving silence as the only possible reason to stop.
    settings.maxRecordingHours = 0;
    reminder.recordingStarted();
    after(59s);
    EXPECT_EQ(reminders, 0);
    after(1s);
    EXPECT_EQ(reminders, 1);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].kind, Reason::Kind::silence);
}

TEST_F(ReminderTest, WithBothSilenceOptionsOffOnlyTheCapStopsAndZeroHoursMeansNoCap) {
    settings.recordingSilenceReminder = false;
    settings.maxRecordingHours = 1;
    reminder.recordingStarted();
    after(59min);
    after(1min);
    EXPECT_EQ(reminders, 0);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].hours, 1);

    settings.maxRecordingHours = 0;  // read at each check
    reminder.recordingStarted();
    after(30h);
    EXPECT_EQ(stops.size(), 1u);
}

TEST_F(ReminderTest, APauseIsNeitherSilenceNorRecordingTimeAndResumeRestartsTheClocks) {
    settings.autoStopOnSilence = true;
    settings.maxRecordingHours = 1;
    reminder.recordingStarted();
    after(15min);
    EXPECT_EQ(reminders, 1);
    reminder.setPaused(true);
    // Five paused hours go well past the one-hour cap and the silence limits, yet nothing fires.
    for (int i = 0; i < 10; ++i) after(30min);
    EXPECT_TRUE(stops.empty());
    reminder.recordingStarted();  // resume
    // Silence counts from the resume: 9 minutes add nothing and the tenth brings the second
    // reminder, although 15 silent minutes came before the pause.
    after(9min);
    EXPECT_EQ(reminders, 1);
    after(1min);
    EXPECT_EQ(reminders, 2);

    reminder.recordingStopped();
    after(10h);
    EXPECT_TRUE(stops.empty());
}

}  // namespace
}  // namespace vd::app
