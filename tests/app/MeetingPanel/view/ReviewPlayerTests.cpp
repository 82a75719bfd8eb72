/*
 * Plays a meeting's two recorded tracks through the player view and checks both what the view
 * shows and what is heard. Generated tones are written as WAV files, played into a PulseAudio test
 * server and captured again from the output's monitor, where the power at single frequencies tells
 * whether both tracks sound together. The capture callback and the test body share the heard
 * samples under a mutex. Time stamps and missing files are checked without any sound.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>

#include "app/DesignSystem/PanelButton.hpp"
#include "app/MeetingPanel/ReviewPlayer.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/PlaybackView.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::panel {
namespace {

std::filesystem::path writeTone(const std::string& name, double hertz, double seconds) {
    const auto path = std::filesystem::temp_directory_path() / name;
    const int rate = 48000;
    // The product is cut to whole samples: 1.5 s at 48000 gives 72000.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * double(i) / rate));
    media::writeWavFile(path, samples.data(), samples.size(), 1, rate, media::WavEncoding::pcm16);
    return path;
}

// Power of one frequency in 16 kHz SAMPLES (Goertzel).
double powerAt(const std::vector<float>& samples, double hertz) {
    // The 16000 has to match the rate the monitor is captured at, or the measured frequency
    // shifts.
    const double k = 2 * std::cos(2 * std::numbers::pi * hertz / 16000);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing by the squared count makes the result independent of the capture's length: a sine
    // of amplitude A gives about A²/4. An empty capture gives 0/0, NaN, which fails the
    // comparisons below.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(samples.size() * samples.size());
}

TEST(PlaybackViewTest, TimeStamps) {
    // Fractions are dropped, not rounded, and minutes run past an hour: 3725 = 62 × 60 + 5.
    // Negative and NaN times read as zero.
    for (const auto& [seconds, text] : std::vector<std::pair<double, QString>>{
             {59.9, "0:59"}, {60, "1:00"}, {3725, "62:05"}, {-3, "0:00"}, {std::nan(""), "0:00"}})
        EXPECT_EQ(PlaybackView::timeStamp(seconds), text) << seconds;
}

TEST(PlaybackViewTest, MissingFilesCannotPlay) {
    MeetingPanelActions actions;
    int dismissed = 0;
    actions.playbackDismissed = [&] { ++dismissed; };
    PlaybackView view(actions);
    view.resize(340, 80);
    // A child widget counts as visible only once its window is shown, so this has to come before
    // the check on the trouble text.
    view.show();
    view.configure({"/nonexistent/mic.wav", "/nonexistent/system.wav"});
    EXPECT_TRUE(view.trouble()->isVisible());
    EXPECT_EQ(view.trouble()->fullText(), "Can't play this recording.");
    EXPECT_FALSE(view.toggleButton()->isEnabled());
    EXPECT_EQ(view.toggleButton()->accessibleName(), "Play recording");
    EXPECT_EQ(view.elapsed()->fullText(), "0:00");
    EXPECT_EQ(view.total()->fullText(), "0:00");
    // Called directly, this gets past the disabled button, so the view itself must refuse to play.
    view.toggle();
    EXPECT_FALSE(view.playing());
    view.closeButton()->click();
    EXPECT_EQ(dismissed, 1);
}

TEST(PlaybackViewTest, PlaysBothTracksInStepThroughOneOutput) {
    if (!test::PulseTestServer::installed()) GTEST_SKIP() << test::PulseTestServer::missing();
    test::sharedPulse();
    // The lengths differ so that the total shows the longer track and a late seek lands beyond the
    // shorter one.
    const auto mic = writeTone("review-mic.wav", 440, 2.0);
    const auto system = writeTone("review-system.wav", 880, 1.5);

    MeetingPanelActions actions;
    PlaybackView view(actions, "call");
    view.configure({mic.string(), "/nonexistent/x.wav"});
    EXPECT_EQ(view.player().trackCount(), 1u);  // the microphone alone still plays
    EXPECT_FALSE(view.trouble()->isVisible());
    view.configure({mic.string(), system.string()});
    EXPECT_EQ(view.player().trackCount(), 2u);
    EXPECT_EQ(view.total()->fullText(), "0:02");

    std::mutex mutex;
    std::vector<float> heard;
    audio::CaptureStream monitor;
    // Capture starts before playback, so the beginning is heard too.
    monitor.start("call.monitor", {16000, 1}, [&](const float* samples, std::size_t frames) {
        std::lock_guard guard(mutex);
        heard.insert(heard.end(), samples, samples + frames);
    });
    view.toggle();
    ASSERT_TRUE(view.playing());
    EXPECT_EQ(view.toggleButton()->accessibleName(), "Pause playback");
    // Shorter than the 1.5 s track, so both tones still sound, yet over a second, since the
    // elapsed text leaves 0:00 only at 1 s.
    QTest::qWait(1200);
    view.refreshClock();
    EXPECT_GT(view.player().position(), 0.5);
    EXPECT_NE(view.elapsed()->fullText(), "0:00");
    {
        std::lock_guard guard(mutex);
        // No tone was written at 660 Hz, so its power serves as the noise floor for the two that
        // were.
        const double quiet = powerAt(heard, 660);
        EXPECT_GT(powerAt(heard, 440), 100 * quiet);
        EXPECT_GT(powerAt(heard, 880), 100 * quiet);
    }

    // A seek near the end leaves the shorter track waiting at its end.
    view.seekTo(0.99);
    EXPECT_TRUE(view.playing());
    const auto at = view.player().trackPositions();
    ASSERT_EQ(at.size(), 2u);
    // The seek takes a fraction of the longer track: 0.99 × 2.0 = 1.98, with some room as playback
    // moves on. The shorter track is held at exactly 1.5.
    EXPECT_NEAR(at[0], 1.98, 0.05);
    EXPECT_DOUBLE_EQ(at[1], 1.5);
    // The end is noticed at a tick; play then starts over from 0.
    VD_WAIT_TRUE(!view.playing(), 3000);
    EXPECT_EQ(view.toggleButton()->accessibleName(), "Play recording");
    view.toggle();
    EXPECT_LT(view.player().position(), 0.5);
    view.toggle();
    EXPECT_FALSE(view.playing());
    monitor.stop();

    // The same paths again keep what is loaded; another path reloads.
    auto* player = &view.player();
    view.configure({mic.string(), system.string()});
    EXPECT_EQ(&view.player(), player);
    EXPECT_EQ(view.player().trackCount(), 2u);
    // With the 1.5 s file on both sides the total drops to 0:01, which shows the reload took
    // place.
    view.configure({system.string(), system.string()});
    EXPECT_EQ(view.total()->fullText(), "0:01");
}

}  // namespace
}  // namespace vd::app::panel
