#include <gtest/gtest.h>

#include <QTest>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"

namespace vd::app::workspace {
namespace {

struct StillPlayer : CompositionPlayer {
    double position = 0;
    double currentSeconds() const override { return position; }
    void seek(double seconds) override { position = seconds; }
    void play() override {}
    void pause() override {}
    void setDefaultRate(float) override {}
    void setRate(float) override {}
    std::optional<std::string> failure() const override { return std::nullopt; }
    void setTickHandler(std::function<void()>) override {}
};

// The label redraws from the controller's state and from clock ticks alone.
TEST(PlaybackTimeLabelTest, FollowsLoadsAndTicks) {
    StillPlayer* player = nullptr;
    PlaybackController::Services services;
    services.buildAsset = [](const StoredMeeting&, const std::filesystem::path&, const std::filesystem::path&) {
        MeetingPlaybackAsset::Result result;
        result.duration = 300;
        return result;
    };
    services.makePlayer = [&](const PlaybackComposition&) {
        auto made = std::make_unique<StillPlayer>();
        player = made.get();
        return made;
    };
    services.loadEnvelope = nullptr;
    PlaybackController controller(std::move(services));
    PlaybackTimeLabel label(controller);
    EXPECT_EQ(label.plainText(), "0:00 / 0:00");

    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.trim = RecordingTrim{60, 180};
    controller.load(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.available(); }, 5000));
    EXPECT_TRUE(label.text().contains("2:00"));
    EXPECT_TRUE(label.text().contains("0:00"));

    player->position = 125;
    controller.refresh();  // one tick: only the clock changes
    EXPECT_EQ(label.plainText(), "1:05 / 2:00");
    EXPECT_TRUE(label.text().contains("1:05"));
}

}  // namespace
}  // namespace vd::app::workspace
