#include <gtest/gtest.h>

#include <QTest>

#include <limits>

#include "app/MeetingWorkspace/Trim/TrimPreviewPlayer.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

using testing::FakePlayer;

// A preview over a fake player of a 60-s recording, the range 10 … 20 s.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlaybackAudioTrack track;
        track.length = mediaTicks(60);
        composition.audioTracks.push_back(track);
    }
    void load(double start = 10, double end = 20) {
        preview.load(composition, start, end);
        settle();
    }
    // Lets pending seek completions land.
    static void settle() { QTest::qWait(5); }

    FakePlayer* player = nullptr;
    std::optional<std::string> failure;
    PlaybackComposition composition;
    TrimPreviewPlayer preview{[this](const PlaybackComposition&) {
        auto made = std::make_unique<FakePlayer>();
        made->failed = failure;
        player = made.get();
        return made;
    }};
};

TEST_F(PreviewTest, SeeksStayInsideTheSelection) {
    load();
    EXPECT_TRUE(preview.loaded());
    EXPECT_DOUBLE_EQ(player->position, 10);
    const struct {
        double asked, at;
    } cases[] = {{15, 15}, {2, 10}, {25, 20}, {std::numeric_limits<double>::quiet_NaN(), 10}};
    for (const auto& c : cases) {
        preview.seek(c.asked);
        settle();
        EXPECT_DOUBLE_EQ(preview.position(), c.at) << c.asked;
        EXPECT_DOUBLE_EQ(player->position, c.at) << c.asked;
        EXPECT_FALSE(preview.seeking());
    }
    // A reversed range puts every seek on its end.
    preview.setRange(30, 25);
    preview.seek(27);
    EXPECT_DOUBLE_EQ(preview.position(), 25);
}

TEST_F(PreviewTest, OnlyTheLatestSeekResumesPlay) {
    load();
    preview.toggle();
    EXPECT_TRUE(player->running);
    preview.seek(12);
    preview.seek(14);
    // Both seeks paused the player; nothing resumes before they land.
    EXPECT_FALSE(player->running);
    EXPECT_TRUE(preview.playing());
    EXPECT_TRUE(preview.seeking());
    settle();
    EXPECT_TRUE(player->running);
    EXPECT_DOUBLE_EQ(player->position, 14);
    EXPECT_FALSE(preview.seeking());
}

TEST_F(PreviewTest, PlayStopsAtTheRangeEndAndStartsOverFromThere) {
    load();
    preview.toggle();
    player->position = 15;
    QTest::qWait(TrimPreviewPlayer::kTickMs * 3);
    EXPECT_DOUBLE_EQ(preview.position(), 15);
    player->position = 20.2;
    QTest::qWait(TrimPreviewPlayer::kTickMs * 3);
    EXPECT_FALSE(preview.playing());
    EXPECT_FALSE(player->running);
    EXPECT_DOUBLE_EQ(preview.position(), 20);
    // Asked to play at the end, it starts again from the range's start.
    preview.toggle();
    settle();
    EXPECT_TRUE(player->running);
    EXPECT_DOUBLE_EQ(player->position, 10);
}

TEST_F(PreviewTest, PlayingToTheRecordingsEndStops) {
    load(50, 60);
    preview.toggle();
    player->position = 60;  // the player stops there by itself
    player->running = false;
    QTest::qWait(TrimPreviewPlayer::kTickMs * 3);
    EXPECT_FALSE(preview.playing());
    EXPECT_DOUBLE_EQ(preview.position(), 60);
}

TEST_F(PreviewTest, MovingTheRangeMovesThePlayhead) {
    load();
    preview.seek(15);
    preview.toggle();
    settle();
    // The start moved past the playhead: it follows, playing on.
    preview.setRange(17, 20);
    settle();
    EXPECT_DOUBLE_EQ(preview.position(), 17);
    EXPECT_TRUE(preview.playing());
    EXPECT_TRUE(player->running);
    // The end moved in front of it: playback stops on the new end.
    preview.setRange(10, 12);
    settle();
    EXPECT_DOUBLE_EQ(preview.position(), 12);
    EXPECT_FALSE(preview.playing());
    EXPECT_FALSE(player->running);
}

TEST_F(PreviewTest, NothingHappensBeforeLoadingOrAfterClosing) {
    preview.toggle();
    EXPECT_FALSE(preview.playing());
    // Without a player a seek only moves the playhead, and stays pending.
    preview.seek(4);
    EXPECT_DOUBLE_EQ(preview.position(), 0);
    EXPECT_TRUE(preview.seeking());

    load();
    preview.toggle();
    preview.seek(15);
    preview.close();
    settle();
    EXPECT_FALSE(preview.playing());
    EXPECT_FALSE(preview.loaded());
    EXPECT_FALSE(preview.seeking());
    EXPECT_EQ(preview.player(), nullptr);
    EXPECT_DOUBLE_EQ(preview.position(), 15);
}

TEST_F(PreviewTest, APlayerThatCannotPlayIsReported) {
    for (const auto& [given, shown] :
         {std::pair<std::string, QString>{"", "Couldn't open the preview."}, {"No sound server", "No sound server"}}) {
        failure = given;
        load();
        EXPECT_FALSE(preview.loaded());
        EXPECT_EQ(preview.error(), shown);
        preview.toggle();
        EXPECT_FALSE(preview.playing());
    }
    failure.reset();
    load();
    EXPECT_FALSE(preview.error());
}

}  // namespace
}  // namespace vd::app::workspace
