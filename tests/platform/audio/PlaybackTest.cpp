// Playback through a private PulseAudio daemon: what is played into the null
// sink is heard on its monitor. Pull playback: the source is asked for
// frames as the sink plays them, pausing holds the clock, a flush starts it
// again from 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/Audio.hpp"
#include "platform/audio/Playback.hpp"
#include "platform/audio/PullPlayback.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::audio::AudioError;
using vd::audio::CaptureStream;
using vd::audio::PlaybackStream;
using vd::test::PulseTestServer;
using Outcome = vd::audio::PlaybackStream::Outcome;

class PlaybackTest : public vd::test::PulseServerSuite {
protected:
    // The streams playing into the server's sinks.
    static std::size_t sinkInputs() {
        const std::string list = server_->pactl("list short sink-inputs");
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
    }
};

// The loud stretch of a capture: from the first to the last sample above
// THRESHOLD.
std::vector<float> loudPart(const std::vector<float>& captured, float threshold) {
    auto first = std::find_if(captured.begin(), captured.end(), [&](float v) { return std::fabs(v) > threshold; });
    auto last = std::find_if(captured.rbegin(), captured.rend(), [&](float v) { return std::fabs(v) > threshold; });
    if (first == captured.end()) return {};
    return {first, last.base()};
}

TEST_F(PlaybackTest, ATonePlayedAtAnotherRateIsHeardWholeAndReportsPlayed) {
    std::mutex m;
    std::vector<float> captured;
    CaptureStream monitor;
    monitor.start("call.monitor", {16000, 1}, [&](const float* s, std::size_t frames) {
        std::lock_guard g(m);
        captured.insert(captured.end(), s, s + frames);
    });

    // 0.5 s of 660 Hz at 44.1 kHz stereo: the server converts rate and channels.
    std::vector<float> tone;
    for (int i = 0; i < 22050; ++i) {
        const float v = 0.4f * static_cast<float>(std::sin(2 * M_PI * 660.0 * i / 44100.0));
        tone.push_back(v);
        tone.push_back(v);
    }
    std::atomic<int> calls{0};
    std::atomic<Outcome> reported{Outcome::stopped};
    const auto idleInputs = sinkInputs();
    PlaybackStream stream;
    const auto t0 = std::chrono::steady_clock::now();
    stream.start("call", {44100, 2}, tone, [&](Outcome o) {
        reported = o;
        ++calls;
    });
    EXPECT_EQ(stream.sinkName(), "call");
    EXPECT_EQ(stream.wait(), Outcome::played);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(elapsed, std::chrono::milliseconds(400)) << "ended before the audio could have been heard";
    EXPECT_FALSE(stream.playing());
    // A finished playback leaves no stream behind on the server.
    EXPECT_EQ(sinkInputs(), idleInputs);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    monitor.stop();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(reported.load(), Outcome::played);

    std::lock_guard g(m);
    const auto loud = loudPart(captured, 0.1f);
    EXPECT_NEAR(static_cast<double>(loud.size()) / 16000.0, 0.5, 0.06);
    EXPECT_NEAR(vd::test::toneFrequency(loud), 660.0, 20.0);
}

TEST_F(PlaybackTest, StoppingCutsThePlaybackShortAndReportsStoppedOnce) {
    PlaybackStream stream;
    std::atomic<int> calls{0};
    std::atomic<Outcome> reported{Outcome::played};
    stream.start("", {16000, 1}, vd::test::sineTone(440, 5.0, 0.3f), [&](Outcome o) {
        reported = o;
        ++calls;
    });
    EXPECT_EQ(stream.sinkName(), "call");  // the server's default sink
    EXPECT_TRUE(stream.playing());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    stream.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(stream.wait(), Outcome::stopped);
    stream.stop();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(reported.load(), Outcome::stopped);

    // A new start replaces a running playback the same way.
    std::atomic<int> firstCalls{0};
    stream.start("call", {16000, 1}, vd::test::sineTone(440, 5.0, 0.3f), [&](Outcome o) {
        EXPECT_EQ(o, Outcome::stopped);
        ++firstCalls;
    });
    stream.start("call", {16000, 1}, {}, {});
    EXPECT_EQ(firstCalls.load(), 1);
    // An empty buffer ends at once as played.
    EXPECT_EQ(stream.wait(), Outcome::played);
}

TEST_F(PlaybackTest, OverlappingStreamsAndBlockingPlay) {
    // Two cues at once both finish; neither cuts the other off.
    PlaybackStream a;
    PlaybackStream b;
    a.start("call", {16000, 1}, vd::test::sineTone(392, 0.25, 0.3f));
    b.start("call", {16000, 1}, vd::test::sineTone(587, 0.25, 0.3f));
    EXPECT_EQ(a.wait(), Outcome::played);
    EXPECT_EQ(b.wait(), Outcome::played);

    const auto t0 = std::chrono::steady_clock::now();
    vd::audio::playAndWait("call", {16000, 1}, vd::test::sineTone(500, 0.3, 0.2f));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(PlaybackTest, BadSinksAndFormatsAreRefused) {
    PlaybackStream stream;
    try {
        stream.start("no-such-sink", {16000, 1}, vd::test::sineTone(440, 0.1, 0.3f));
        FAIL() << "played to a missing sink";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::noSuchDevice);
    }
    EXPECT_FALSE(stream.playing());
    EXPECT_EQ(stream.wait(), Outcome::stopped);
    EXPECT_THROW(stream.start("call", {16000, 2}, std::vector<float>(3, 0.f)), std::invalid_argument);
    EXPECT_THROW(stream.start("call", {0, 1}, std::vector<float>(3, 0.f)), std::invalid_argument);
}

TEST(PlaybackNoServer, StartReportsTheMissingServer) {
    vd::test::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    PlaybackStream stream;
    try {
        stream.start("", {16000, 1}, std::vector<float>(160, 0.f));
        FAIL() << "played without a server";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::noServer);
    }
    EXPECT_THROW(vd::audio::playAndWait("", {16000, 1}, std::vector<float>(160, 0.f)), AudioError);
}

using vd::audio::PullPlaybackStream;
using namespace std::chrono_literals;

class PullPlaybackTest : public vd::test::PulseServerSuite {};

TEST_F(PullPlaybackTest, TheClockFollowsWhatIsHeardPausesAndRestartsOnFlush) {
    std::atomic<std::size_t> pulled{0};
    PullPlaybackStream stream;
    stream.start("call", {48000, 2}, [&](float* out, std::size_t frames) {
        for (std::size_t i = 0; i < frames * 2; ++i) out[i] = 0.1f;
        pulled += frames;
    });
    EXPECT_TRUE(stream.started());
    std::this_thread::sleep_for(600ms);
    const double heard = stream.playedSeconds();
    EXPECT_GT(heard, 0.3);
    EXPECT_LT(heard, 0.8);
    // More was asked for than heard: the server keeps some in hand.
    EXPECT_GE(pulled.load() / 48000.0, heard);

    stream.setPaused(true);
    const double held = stream.playedSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_NEAR(stream.playedSeconds(), held, 0.02);

    stream.flush();
    EXPECT_LT(stream.playedSeconds(), 0.05);
    stream.setPaused(false);
    std::this_thread::sleep_for(400ms);
    EXPECT_GT(stream.playedSeconds(), 0.2);
    stream.stop();
    EXPECT_FALSE(stream.started());
    EXPECT_EQ(stream.playedSeconds(), 0);
}

TEST_F(PullPlaybackTest, StartedPausedPullsNothingAudible) {
    PullPlaybackStream stream;
    stream.start(
        "call", {48000, 1}, [](float* out, std::size_t frames) { std::fill(out, out + frames, 0.f); }, true);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(stream.playedSeconds(), 0.02);
    EXPECT_THROW(stream.start("nosuchsink", {48000, 1}, [](float*, std::size_t) {}), AudioError);
    EXPECT_THROW(stream.start("call", {0, 1}, [](float*, std::size_t) {}), std::invalid_argument);
}

// A stream started paused and left so a while (a meeting's player loaded
// and not yet played), then moved and played, as a search hit plays it:
// its clock moves from the first moment heard, each time.
TEST_F(PullPlaybackTest, AStreamLeftPausedAWhileCountsFromTheFirstMomentHeard) {
    PullPlaybackStream stream;
    stream.start(
        "call", {48000, 2}, [](float* out, std::size_t frames) { std::fill(out, out + frames * 2, 0.1f); }, true);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(2500ms);
        stream.flush();
        stream.setPaused(false);
        std::this_thread::sleep_for(600ms);
        const double heard = stream.playedSeconds();
        EXPECT_GT(heard, 0.3) << "the clock stood still while the stream played";
        EXPECT_LT(heard, 0.9) << "the clock counted the time it stood paused";
        stream.setPaused(true);
    }
}

TEST(PullPlaybackNoServer, StartReportsTheMissingServer) {
    vd::test::ScopedEnv server("PULSE_SERVER", vd::test::kNoSoundServer);
    PullPlaybackStream stream;
    try {
        stream.start("", {48000, 2}, [](float*, std::size_t) {});
        FAIL() << "played without a server";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::noServer);
    }
}

}  // namespace
