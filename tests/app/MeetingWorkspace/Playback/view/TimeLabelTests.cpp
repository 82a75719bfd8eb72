/*
 * Checks that the time label shows elapsed and total time of the kept range, first with nothing
 * loaded, then after a load and after a single clock tick.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

// The label redraws from the controller's state and from clock ticks alone.
TEST(PlaybackTimeLabelTest, FollowsLoadsAndTicks) {
    testing::FakePlayback playback;
    playback.duration = 300;
    PlaybackController& controller = *playback.controller;
    PlaybackTimeLabel label(controller);
    EXPECT_EQ(label.plainText(), "0:00 / 0:00");

    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.trim = RecordingTrim{60, 180};
    controller.load(meeting);
    // Loading finishes through the event loop, so the test has to let it run before reading the
    // label.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.available(); }, 5000));
    EXPECT_TRUE(label.text().contains("2:00"));
    EXPECT_TRUE(label.text().contains("0:00"));

    // The player counts from the recording's start: 125 - 60 = 65 seconds, shown as 1:05.
    playback.player->position = 125;
    controller.refresh();  // one tick: only the clock changes
    EXPECT_EQ(label.plainText(), "1:05 / 2:00");
    EXPECT_TRUE(label.text().contains("1:05"));
}

}  // namespace
}  // namespace vd::app::workspace
