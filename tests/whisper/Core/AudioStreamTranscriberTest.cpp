// The live transcriber over tiny models and a capture the test feeds:
// confirmation of segments, waiting for enough audio, early stops, and a
// capture that cannot start.

#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/AudioStreamTranscriber.hpp"

#include "platform/exec/Executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vd::whisper {
namespace {

using namespace std::chrono_literals;

// Capture that the test feeds by hand.
class FedProcessor : public AudioProcessor {
public:
    // Unlike started, permitted and failStart are plain members, so a test must set them while no
    // stream is running on another thread.
    bool permitted = true;
    bool failStart = false;
    bool requestRecordPermission() override { return permitted; }
    // A failing start throws before the callback is stored or the flag is set. On success the
    // callback is in place first, so a test that has seen started may feed buffers and expect them
    // to be delivered.
    void startRecordingLive(std::optional<AudioDeviceID>, AudioBufferCallback callback) override {
        if (failStart) throw std::runtime_error("no input device");
        setAudioBufferCallback(std::move(callback));
        started = true;
    }
    // Only the flag changes; the samples and the callback stay as they were.
    void stopRecording() override { started = false; }
    std::atomic<bool> started = false;  // set on the stream's thread, read by the test
};

// Every test gets fresh tiny models, a facade over them and a processor it can feed. Members are
// destroyed in reverse order, so dir, declared first, outlives the facade that was made from its
// folder.
class StreamTest : public ::testing::Test {
protected:
    vd::test::TempDir dir;
    std::shared_ptr<Oremund> facade;
    std::shared_ptr<FedProcessor> processor = std::make_shared<FedProcessor>();

    void SetUp() override {
        test::writeTinyWhisperModels(dir / "models");
        facade = Oremund::make(test::tinyConfig(dir / "models"));
    }
    // The transcriber uses the fixture's own processor, so whatever the test passes to
    // processBuffer is what the stream hears. REQUIRED is the number of newest segments that stay
    // unconfirmed.
    std::unique_ptr<AudioStreamTranscriber> transcriber(
        std::int64_t required, bool useVAD = false, AudioStreamTranscriber::StateChangeCallback callback = nullptr) {
        return std::make_unique<AudioStreamTranscriber>(
            facade->audioEncoder(), facade->featureExtractor(), facade->segmentSeeker(), facade->textDecoder(),
            facade->tokenizer(), processor, DecodingOptions{}, required, 0.3f, 20, useVAD, std::move(callback));
    }
    template <typename Predicate>
    static bool waitFor(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// Five windows of 2 s hold one word each, closing 1 s into its window. With two segments held
// back, the first three are confirmed; the third starts at 4 s, so the confirmed end is 5 s.
TEST_F(StreamTest, ConfirmsAllButTheNewestSegments) {
    auto stream = transcriber(2);
    std::vector<float> audio(5 * test::kTinyWindow, 0.0f);
    const std::vector<std::string> words = {" Hello", " world", " the", " cat", " sat"};
    for (std::size_t w = 0; w < words.size(); ++w)
        test::scriptWords(audio, static_cast<std::int64_t>(w) * test::kTinyWindow, {words[w]}, 1.0);
    // The whole recording is there before the first pass, so the passes'
    // windows fall where the script put its tokens.
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        processor->processBuffer(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                    audio.begin() + static_cast<std::ptrdiff_t>(at + 1600)));
    // startStreamTranscription doesn't return until the stream is stopped, so it runs on the
    // executor while the test watches its state.
    auto loop = vd::exec::Executor::shared().submit([&] { stream->startStreamTranscription(); });
    ASSERT_TRUE(waitFor([&] { return stream->state().confirmedSegments.size() == 3; }));
    const auto state = stream->state();
    EXPECT_EQ(state.unconfirmedSegments.size(), 2u);
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 5.0f);
    EXPECT_EQ(state.lastBufferSize, static_cast<std::int64_t>(audio.size()));
    stream->stopStreamTranscription();
    // The task uses stream by reference, so it must have ended before the test leaves this scope.
    vd::exec::Executor::shared().waitFor(loop);
    EXPECT_FALSE(stream->state().isRecording);
}

TEST_F(StreamTest, WaitsForMoreThanASecondOfNewAudio) {
    // The callback is called from the stream's side while the test runs, so the list is guarded.
    // Both objects are declared before stream and thus outlive it.
    std::vector<AudioStreamTranscriber::State> seen;
    std::mutex mutex;
    auto stream = transcriber(1, false, [&](const auto&, const auto& now) {
        std::lock_guard guard(mutex);
        seen.push_back(now);
    });
    auto loop = vd::exec::Executor::shared().submit([&] { stream->startStreamTranscription(); });
    // The capture must have started before buffers are fed, or there is no callback yet to pass
    // them on to the stream.
    ASSERT_TRUE(waitFor([&] { return processor->started.load(); }));
    for (int i = 0; i < 10; ++i) processor->processBuffer(std::vector<float>(1600, 0.0f));  // exactly 1 s
    ASSERT_TRUE(waitFor([&] { return stream->state().currentText == "Waiting for speech..."; }));
    // The pause gives the loop time for further rounds. Exactly 16000 samples isn't more than a
    // second, so no pass may begin and lastBufferSize stays 0, though all ten energies are
    // recorded.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(stream->state().lastBufferSize, 0);
    EXPECT_TRUE(waitFor([&] { return stream->state().bufferEnergy.size() == 10; }));
    stream->stopStreamTranscription();
    vd::exec::Executor::shared().waitFor(loop);
    std::lock_guard guard(mutex);
    EXPECT_TRUE(seen.front().isRecording);
}

// A capture error leaves startStreamTranscription as an exception, with the recording flag already
// cleared. A refused permission is merely logged and the call returns normally. failStart is reset
// in between, so the second part can end early for no other reason than the permission.
TEST_F(StreamTest, ACaptureThatCannotStartIsReportedAndClearsTheFlag) {
    processor->failStart = true;
    auto stream = transcriber(1);
    EXPECT_THROW(stream->startStreamTranscription(), std::runtime_error);
    EXPECT_FALSE(stream->state().isRecording);
    processor->failStart = false;
    processor->permitted = false;
    test::LogCapture capture(Logging::LogLevel::error);
    stream->startStreamTranscription();
    EXPECT_TRUE(capture.contains("Microphone access was not granted."));
    EXPECT_FALSE(processor->started);
}

// An answer of false stops the attempt, and nullopt means there is no reason to. Forty equal
// tokens count as repetition.
TEST(StreamEarlyStopTest, RepetitionAndLowConfidenceStopAnAttempt) {
    TranscriptionProgress progress;
    progress.tokens = std::vector<Token>(40, 7);
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, DecodingOptions{}, 20), std::optional<bool>(false));
    // 37 and 1000 share no factor, so these forty tokens all differ and the repetition rule finds
    // nothing.
    for (Token t = 0; t < 40; ++t) progress.tokens[static_cast<std::size_t>(t)] = t * 37 % 1000;
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, DecodingOptions{}, 20), std::nullopt);
    // The tokens are still varied, so the low average probability alone stops the attempt; without
    // a threshold the same value has no effect.
    progress.avgLogprob = -2.0f;
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, DecodingOptions{}, 20), std::optional<bool>(false));
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, DecodingOptions{.logProbThreshold = std::nullopt}, 20),
              std::nullopt);
}

}  // namespace
}  // namespace vd::whisper
