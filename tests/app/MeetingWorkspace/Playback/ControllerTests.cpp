/*
 * Drives the playback controller through loading, seeking, playing, changing speed and stopping,
 * mostly against a fake player whose position, failure and ticks the tests set by hand. A load
 * finishes later, on the event loop, so tests wait before they look at the player; seeks made
 * earlier are held until then. The last two tests build and read real recordings through the
 * controller's services, to see that playback copes with tracks being compressed or missing on
 * disk.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "tests/app/MeetingWorkspace/Playback/FreshRecording.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

using testing::FakePlayer;

// The id is the same on each call, so loading a second result counts as the same meeting with a
// changed record, not as another meeting.
StoredMeeting meeting(std::optional<RecordingTrim> trim = std::nullopt) {
    StoredMeeting m;
    m.id = "m1";
    m.title = "Standup";
    m.micFile = "mic.wav";
    m.trim = trim;
    return m;
}

class PlaybackControllerTest : public ::testing::Test, protected testing::FakePlayback {
protected:
    PlaybackControllerTest() : FakePlayback(/*withEnvelope=*/true) {}

    // Loading also ends when it fails, hence the separate check that a player is available. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    void loadReady(const StoredMeeting& m) {
        controller->load(m);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->loading(); }, 5000));
        ASSERT_TRUE(controller->available());
    }
};

TEST_F(PlaybackControllerTest, ATrimmedLoadWaitsPausedAtTheTrimStartAndClampsSeeks) {
    duration = 200;
    loadReady(meeting(RecordingTrim{60, 180}));
    EXPECT_EQ(player->position, 60);
    EXPECT_FALSE(player->running);
    EXPECT_EQ(controller->clock().progress(), 0);
    // The duration stays that of the whole audio, 200 s, while progress and labels count within
    // the 120 s trim.
    EXPECT_EQ(controller->durationSeconds(), 200);
    EXPECT_EQ(controller->videoPlayer(), nullptr);
    EXPECT_FALSE(controller->error());
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->envelope().has_value(); }, 5000));

    // Seeks are held inside the trim: 10 becomes 60 and 500 becomes 180. A fraction is taken of
    // the trimmed part, so 0.5 is 60 + 0.5 × 120 = 120.
    controller->seekToSeconds(10, true);
    EXPECT_EQ(player->position, 60);
    EXPECT_TRUE(controller->playing());
    controller->seekToSeconds(500, false);
    EXPECT_EQ(player->position, 180);
    EXPECT_EQ(controller->clock().progress(), 1);
    controller->seekToFraction(0.5);
    EXPECT_EQ(player->position, 120);
    EXPECT_FALSE(player->running);
    controller->seekToFraction(-1);
    EXPECT_EQ(player->position, 60);

    struct Case {
        double at;
        const char* label;
    };
    for (const Case c : {Case{30, "0:00"}, Case{125, "1:05"}, Case{400, "2:00"}}) {
        // The position is set on the player itself, past the clamping of seeks, so the label has
        // to do its own: 30 lies before the trim and reads 0:00, 125 is 65 s in, and 400 stops at
        // the trim's 120 s.
        player->position = c.at;
        EXPECT_EQ(controller->elapsedLabel(), QString::fromLatin1(c.label)) << c.at;
    }
    EXPECT_EQ(controller->totalLabel(), "2:00");
}

TEST_F(PlaybackControllerTest, TheTotalIsTheWholeAudioWithoutATrimAndZeroWhenEmpty) {
    EXPECT_EQ(controller->elapsedLabel() + " / " + controller->totalLabel(), "0:00 / 0:00");
    duration = 4500;
    loadReady(meeting());
    // Minutes run on past the hour: 4500 s is 75:00, not 1:15:00.
    EXPECT_EQ(controller->totalLabel(), "75:00");
}

TEST_F(PlaybackControllerTest, OnlyTheLatestEarlySeekIsAppliedOnceReady) {
    // Not waited for, so both seeks arrive before there is a player. One seek in total shows that
    // the first was replaced, not played out and then overridden.
    controller->load(meeting(RecordingTrim{5, 50}));
    controller->seekToSeconds(30, false);
    controller->seekToSeconds(12, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->available(); }, 5000));
    EXPECT_EQ(player->position, 12);
    EXPECT_EQ(player->seeks, 1);
    EXPECT_TRUE(controller->playing());
}

TEST_F(PlaybackControllerTest, TranscriptTimesAreScaledOnlyWhenTheirClockOvershoots) {
    struct Case {
        double spanMs, expected;
    };
    // The audio here is 100 s long. A 120 s transcript overshoots it, so 30 s is scaled to 30 ×
    // 100 / 120 = 25; a 104 s one is within 5 % and 30 stays 30.
    for (const Case c : {Case{120000, 25}, Case{104000, 30}}) {
        // Without the stop, the second round would load an unchanged meeting, keep its ready
        // player and never test a seek that has to wait.
        controller->stop();
        controller->load(meeting());
        controller->seekToTranscriptMs(30000, c.spanMs, true);  // waits for the audio's length
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->available(); }, 5000));
        EXPECT_DOUBLE_EQ(player->position, c.expected) << c.spanMs;
        // Asked again with the player ready, the same time must land on the same spot as the seek
        // that waited.
        controller->seekToTranscriptMs(30000, c.spanMs, false);
        EXPECT_DOUBLE_EQ(player->position, c.expected) << c.spanMs;
    }
}

TEST_F(PlaybackControllerTest, AnEditedRecordKeepsPlayingAndAChangedTrimReloads) {
    loadReady(meeting());
    controller->seekToSeconds(40, true);
    // Remembered so that the reload can be told from a rebuild: a new title alone must leave this
    // very player running.
    FakePlayer* first = player;
    StoredMeeting renamed = meeting();
    renamed.title = "Retro";
    controller->load(renamed);
    EXPECT_EQ(player, first);
    EXPECT_TRUE(controller->playing());
    EXPECT_EQ(controller->meeting()->title, "Retro");
    EXPECT_EQ(builds, 1);

    // The old position, 40, would fit in the new trim too; landing on 20, paused, shows that a
    // rebuilt player starts over.
    loadReady(meeting(RecordingTrim{20, 90}));
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(player->position, 20);
    EXPECT_FALSE(controller->playing());
    EXPECT_EQ(controller->clock().progress(), 0);
}

// A player that failed is not kept for the meeting: opened again (from a
// search hit, from the library), the meeting gets a new one that plays.
TEST_F(PlaybackControllerTest, AFailedPlayerIsMadeAfreshWhenTheMeetingOpensAgain) {
    loadReady(meeting());
    player->failed = "the sound server went away";
    // The record is unchanged, which would normally keep the player; the failure is what forces a
    // second build.
    controller->load(meeting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->loading(); }, 5000));
    EXPECT_EQ(builds, 2);
    EXPECT_FALSE(player->failed.has_value());
    controller->seekToSeconds(40, true);
    EXPECT_TRUE(controller->playing());
    EXPECT_EQ(player->position, 40);
}

TEST_F(PlaybackControllerTest, ToggleAtTheEndRestartsAndTicksEndPlay) {
    loadReady(meeting(RecordingTrim{10, 50}));
    controller->toggle();
    EXPECT_TRUE(player->running);
    // Just short of the end at 50: the tick treats 0.02 s left as finished and stops. Progress is
    // still worked out from the real position, 39.98 of 40 s, and the next toggle goes back to the
    // trim start.
    player->position = 49.98;
    player->tick();
    EXPECT_FALSE(controller->playing());
    EXPECT_NEAR(controller->clock().progress(), 39.98 / 40, 1e-9);
    controller->toggle();
    EXPECT_EQ(player->position, 10);
    EXPECT_TRUE(controller->playing());

    // A failure is noticed on the next tick, which ends play and sets the error.
    player->failed = "";
    player->tick();
    EXPECT_FALSE(controller->playing());
    EXPECT_EQ(controller->error(), QStringLiteral("Playback stopped unexpectedly."));
}

TEST_F(PlaybackControllerTest, TheRateCyclesAndIsKeptAcrossLoads) {
    std::vector<float> seen;
    for (int i = 0; i < 4; ++i) {
        controller->cycleRate();
        seen.push_back(controller->rate());
    }
    EXPECT_EQ(seen, (std::vector<float>{1.25f, 1.5f, 2.0f, 1.0f}));
    // A fifth step, to 1.25, before any meeting is loaded: the new player must take it over.
    controller->cycleRate();
    loadReady(meeting());
    EXPECT_EQ(player->defaultRate, 1.25f);
    // While paused, a new rate is only stored as the default, since changing the speed must not
    // start playback. Toggling then applies it, and a change during play takes effect at once.
    controller->cycleRate();
    EXPECT_FALSE(player->running);
    EXPECT_EQ(player->defaultRate, 1.5f);
    controller->toggle();
    EXPECT_EQ(player->currentRate, 1.5f);
    controller->cycleRate();
    EXPECT_EQ(player->currentRate, 2.0f);
}

TEST_F(PlaybackControllerTest, FailuresStaleLoadsAndNoticesAreReportedAsTheyShouldBe) {
    buildError = "The meeting audio couldn't be read.";
    controller->load(meeting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->loading(); }, 5000));
    EXPECT_FALSE(controller->available());
    EXPECT_EQ(controller->error(), QStringLiteral("Couldn't open this recording: The meeting audio couldn't be read."));

    // The same record again is tried again.
    buildError.reset();
    clipsUnavailable = true;
    hasVideo = true;
    loadReady(meeting());
    // The failed attempt counts as the first build. Unavailable clips only leave a notice beside a
    // working player, unlike a failed build, which leaves none.
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(controller->videoPlayer(), player);
    EXPECT_EQ(controller->error(),
              QStringLiteral("Some screen clips are unavailable. Meeting audio is still playable."));

    // A stop while building: nothing of that load is published.
    controller->stop();
    // Cleared so that a player made by the abandoned load would show up here. The wait below gives
    // a late result time to arrive.
    player = nullptr;
    controller->load(meeting(RecordingTrim{1, 2}));
    controller->stop();
    QTest::qWait(100);
    EXPECT_EQ(player, nullptr);
    EXPECT_FALSE(controller->available());
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->meeting());
}

// A meeting's page loads its player the moment the meeting is filed, while
// the library compresses its tracks. Wherever the compression lands (as the
// tracks are looked for, before the player opens them, before their
// loudness is read), the player plays the whole meeting, both voices; once
// playing, the record naming the compressed tracks does not stop it; the
// WAV files it read go once it lets them go.
TEST(PlaybackOfAFreshRecording, PlaysWhileItsTracksAreCompressedAndGoesOnPlaying) {
    enum class When { lookingForTracks, openingThem, measuringThem };
    for (const When when : {When::lookingForTracks, When::openingThem, When::measuringThem}) {
        SCOPED_TRACE(static_cast<int>(when));
        testing::FreshRecording fresh;
        // Atomic because the loudness may be read on another thread while the test polls this
        // flag.
        std::atomic<bool> measured{false};
        testing::FreshRecording::Heard heard;
        FakePlayer* player = nullptr;
        PlaybackController::Services s;
        s.directory = fresh.folder.path();
        s.buildAsset = [&](const StoredMeeting& m, const std::filesystem::path& dir, const std::filesystem::path& audio) {
            if (when == When::lookingForTracks) {
                EXPECT_GT(fresh.compact(), 0);
            }
            return MeetingPlaybackAsset::build(m, dir, audio);
        };
        s.makePlayer = [&](const PlaybackComposition& composition) -> std::unique_ptr<CompositionPlayer> {
            if (when == When::openingThem) {
                EXPECT_GT(fresh.compact(), 0);
            }
            // The tracks are read right here, as a real player would open them, so a file that
            // vanished too early is heard as a failure and handed to the fake for the controller
            // to see.
            heard = testing::FreshRecording::play(composition);
            auto made = std::make_unique<FakePlayer>();
            if (!heard.failure.empty()) made->failed = heard.failure;
            // Only a view: the controller owns the player, so this pointer must not be used after
            // the stop below.
            player = made.get();
            return made;
        };
        s.loadEnvelope = [&](const std::filesystem::path& audio) {
            if (when == When::measuringThem) {
                EXPECT_GT(fresh.compact(), 0);
            }
            auto levels = SpeechEnvelope::load(audio);
            measured = true;
            return levels;
        };
        // Declared after all that the services capture by reference, so it is destroyed first and
        // no callback outlives what it uses.
        PlaybackController controller(s);
        controller.load(fresh.meeting);
        // The flag is set inside the loader, before the controller has the result; that is why the
        // envelope gets a wait of its own further down.
        ASSERT_TRUE(QTest::qWaitFor([&] { return measured || controller.error(); }, 20000));
        EXPECT_EQ(controller.error(), std::nullopt);
        ASSERT_TRUE(controller.available());
        EXPECT_NEAR(controller.durationSeconds(), testing::FreshRecording::kSeconds, 0.1);
        EXPECT_EQ(heard.failure, "");
        EXPECT_NEAR(heard.seconds, testing::FreshRecording::kSeconds, 0.1);
        // One track alone comes to about 0.35 (see the next test), so more than 0.4 takes both.
        EXPECT_GT(heard.rms, 0.4) << "the player did not hear both tracks";
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.envelope().has_value(); }, 5000));

        // Playing when the page is handed the record compaction wrote.
        controller.toggle();
        player->position = 1.5;
        // Read back from the store, the record now names the compressed microphone track. A
        // changed file name must not count as a reason to rebuild, as a changed trim does.
        const StoredMeeting compressed = MeetingStore::load(fresh.folder.path(), fresh.meeting.id);
        ASSERT_EQ(compressed.micFile, "mic_fresh.m4a");
        controller.load(compressed);
        EXPECT_EQ(controller.player(), player) << "the player was made again";
        EXPECT_TRUE(controller.playing());
        EXPECT_EQ(player->position, 1.5);
        EXPECT_FALSE(fresh.wavGone()) << "a track went while the player still read it";

        controller.stop();
        // Stopping lets the player go, and with it the last use of the WAV files; their removal
        // may follow a little later, so it is waited for.
        EXPECT_TRUE(fresh.waitForWavGone());
    }
}

// What a delete that failed part way can leave: the far end without the
// microphone track. The player plays it, for its whole length, and reads
// its loudness, rather than say the recording cannot be opened.
TEST(PlaybackOfAFreshRecording, TheFarEndPlaysWhenItIsAllThatIsLeft) {
    testing::FreshRecording fresh;
    // Only the file goes; the record still names it, so the missing track has to be noticed on
    // disk.
    std::filesystem::remove(fresh.folder.path() / fresh.meeting.micFile);
    testing::FreshRecording::Heard heard;
    std::filesystem::path measured;
    PlaybackController::Services s;
    s.directory = fresh.folder.path();
    s.makePlayer = [&](const PlaybackComposition& composition) -> std::unique_ptr<CompositionPlayer> {
        heard = testing::FreshRecording::play(composition);
        return std::make_unique<FakePlayer>();
    };
    s.loadEnvelope = [&](const std::filesystem::path& audio) {
        measured = audio;
        return SpeechEnvelope::load(audio);
    };
    PlaybackController controller(s);
    controller.load(fresh.meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.envelope().has_value() || controller.error(); }, 20000));
    EXPECT_EQ(controller.error(), std::nullopt);
    ASSERT_TRUE(controller.available());
    EXPECT_NEAR(controller.durationSeconds(), testing::FreshRecording::kSeconds, 0.1);
    EXPECT_EQ(controller.totalLabel(), "0:03");
    EXPECT_EQ(heard.failure, "");
    EXPECT_NEAR(heard.seconds, testing::FreshRecording::kSeconds, 0.1);
    // A sine with a peak of 0.5 has an RMS of 0.5 / √2, about 0.354. Silence would give 0, and the
    // same track mixed in twice about 0.707; both fall outside the margin.
    EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.05) << "not the far end alone, once";
    // Loudness has to come from the track that is left, not from the microphone file the record
    // names.
    EXPECT_EQ(measured.filename(), *fresh.meeting.systemFile);
}

}  // namespace
}  // namespace vd::app::workspace
