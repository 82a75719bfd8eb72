/*
 * Drives the sheet's playback through an injected opener, so no real file or decoder is involved.
 * The opener hands over a fake player with a length of 90 s, or nothing when the file cannot be
 * played, and the test moves that player's position and tick by hand.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Playback/ScreenRecordingPlayback.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;

// The sheet's own player: it plays when shown, pauses when closed, starts
// again from the top at the end, and says so when the file cannot play.
TEST(ScreenRecordingPlaybackTest, PlaysOnItsOwn) {
    testing::FakePlayer* player = nullptr;
    int opens = 0;
    ScreenRecordingPlayback playback("/rec/screen.mov", [&](const std::filesystem::path& file) {
        ++opens;
        EXPECT_EQ(file, std::filesystem::path("/rec/screen.mov"));
        auto made = std::make_unique<testing::FakePlayer>();
        // Ownership moves into the playback below; this raw pointer stays usable because closing
        // only pauses the player and keeps it.
        player = made.get();
        return std::optional<ScreenRecordingPlayback::Opened>({std::move(made), 90});
    });
    playback.show();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->running);
    EXPECT_TRUE(playback.playing());

    playback.seekToFraction(0.5);
    EXPECT_DOUBLE_EQ(player->position, 45);
    EXPECT_EQ(playback.timeText(), u"0:45 / 1:30"_s);
    playback.close();
    EXPECT_FALSE(player->running);
    EXPECT_FALSE(playback.playing());

    player->position = 90;
    // At the end, 90 of 90 s, a toggle has to rewind before playing, or there would be nothing
    // left to play.
    playback.toggle();
    EXPECT_DOUBLE_EQ(player->position, 0);
    EXPECT_TRUE(player->running);

    // A position just short of the length counts as the end once a tick reports it.
    player->position = 89.99;
    player->tick();
    EXPECT_FALSE(playback.playing());
    EXPECT_EQ(opens, 1);
}

TEST(ScreenRecordingPlaybackTest, AFileThatWillNotPlay) {
    ScreenRecordingPlayback playback(
        "/rec/gone.mov", [](const std::filesystem::path&) { return std::optional<ScreenRecordingPlayback::Opened>(); });
    playback.show();
    EXPECT_FALSE(playback.playing());
    EXPECT_EQ(playback.error(), u"Couldn't play this screen recording."_s);
    playback.toggle();  // nothing to play
    EXPECT_FALSE(playback.playing());
}

}  // namespace
}  // namespace vd::app::workspace
