#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <mutex>
#include <vector>

#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/MeetingWorkspace/Playback/ScreenRecordingPlayback.hpp"
#include "platform/audio/Audio.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::app::workspace {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// A meeting of two tones, 440 Hz then 880 Hz from 30 s to 40 s, played into
// the private sound server's "call" sink and heard on its monitor.
class MeetingPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (vd::test::findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
        if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
        vd::test::sharedPulse();
        fs::create_directories(dir);
        audio = vd::test::writeSwitchingTone(dir / "mix.wav", 440, 880, 30, 40);
        meeting.mixFile = "mix.wav";
    }

    MeetingPlaybackAsset::Result build() { return MeetingPlaybackAsset::build(meeting, dir, audio); }

    // The pitch heard on the monitor over the 0.6 s after a settling moment.
    double heardFrequency() {
        std::mutex mutex;
        std::vector<float> heard;
        bool keep = false;
        vd::audio::CaptureStream monitor;
        monitor.start("call.monitor", {kRate, 1}, [&](const float* samples, std::size_t frames) {
            std::lock_guard lock(mutex);
            if (keep) heard.insert(heard.end(), samples, samples + frames);
        });
        QTest::qWait(300);
        {
            std::lock_guard lock(mutex);
            keep = true;
        }
        QTest::qWait(600);
        monitor.stop();
        std::lock_guard lock(mutex);
        return vd::test::toneFrequency(heard.data(), heard.size(), kRate);
    }

    MeetingPlayer::Services services{"call"};
    vd::test::TempHome home;
    fs::path dir = home.path() / "recordings";
    fs::path audio;
    StoredMeeting meeting;
};

// The speed changes the pace, never the pitch.
TEST_F(MeetingPlayerTest, PlaysFromTheSeekPointAtEverySpeedWithThePitchKept) {
    MeetingPlayer player(build().item, services);
    ASSERT_FALSE(player.failure());
    const struct {
        double seek;
        float rate;
        double hz;
    } cases[] = {{2, 1.0f, 440}, {30, 1.0f, 880}, {31, 1.5f, 880}, {5, 2.0f, 440}, {10, 1.25f, 440}};
    for (const auto& c : cases) {
        player.setDefaultRate(c.rate);
        player.seek(c.seek);
        EXPECT_DOUBLE_EQ(player.currentSeconds(), c.seek);
        QElapsedTimer wall;
        wall.start();
        player.play();
        EXPECT_NEAR(heardFrequency(), c.hz, 8) << "from " << c.seek << " s at " << c.rate << "×";
        player.pause();
        // The clock runs at the rate, a little behind the wall clock (what
        // the server holds has not been heard yet).
        const double advanced = player.currentSeconds() - c.seek, elapsed = wall.elapsed() / 1000.0;
        EXPECT_GT(advanced, (elapsed - 0.7) * c.rate) << c.seek;
        EXPECT_LT(advanced, (elapsed + 0.05) * c.rate) << c.seek;
        const double held = player.currentSeconds();
        QTest::qWait(200);
        EXPECT_DOUBLE_EQ(player.currentSeconds(), held) << "paused, the clock stands";
    }
    EXPECT_FALSE(player.failure());
}

TEST_F(MeetingPlayerTest, ARateChangeWhilePlayingKeepsThePlace) {
    MeetingPlayer player(build().item, services);
    player.seek(20);
    player.play();
    QTest::qWait(400);
    const double before = player.currentSeconds();
    player.setRate(2.0f);
    EXPECT_NEAR(player.currentSeconds(), before, 0.1);
    QTest::qWait(500);
    EXPECT_GT(player.currentSeconds() - before, 0.6);
    EXPECT_TRUE(player.isPlaying());
}

// The sound server ends the player's stream while it plays (here the
// server itself goes, and the program's usual one answers after it): the
// player goes on from where it was on a new stream, its clock moving,
// rather than standing still as if playing, for good.
TEST_F(MeetingPlayerTest, AStreamTheServerEndedGoesOnWhereItWas) {
    vd::test::sharedPulse();
    auto passing = std::make_unique<vd::test::PulseTestServer>();
    MeetingPlayer player(build().item, services);
    player.seek(5);
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentSeconds() > 5.3; }, 3000));
    passing.reset();
    const double before = player.currentSeconds();
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.currentSeconds() > before + 0.5; }, 3000))
        << "the clock stands at " << player.currentSeconds();
    EXPECT_LT(player.currentSeconds(), before + 3) << "it went on from elsewhere";
    EXPECT_FALSE(player.failure().has_value()) << *player.failure();
    EXPECT_TRUE(player.isPlaying());
    player.pause();
    // A seek after it is heard from the seek point.
    player.seek(30.2);
    player.play();
    EXPECT_GT(heardFrequency(), 800);
}

TEST_F(MeetingPlayerTest, StopsAtTheEndOfTheKeptRangeAndTicksMeanwhile) {
    meeting.trim = RecordingTrim{0, 12};
    MeetingPlayer player(build().item, services);
    int ticks = 0;
    player.setTickHandler([&] { ++ticks; });
    player.seek(11.6);
    player.play();
    QTest::qWait(900);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 12);
    EXPECT_GE(ticks, 5);
    EXPECT_LE(ticks, 12) << "no ticks once stopped";
}

TEST_F(MeetingPlayerTest, PicturesFollowThePlayheadAndAMissingClipPlaysOnBlack) {
    vd::test::ffmpegWrite("-f lavfi -i color=c=red:size=640x360:rate=15:duration=4", "-c:v mpeg4", dir / "a.mov");
    vd::test::ffmpegWrite("-f lavfi -i color=c=red:size=640x360:rate=15:duration=4", "-c:v mpeg4", dir / "b.mov");
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"a", "a.mov", "Screen", 2, 6, std::nullopt},
                                                         {"b", "b.mov", "Screen", 20, 24, std::nullopt}};
    const auto asset = build();
    ASSERT_TRUE(asset.hasVideo);
    fs::remove(dir / "b.mov");
    MeetingPlayer player(asset.item, services);
    ASSERT_TRUE(player.hasVideo());
    QSignalSpy frames(&player, &MeetingPlayer::frameChanged);
    int handled = 0;
    const auto observation = player.observeFrames([&] { ++handled; });
    for (const auto& [seconds, clip] : {std::pair{3.0, true}, {10.0, false}, {21.0, false}}) {
        frames.clear();
        player.seek(seconds);
        ASSERT_TRUE(frames.wait(5000)) << seconds;
        EXPECT_EQ(player.frameShowsClip(), clip) << seconds;
        const QImage frame = static_cast<VideoFrameSource&>(player).currentFrame();
        ASSERT_EQ(frame.size(), QSize(1280, 720));
        EXPECT_EQ(qRed(frame.pixel(640, 360)) > 150, clip) << seconds;
    }
    EXPECT_GE(handled, 3);
    player.play();
    EXPECT_NEAR(heardFrequency(), 440, 8) << "the audio plays on";
    EXPECT_FALSE(player.failure());
}

// A screen recording starts a moment after the sound: opened, paused at the
// start, the picture is the first clip's first frame, not black; playing,
// or paused elsewhere before the clip, the time before it shows black.
TEST_F(MeetingPlayerTest, PausedAtTheStartThePictureIsTheFirstClipsFirstFrame) {
    vd::test::ffmpegWrite("-f lavfi -i color=c=red:size=640x360:rate=15:duration=4", "-c:v mpeg4", dir / "a.mov");
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"a", "a.mov", "Screen", 2, 6, std::nullopt}};
    const auto asset = build();
    ASSERT_TRUE(asset.hasVideo);
    MeetingPlayer player(asset.item, services);
    const auto red = [&] {
        const QImage frame = player.currentFrame();
        return !frame.isNull() && qRed(frame.pixel(640, 360)) > 150;
    };
    VD_WAIT_TRUE(!player.currentFrame().isNull(), 5000);
    EXPECT_TRUE(red());
    EXPECT_TRUE(player.frameShowsClip());
    player.seek(1);
    VD_WAIT_TRUE(!red(), 5000);  // nothing captured yet: black
    player.seek(0);
    VD_WAIT_TRUE(red(), 5000);
    player.play();
    VD_WAIT_TRUE(!red(), 5000);  // playing before the clip: black
    EXPECT_LT(player.currentSeconds(), 2);
    player.pause();
}

TEST_F(MeetingPlayerTest, AnUnreadableAudioFileIsAFailure) {
    const auto asset = build();
    fs::remove(audio);
    MeetingPlayer player(asset.item, services);
    ASSERT_TRUE(player.failure());
    EXPECT_FALSE(player.failure()->empty());
    player.play();  // harmless
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 0);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

// A screen recording opens as one clip over its own sound; one without
// sound has no clock to play by.
TEST_F(MeetingPlayerTest, ScreenRecordingsOpenThroughThePlayer) {
    const auto withSound = vd::test::ffmpegWrite(
        "-f lavfi -i color=c=red:size=320x180:rate=15:duration=2 -f lavfi -i sine=frequency=440:duration=2",
        "-c:v mpeg4 -c:a aac -shortest", dir / "screen.mov");
    const auto silent = vd::test::ffmpegWrite("-f lavfi -i color=c=red:size=320x180:rate=15:duration=2", "-c:v mpeg4",
                                              dir / "mute.mov");
    const auto open = ScreenRecordingPlayback::playerOpener();
    auto opened = open(withSound);
    ASSERT_TRUE(opened);
    EXPECT_NEAR(opened->duration, 2, 0.1);
    auto* player = dynamic_cast<MeetingPlayer*>(opened->player.get());
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->hasVideo());
    opened->player->seek(1);
    opened->player->play();
    EXPECT_NEAR(heardFrequency(), 440, 8);
    EXPECT_FALSE(open(silent));
    EXPECT_FALSE(open(dir / "missing.mov"));
}

}  // namespace
}  // namespace vd::app::workspace
