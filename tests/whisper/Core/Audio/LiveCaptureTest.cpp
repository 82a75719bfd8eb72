// Live capture from a private sound server: buffers of minBufferLength
// samples with their energy, pause and resume, the sample stream, and a
// start that cannot reach a device.

#include "whisper/Core/Audio/AudioProcessor.hpp"

#include "tests/support/PulseTestServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vd::whisper {
namespace {

using namespace std::chrono_literals;

class LiveCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!vd::test::PulseTestServer::installed()) return;
        // A daemon that finds a session bus claims its one well-known name
        // there and exits when another test's daemon holds it already.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        server_ = new vd::test::PulseTestServer();
        server_->addMicrophone();
        server_->pactl("set-default-source fakemic");
    }
    static void TearDownTestSuite() {
        // This also runs when no server was started; deleting a null pointer does nothing.
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    }

    // The predicate is tried before the clock is read, so a condition that has come true still
    // counts after the deadline. The steady clock keeps the limit unaffected by changes to the
    // system time.
    template <typename Predicate>
    static bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    static vd::test::PulseTestServer* server_;
};

vd::test::PulseTestServer* LiveCaptureTest::server_ = nullptr;

TEST_F(LiveCaptureTest, CapturesBuffersWithEnergyAndStops) {
    AudioProcessor processor;
    EXPECT_TRUE(AudioProcessor::recordPermission());
    const auto devices = AudioProcessor::getAudioDevices();
    ASSERT_FALSE(devices.empty());
    // The callback may run while the test thread reads these, hence atomics. It records a wrong
    // size instead of asserting, and the test judges it afterwards.
    std::atomic<int> buffers{0};
    std::atomic<bool> allFull{true};
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>& s) {
        if (s.size() != 1600) allFull = false;
        ++buffers;
    });
    server_->play(vd::test::sineTone(440, 1.0, 0.5f));
    ASSERT_TRUE(waitFor([&] { return buffers.load() >= 5; }));
    EXPECT_TRUE(allFull.load());
    processor.stopRecording();
    // Read once nothing arrives any more: one energy value per buffer.
    EXPECT_EQ(processor.relativeEnergy().size(), processor.audioSamples().size() / 1600);
    const auto kept = processor.audioSamples().size();
    EXPECT_GT(kept, 0u);
    // Another buffer would fall due in about this time if the capture were still running.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(processor.audioSamples().size(), kept);
    processor.stopRecording();  // again: nothing happens
}

TEST_F(LiveCaptureTest, SuppressedInputIsZeros) {
    AudioProcessor processor;
    // Suppression is set before the start so that the very first buffer is covered too. The server
    // plays a loud tone meanwhile, and the samples still accumulate, as zeros.
    processor.setInputSuppressed(true);
    processor.startRecordingLive();
    server_->play(vd::test::sineTone(440, 0.5, 0.8f));
    ASSERT_TRUE(waitFor([&] { return processor.audioSamples().size() >= 3200; }));
    for (const float s : processor.audioSamples()) ASSERT_EQ(s, 0.0f);
}

TEST_F(LiveCaptureTest, PauseKeepsTheSamplesAndResumeGoesOn) {
    AudioProcessor processor;
    processor.startRecordingLive();
    ASSERT_TRUE(waitFor([&] { return processor.audioSamples().size() >= 1600; }));
    processor.pauseRecording();
    const auto paused = processor.audioSamples().size();
    std::this_thread::sleep_for(200ms);
    // One buffer already on its way when the pause takes hold may still arrive.
    EXPECT_LE(processor.audioSamples().size(), paused + 1600);
    processor.resumeRecordingLive();
    // Asking for two buffers beyond the paused count rules out that late buffer as the
    // explanation: at least one must have come after the resume.
    ASSERT_TRUE(waitFor([&] { return processor.audioSamples().size() >= paused + 3200; }));
    processor.stopRecording();
}

TEST_F(LiveCaptureTest, StreamDeliversAndItsCancellationStopsTheCapture) {
    AudioProcessor processor;
    auto stream = processor.startStreamingRecordingLive();
    const auto first = stream->next(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 1600u);
    stream->cancel();
    // This is checked without waiting, so cancel must have stopped the capture by the time it
    // returns.
    EXPECT_FALSE(processor.isRecording());
    EXPECT_TRUE(stream->isFinished());
}

// The same failure shows up in two ways: startRecordingLive throws it directly, while the
// streaming start returns a stream whose next call throws it. The changed environment variable
// lasts for the scope of noServer.
TEST_F(LiveCaptureTest, AStartThatFailsFinishesTheStreamWithItsError) {
    AudioProcessor processor;
    vd::test::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/socket");
    EXPECT_ANY_THROW(processor.startRecordingLive());
    EXPECT_TRUE(processor.audioSamples().empty());
    auto stream = processor.startStreamingRecordingLive();
    EXPECT_ANY_THROW(stream->next(1s));
    EXPECT_TRUE(stream->isFinished());
}

}  // namespace
}  // namespace vd::whisper
