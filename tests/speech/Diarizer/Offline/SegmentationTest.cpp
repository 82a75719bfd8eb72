/*
 * Runs OfflineSegmentationProcessor on short made-up recordings and checks how it cuts them into
 * overlapping windows, groups these into batches, decodes the class scores and reports failures.
 * The scripted tests pair a WindowRecorder with a ramp signal, whose values reveal which sample
 * landed where in a window. The recorder's model writes into the recorder itself, so a test sets
 * the answer fields first, runs process(), and then reads what was recorded. The first recorded
 * entry comes from the processor's warm-up call, which is why window k of the audio is found at
 * index k + 1. The last test swaps the script for a real TorchScript module and ten-second
 * windows.
 */
#include "speech/Diarizer/Offline/OfflineSegmentationProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"
#include "tests/speech/Diarizer/Offline/OfflineTestSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/speech/Diarizer/CategoryLog.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using test::failureOf;
using test::ScriptedModel;

// Windows of 160 samples every 32 (0.01 s windows at 16 kHz).
OfflineDiarizerConfig smallWindows(std::int64_t batchSize = 32) {
    // Only the duration and the batch size change. The step follows from the default
    // configuration: 32 samples are 0.002 s, a fifth of the window.
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    config.segmentation.windowDurationSeconds = 0.01;
    config.segmentation.batchSize = batchSize;
    return config;
}

// A segmentation stand-in that keeps a copy of every window it is given
// (the warm-up included) and answers SCORES for each frame: [n, frames, C].
struct WindowRecorder {
    // In call order, with the windows of one batch laid out one after another.
    std::vector<std::vector<float>> windows;
    std::vector<std::int64_t> batchSizes;
    // One score per class, repeated for each frame. Its length also sets the class count of the
    // output, so a test can offer 7 or 9 classes by changing this field alone.
    std::vector<float> frameScores = {0.0f, 5.0f, 0.0f};  // decodes to class 1
    // With 0.01 s windows, four frames make a frame duration of 0.0025 s.
    std::int64_t frames = 4;
    // Drops the batch dimension, so the answer is [frames, C] however many windows came in.
    bool twoDimensional = false;

    // The lambda captures this, so the recorder must outlive the model and must not be moved while
    // the model is in use. The fields are read at each prediction, not when the model is made.
    std::shared_ptr<ScriptedModel> model() {
        return std::make_shared<ScriptedModel>([this](const vd::ml::FeatureProvider& inputs) {
            const vd::ml::MultiArray audio = test::arrayOf(inputs, "audio");
            const std::int64_t n = audio.shape()[0];
            const std::int64_t samples = audio.shape()[2];
            batchSizes.push_back(n);
            for (std::int64_t i = 0; i < n; ++i) {
                // The samples are copied out because the processor refills the same input array
                // for later batches of equal size. A kept reference to the array would show the
                // last batch's contents.
                std::vector<float> window;
                for (std::int64_t s = 0; s < samples; ++s) window.push_back(static_cast<float>(audio.get({i, 0, s})));
                windows.push_back(std::move(window));
            }
            const auto classes = static_cast<std::int64_t>(frameScores.size());
            std::vector<std::int64_t> shape = {n, frames, classes};
            if (twoDimensional) shape = {frames, classes};
            vd::ml::MultiArray scores(shape, vd::ml::DataType::float32);
            // The flat index modulo the class count gives each frame the same scores. With three
            // classes, elements 0, 1 and 2 are frame 0, and element 4 is frame 1, class 1, which
            // gets 5.
            for (std::int64_t i = 0; i < scores.count(); ++i)
                scores.set(i, frameScores[static_cast<std::size_t>(i % classes)]);
            return vd::ml::DictionaryFeatureProvider({{"segments", vd::ml::FeatureValue(scores)}});
        });
    }
};

// Sample s holds s + 1. Starting at 1 keeps real samples distinct from the zeros used as padding,
// and each value names its own position.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

// A window starts at each multiple of 32 below the sample count, even if little audio is left for
// it. For 160 samples the starts are 0, 32, 64, 96 and 128, and the last window holds 32 samples
// followed by 128 zeros.
TEST(OfflineSegmentation, OverlappingWindowsHoldTheirSamplesAndZeroPadding) {
    WindowRecorder recorder;
    auto model = recorder.model();
    const std::vector<float> audio = ramp(160);
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), *model, smallWindows());
    EXPECT_EQ(output.numChunks, 5);
    ASSERT_EQ(output.chunkOffsets.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(output.chunkOffsets[k], 0.002 * static_cast<double>(k), 1e-12);
    ASSERT_EQ(recorder.windows.size(), 6u);  // the warm-up first
    // The warm-up is a single window of silence and adds nothing to numChunks.
    EXPECT_EQ(recorder.windows[0], std::vector<float>(160, 0.0f));
    for (std::size_t k = 0; k < 5; ++k) {
        std::vector<float> expected(160, 0.0f);
        for (std::size_t s = 0; s + 32 * k < 160; ++s) expected[s] = audio[32 * k + s];
        EXPECT_EQ(recorder.windows[k + 1], expected) << "window " << k;
    }

    // The smallest non-empty input: one sample still makes one full window, with 159 zeros after
    // it.
    WindowRecorder single;
    auto singleModel = single.model();
    const SegmentationOutput one =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource({0.5f}), *singleModel, smallWindows());
    EXPECT_EQ(one.numChunks, 1);
    std::vector<float> expected(160, 0.0f);
    expected[0] = 0.5f;
    EXPECT_EQ(single.windows.back(), expected);
}

// The seventy windows split into 32 + 32 + 6, after the warm-up batch of one. An input array can
// be reused only while the batch size stays the same, so the short last batch needs its own.
TEST(OfflineSegmentation, BatchesWindowsAndReusesOneArrayPerBatchSize) {
    WindowRecorder recorder;
    auto model = recorder.model();
    // 70 windows: starts 0, 32, …, 2208 below 2210 samples.
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(2210)), *model, smallWindows());
    EXPECT_EQ(output.numChunks, 70);
    EXPECT_EQ(recorder.batchSizes, (std::vector<std::int64_t>{1, 32, 32, 6}));
    // Call 0 is the warm-up, so calls 1 and 2 are the two full batches and call 3 is the
    // remainder. isSame tells a reused array from one that is merely equal.
    const auto batchArray = [&](std::size_t call) { return test::arrayOf(model->inputsSeen[call], "audio"); };
    EXPECT_TRUE(batchArray(1).isSame(batchArray(2)));
    EXPECT_FALSE(batchArray(2).isSame(batchArray(3)));
    // Every window after the first is built from its predecessor's overlap.
    for (std::size_t k = 0; k < 70; ++k) EXPECT_EQ(recorder.windows[k + 1][0], static_cast<float>(32 * k + 1));
}

// The best-scoring class names a set of local speakers, and the expected weights are 1 for those
// in the set and 0 for the others. On a tie the lowest class wins, so equal scores mean silence. A
// class index beyond the eight known sets falls back to the last one, all three speakers, and an
// error is logged.
TEST(OfflineSegmentation, DecodesPowersetClassesIntoLocalSpeakers) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> weights;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},     // all equal: class 0
        {{0, 0, 0, 0, 0, 0, 9, 0}, {0, 1, 1}},     // class 6: speakers 1 and 2
        {{0, 0, 0, 0, 0, 0, 0, 0, 3}, {1, 1, 1}},  // class 8 is clamped to the last entry
        {{-1, -2, 7, -3, -5, -6, -7}, {0, 1, 0}},  // 7 classes: speaker 1
    };
    for (const Case& c : cases) {
        vd::test::LogCapture log;
        WindowRecorder recorder;
        recorder.frameScores = c.scores;
        auto model = recorder.model();
        const SegmentationOutput output =
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(100)), *model, smallWindows());
        // A hundred samples give starts 0, 32, 64 and 96, hence four windows, which fit into one
        // batch.
        ASSERT_EQ(output.activity.size(), 4u);
        const LocalSpeakerActivity& first = output.activity[0];
        // Frame 2 stands for the rest, since the recorder gives each frame the same scores.
        EXPECT_EQ((std::vector<float>{first.at(2, 0), first.at(2, 1), first.at(2, 2)}), c.weights);
        const auto errors = test::categoryLines(log, "OfflineSegmentation", vd::sys::LogType::error);
        // Four windows of four frames make 16 clamped frames, yet they share one prediction and so
        // one log line. The warm-up's output adds none.
        EXPECT_EQ(errors.size(), c.scores.size() > 8 ? 1u : 0u);  // once per (decoded) prediction
    }
}

// Without a batch dimension there are scores for just one window per prediction. Four windows in
// batches of two therefore give two chunks, for windows 0 and 2, and the second offset is 64
// samples, or 0.004 s.
TEST(OfflineSegmentation, TwoDimensionalOutputDecodesTheFirstWindowOfEachBatch) {
    WindowRecorder recorder;
    recorder.twoDimensional = true;
    auto model = recorder.model();
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(100)), *model, smallWindows(2));
    EXPECT_EQ(output.numChunks, 2);
    ASSERT_EQ(output.chunkOffsets.size(), 2u);
    EXPECT_NEAR(output.chunkOffsets[1], 0.004, 1e-12);
    EXPECT_NEAR(output.frameDuration, 0.0025, 1e-12);
}

// Returning stop ends the deliveries to the handler, not the segmentation: the handler sees chunk
// 0 alone, while the output still covers all five windows.
TEST(OfflineSegmentation, AHandlerThatStopsStillGetsTheFullOutput) {
    WindowRecorder recorder;
    auto model = recorder.model();
    std::vector<std::int64_t> delivered;
    const SegmentationOutput output = OfflineSegmentationProcessor().process(
        ArrayAudioSampleSource(ramp(160)), *model, smallWindows(), [&](SegmentationChunk chunk) {
            delivered.push_back(chunk.chunkIndex);
            return SegmentationChunkContinuation::stop;
        });
    EXPECT_EQ(delivered, std::vector<std::int64_t>{0});
    EXPECT_EQ(output.numChunks, 5);
}

TEST(OfflineSegmentation, CancellationEndsTheRunAfterTheCurrentBatch) {
    WindowRecorder recorder;
    auto model = recorder.model();
    vd::exec::CancelToken token;
    // process() takes no token argument; it sees this one through the scope, which therefore has
    // to be open before the call.
    vd::exec::CancelScope scope(token);
    std::vector<std::int64_t> delivered;
    EXPECT_THROW(OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(160)), *model, smallWindows(2),
                                                        [&](SegmentationChunk chunk) {
                                                            delivered.push_back(chunk.chunkIndex);
                                                            // Cancelling during chunk 0 does not cut the batch
                                                            // short. Chunk 1 belongs to the same batch of two
                                                            // and is still delivered before CancelledError is
                                                            // thrown.
                                                            token.cancel();
                                                            return SegmentationChunkContinuation::proceed;
                                                        }),
                 vd::exec::CancelledError);
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0, 1}));
}

TEST(OfflineSegmentation, RejectsEmptyAudioAndUnusableOutput) {
    WindowRecorder recorder;
    auto model = recorder.model();
    EXPECT_EQ(
        failureOf([&] { OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), *model, smallWindows()); }),
        "No speech detected in audio");

    // The output has a value but no array, so the message lists the names that were on offer.
    auto noArray = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return vd::ml::DictionaryFeatureProvider({{"count", vd::ml::FeatureValue(std::int64_t(3))}});
    });
    EXPECT_EQ(failureOf([&] {
                  OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(10)), *noArray, smallWindows());
              }),
              "Processing failed: Segmentation model missing expected multiarray output. Available: [\"count\"]");

    // The array is found although it is not called "segments"; it is the rank that gets it
    // rejected, since two or three dimensions are expected.
    auto rankFour = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return vd::ml::DictionaryFeatureProvider(
            {{"log_probs", vd::ml::FeatureValue(test::floatArray({1, 2, 3, 4}, 0))}});
    });
    EXPECT_EQ(failureOf([&] {
                  OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(10)), *rankFour, smallWindows());
              }),
              "Processing failed: Unexpected segmentation output shape [1, 2, 3, 4]");
}

TEST(OfflineSegmentation, TheTinyModelFindsWhoSpeaksInEachFrame) {
    vd::test::TempDir dir;
    test::writeTinySegmentation(dir / "Segmentation.mlmodelc");
    const auto model = vd::ml::loadModel(dir / "Segmentation.mlmodelc");
    // Twelve seconds: speaker 0 until 4 s, speaker 1 until 8 s, then silence. Ten-second windows
    // every 2 s start at 0, 2, 4, 6, 8 and 10 s, which makes the six chunks.
    const auto audio = test::speakerAudio({{4.0, 0.1f}, {4.0, 0.3f}, {4.0, 0.0f}});
    std::vector<SegmentationChunk> chunks;
    const SegmentationOutput output = OfflineSegmentationProcessor().process(
        ArrayAudioSampleSource(audio), *model, OfflineDiarizerConfig::defaults(), [&](SegmentationChunk chunk) {
            chunks.push_back(std::move(chunk));
            return SegmentationChunkContinuation::proceed;
        });
    EXPECT_EQ(output.numChunks, 6);
    EXPECT_EQ(output.numFrames, 500);
    EXPECT_NEAR(output.frameDuration, 0.02, 1e-12);
    ASSERT_EQ(chunks.size(), 6u);
    // At 0.02 s per frame, frame 10 is 0.2 s (speaker 0), frame 300 is 6 s (speaker 1) and frame
    // 450 is 9 s (silence).
    const LocalSpeakerActivity& first = chunks[0].activity;
    EXPECT_EQ(first, output.activity[0]);
    EXPECT_EQ(first.at(10, 0), 1.0f);
    EXPECT_EQ(first.at(10, 1), 0.0f);
    EXPECT_EQ(first.at(300, 1), 1.0f);
    EXPECT_EQ(first.at(450, 0) + first.at(450, 1) + first.at(450, 2), 0.0f);
    // Window 2 starts at 4 s: speaker 1 first, then silence.
    EXPECT_EQ(output.activity[2].at(10, 1), 1.0f);
    // Frame 250 of this window is 4 s + 5 s = 9 s of the recording, which is past the end of
    // speaker 1.
    EXPECT_EQ(output.activity[2].at(250, 1), 0.0f);
}

}  // namespace
}  // namespace vd::speech
