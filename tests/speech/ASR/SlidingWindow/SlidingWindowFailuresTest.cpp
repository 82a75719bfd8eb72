// Failures while streaming: a decoder that fails on chosen windows (the
// tiny preprocessor behind a ScriptedModel), every window failing, a
// buffer the converter cannot read, and a cancellation while a window is
// being decoded; the counts, the token stream's end, recovery and the log.

#include "SlidingWindowTestSupport.hpp"

#include "platform/exec/CancelToken.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"
#include "tests/support/FakeModelHub.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace vd::speech::test {
namespace {

using vd::test::SpeechLogCapture;

// A model that hands every call to INNER, after BEFORE(call number, from
// 1), which may throw or wait.
class InterposedModel : public ScriptedModel {
public:
    // The base is constructed before inner_ and before_, so the lambda captures this and reads
    // them when a prediction runs, by which time they exist. It is tied to this object's address,
    // so a copy's lambda would still point at the first object.
    InterposedModel(MLModelPtr inner, std::function<void(int)> before)
        : ScriptedModel([this](const vd::ml::FeatureProvider& in) {
              // The hook runs ahead of the inner model, so when it throws the inner model never
              // sees that call.
              before_(calls);
              return inner_->predict(in);
          }),
          inner_(std::move(inner)),
          before_(std::move(before)) {}

    // Callers that inspect the model see the wrapped one's description, so the wrapper can take
    // its place without other changes.
    const vd::ml::ModelDescription& description() const override { return inner_->description(); }

private:
    MLModelPtr inner_;
    std::function<void(int)> before_;
};

// The tiny set with its preprocessor failing on the calls in FAILING.
AsrModels failingOn(std::set<int> failing) {
    AsrModels models = tinyModels();
    // The old preprocessor is passed to the wrapper before the assignment replaces it. The set is
    // captured by value because the lambda outlives this function.
    models.preprocessor = std::make_shared<InterposedModel>(models.preprocessor, [failing](int call) {
        // The tests read the call number as the window number, which holds while the preprocessor
        // runs once for each window.
        if (failing.contains(call)) throw std::runtime_error("window " + std::to_string(call) + " exploded");
    });
    return models;
}

TEST(SlidingWindowFailures, AFailedWindowIsCountedRecoveredFromAndSkipped) {
    SpeechLogCapture log;
    SlidingWindowAsrManager manager;
    manager.loadModels(failingOn({3}));
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    // Five windows (50 s), a word in each one's centre.
    manager.streamAudio(monoBuffer(spokenAudio(50, {{10, 1}, {200, 10}, {350, 11}, {500, 12}, {600, 13}})));
    // At 80 ms a frame, 350 lies at 28 s, inside the third 11 s chunk (22 to 33 s). Failing call 3
    // therefore loses that one word and the other four join up.
    EXPECT_EQ(manager.finish(), "the cat runs fast");
    EXPECT_EQ(manager.failedWindowCount(), 1);
    // The two counters do not overlap: four processed and one failed make up the five windows.
    EXPECT_EQ(manager.processedChunks(), 4);

    // The token stream ends for good at the failure, keeping the revisions of the two windows
    // before it, while the transcription updates carry on after the recovery.
    const auto revisions = drain<SlidingWindowTokenUpdate>(tokens);
    EXPECT_EQ(revisions.values.size(), 2u);
    try {
        std::rethrow_exception(revisions.error);
    } catch (const std::runtime_error& e) {
        // The token stream carries the decoder's own error, without the "Model processing failed:"
        // text that the log and finish() put in front.
        EXPECT_STREQ(e.what(), "window 3 exploded");
    }
    // Windows four and five are still published.
    const auto published = drain<SlidingWindowTranscriptionUpdate>(updates).values;
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[2].text, "runs");
    EXPECT_EQ(published[3].text, "fast");

    EXPECT_TRUE(
        log.hasMessage("Model processing error (window failure #1): Model processing failed: window 3 exploded"));
    EXPECT_TRUE(log.hasMessage("Attempting error recovery for: modelProcessingFailed(window 3 exploded)"));
    EXPECT_TRUE(log.hasMessage("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(log.hasMessage("Successfully reset decoder state during error recovery"));
    EXPECT_TRUE(log.hasMessage("1 window(s) failed during streaming; transcript may be missing segments"));
}

TEST(SlidingWindowFailures, WhenEveryWindowFailsFinishThrowsTheLastError) {
    SpeechLogCapture log;
    SlidingWindowAsrManager manager;
    // More calls are set to fail than the two windows that 20 s of audio makes, so no window can
    // succeed.
    manager.loadModels(failingOn({1, 2, 3, 4, 5, 6}));
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    manager.streamAudio(monoBuffer(spokenAudio(20, {{10, 1}})));
    try {
        manager.finish();
        ADD_FAILURE() << "finished without any window";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
        // Window 1 failed too, but it is the latest failure that is kept and thrown.
        EXPECT_STREQ(e.what(), "Model processing failed: window 2 exploded");
    }
    EXPECT_EQ(manager.failedWindowCount(), 2);
    EXPECT_TRUE(log.hasMessage(
        "All 2 window(s) failed to process; throwing last error instead of returning an empty transcript"));
    EXPECT_TRUE(drain<SlidingWindowTokenUpdate>(tokens).error);
}

// A conversion failure costs that buffer alone: the 4 s before it and the 4 s after it are still
// decoded together. It adds nothing to the failed windows, yet it does end the token stream with
// an error.
TEST(SlidingWindowFailures, ABufferTheConverterCannotReadFailsAlone) {
    SpeechLogCapture log;
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    manager.streamAudio(monoBuffer(spokenAudio(4, {{10, 1}})));
    // The rate of 500000 Hz is what the converter turns down; the buffer itself is created
    // normally.
    auto unreadable = vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(500000, 1), 1000);
    unreadable->setFrameLength(1000);
    manager.streamAudio(std::move(*unreadable));
    manager.streamAudio(monoBuffer(spokenAudio(4, {{10, 10}})));
    EXPECT_EQ(manager.finish(), "the cat");
    EXPECT_EQ(manager.failedWindowCount(), 0);

    const auto drained = drain<SlidingWindowTokenUpdate>(tokens);
    // The bad buffer arrives after just 4 s of audio, too little for a first window, so the stream
    // ends before a revision is made.
    EXPECT_TRUE(drained.values.empty());
    ASSERT_TRUE(drained.error);
    // The converter's wording is not fixed here. It is taken from the error and then looked for in
    // the log lines, which must quote the same text.
    std::string description;
    try {
        std::rethrow_exception(drained.error);
    } catch (const std::exception& e) {
        description = e.what();
    }
    EXPECT_FALSE(description.empty());
    EXPECT_TRUE(log.hasMessage("Audio buffer processing error: Audio buffer processing failed: " + description));
    EXPECT_TRUE(log.hasMessage("Attempting error recovery for: audioBufferProcessingFailed(" + description + ")"));
    EXPECT_TRUE(log.hasMessage("Recovering from audio buffer error"));
    // Recovery depends on the kind of error: a failed window resets the decoder state, while a bad
    // buffer never reached the decoder and leaves it alone.
    EXPECT_FALSE(log.hasMessage("Successfully reset decoder state during error recovery"));
}

TEST(SlidingWindowFailures, ACancellationWhileDecodingIsNoFailure) {
    SpeechLogCapture log;
    // Set on the decoding thread and read on this one, hence atomic. The model's hook refers to it
    // by reference, so it is declared before the manager and outlives it.
    std::atomic<bool> entered{false};
    AsrModels models = tinyModels();
    models.preprocessor = std::make_shared<InterposedModel>(models.preprocessor, [&](int) {
        // The hook reports that decoding has begun, then holds the window open until the
        // cancellation is visible from inside the decode, and ends with the error a cancelled call
        // throws.
        entered = true;
        while (!vd::exec::currentIsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw vd::exec::CancelledError();
    });
    SlidingWindowAsrManager manager;
    manager.loadModels(models);
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    // A first window needs 13 s, the 11 s chunk and 2 s of right context, so 14 s starts a decode
    // without finish() being called.
    manager.streamAudio(monoBuffer(spokenAudio(14, {{10, 1}})));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This must come after the wait above; cancelling earlier could stop the work before a window
    // was being decoded, and the case would not be tested.
    manager.cancel();
    EXPECT_EQ(manager.failedWindowCount(), 0);
    // The subscriber can tell a cancellation from a failure by this error, and the failure count
    // and the recovery log stay untouched.
    EXPECT_TRUE(isCancelled(drain<SlidingWindowTokenUpdate>(tokens).error));
    EXPECT_FALSE(log.containsPrefix("Attempting error recovery"));
    EXPECT_EQ(manager.finish(), "");
}

}  // namespace
}  // namespace vd::speech::test
