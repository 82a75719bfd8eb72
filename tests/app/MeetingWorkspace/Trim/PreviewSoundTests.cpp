/*
 * Plays a trimmed range through a real player while a capture stream records the sink's monitor,
 * then measures the recorded samples. Capture has to run before playback starts and be stopped
 * before the samples are judged. The loud stretch must match the range in length and pitch, so
 * sound from beyond the cut would show up as extra time or a wrong frequency.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/MeetingWorkspace/Trim/TrimPreviewPlayer.hpp"
#include "platform/audio/Audio.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::app::workspace {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// The preview of a real recording played into the private sound server's
// "call" sink: only the kept range is heard, and it stops at its end.
TEST(PreviewSound, PlaysOnlyTheKeptRange) {
    if (vd::test::findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::sharedPulse();
    vd::test::TempHome home;
    const fs::path dir = home.path() / "recordings";
    fs::create_directories(dir);
    // 440 Hz up to 2 s, then 880 Hz: the kept 1.0 … 1.8 s holds only the first.
    const auto audio = vd::test::writeSwitchingTone(dir / "mix.wav", 440, 880, 2, 4);
    StoredMeeting meeting;
    meeting.mixFile = "mix.wav";
    const auto asset = MeetingPlaybackAsset::build(meeting, dir, audio);

    TrimPreviewPlayer preview([](const PlaybackComposition& composition) {
        return std::make_unique<MeetingPlayer>(composition, MeetingPlayer::Services{"call"});
    });
    preview.load(asset.item, 1.0, 1.8);
    ASSERT_TRUE(preview.loaded()) << preview.error().value_or(QString()).toStdString();

    // The capture callback appends to the samples while the test waits, so both sides take this
    // lock before touching them.
    std::mutex mutex;
    std::vector<float> heard;
    vd::audio::CaptureStream monitor;
    monitor.start("call.monitor", {kRate, 1}, [&](const float* samples, std::size_t frames) {
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), samples, samples + frames);
    });
    // Gives the capture time to get going, so that the start of the range is not missed.
    QTest::qWait(300);
    preview.toggle();
    EXPECT_TRUE(preview.playing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.playing(); }, 5000));
    EXPECT_DOUBLE_EQ(preview.position(), 1.8);
    QTest::qWait(1500);  // anything played past the end would be heard by now
    monitor.stop();

    std::lock_guard lock(mutex);
    // A window is 48000 / 50 = 960 samples, or 20 ms. A leftover shorter than that at the end is
    // not looked at.
    const std::size_t window = kRate / 50;
    // These starting values keep first from being below last until a loud window is found, so
    // silence or an empty capture fails the assertion below.
    std::size_t first = heard.size(), last = 0;
    for (std::size_t at = 0; at + window <= heard.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += heard[i] * heard[i];
        if (std::sqrt(sum / window) > 0.05) {
            first = std::min(first, at);
            last = at + window;
        }
    }
    ASSERT_LT(first, last) << "nothing was heard";
    const double seconds = static_cast<double>(last - first) / kRate;
    // The range lasts 1.8 - 1.0 = 0.8 s. Quiet windows between the first and last loud ones count
    // towards the length.
    EXPECT_NEAR(seconds, 0.8, 0.15);
    EXPECT_NEAR(vd::test::toneFrequency(heard.data() + first, last - first, kRate), 440, 8);
}

}  // namespace
}  // namespace vd::app::workspace
