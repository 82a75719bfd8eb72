// The LS-EEND diarizer over tone models: the warm-up and frame count of a
// stream, progress, finalizing, a chunk loop that fails part-way, speaker
// enrolment (and its restore when the run fails), and the calls refused
// without a model.

#include <gtest/gtest.h>

#include "speech/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"
#include "tests/speech/Diarizer/ToneRecordings.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech::test {
namespace {

class LSEENDDiarizerTest : public ::testing::Test {
protected:
    std::shared_ptr<LSEENDModel> model(std::int64_t chunkSize, std::int64_t convDelay,
                                       const ToneModelOptions& options = {}) {
        const auto folder = dir / ("m" + std::to_string(counter++) + ".mlmodelc");
        writeToneLSEEND(folder, toneMetadata(chunkSize, convDelay), options);
        return std::make_shared<LSEENDModel>(folder, vd::ml::ComputeUnits::cpuOnly);
    }
    // PARTS at 8 kHz.
    std::vector<float> tones(const std::vector<ToneSpan>& parts) {
        const auto file = dir / ("t" + std::to_string(counter++) + ".wav");
        writeToneRecording(file, parts);
        return AudioConverter(8000.0).resampleAudioFile(file);
    }
    // One 0.1 s frame of 3 slots is 800 samples; a chunk of C frames 800 × C.
    static std::vector<float> silence(std::size_t samples) { return std::vector<float>(samples, 0.0f); }

    vd::test::TempDir dir;
    int counter = 0;
};

TEST_F(LSEENDDiarizerTest, AStreamDropsTheWarmUpOnceAndReportsProgress) {
    LSEENDDiarizer diarizer(model(4, 3));
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    EXPECT_EQ(diarizer.numSpeakers(), 3);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 10.0, 1e-5);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 3);

    // Less than a chunk: nothing.
    EXPECT_FALSE(diarizer.process(silence(1000), std::nullopt));
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 0);

    const auto update = diarizer.process(silence(3 * 3200), std::nullopt);
    ASSERT_TRUE(update);
    const std::int64_t first = diarizer.numFramesProcessed();
    EXPECT_EQ(first % 4, 4 - 3);
    EXPECT_EQ(diarizer.framesFedToModel(), first + 3);
    diarizer.process(silence(2 * 3200), std::nullopt);
    EXPECT_EQ(diarizer.numFramesProcessed(), first + 8);

    EXPECT_TRUE(diarizer.finalizeSession());
    EXPECT_FALSE(diarizer.finalizeSession());
    // Every frame of audio reached the timeline: 1.35 s and the tail.
    EXPECT_GE(diarizer.numFramesProcessed(), 20);

    // Whole recordings report each chunk.
    std::vector<std::array<std::int64_t, 3>> calls;
    diarizer.processComplete(silence(10 * 3200), std::nullopt, std::nullopt, false,
                             [&](std::int64_t done, std::int64_t total, std::int64_t n) {
                                 calls.push_back({done, total, n});
                             });
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i][2], static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(calls[i][0], calls[i][2] * 3200);
        EXPECT_EQ(calls[i][1], static_cast<std::int64_t>(calls.size()) * 3200);
    }
    // Without finalizing, the delayed tail stays out.
    EXPECT_LT(diarizer.numFramesProcessed(), 40);

    diarizer.reset();
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_TRUE(diarizer.finalizeSession());
}

TEST_F(LSEENDDiarizerTest, WithoutAModelOnlyEmptyAudioIsTaken) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_NO_THROW(diarizer.addAudio({}, std::nullopt));
    const auto code = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const LSEENDError& e) {
            return e.code();
        }
        return LSEENDError::Code::inferenceFailed;
    };
    const auto samples = silence(800);
    EXPECT_EQ(code([&] { diarizer.addAudio(samples, std::nullopt); }), LSEENDError::Code::notInitialized);
    EXPECT_EQ(code([&] { diarizer.process(); }), LSEENDError::Code::notInitialized);
    EXPECT_EQ(code([&] { diarizer.finalizeSession(); }), LSEENDError::Code::notInitialized);
    EXPECT_EQ(code([&] { diarizer.processComplete(samples); }), LSEENDError::Code::notInitialized);
    EXPECT_EQ(code([&] { diarizer.enrollSpeaker(samples); }), LSEENDError::Code::notInitialized);
    EXPECT_THROW(diarizer.addAudio(samples, 0.0), std::invalid_argument);

    diarizer.initialize(model(1, 1));
    EXPECT_TRUE(diarizer.process(silence(8000), std::nullopt));
    const auto timeline = diarizer.timeline();
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline(), timeline);
    EXPECT_GT(timeline->numFinalizedFrames(), 0);
    diarizer.initialize(model(1, 1));
    EXPECT_NE(diarizer.timeline(), timeline);
}

TEST_F(LSEENDDiarizerTest, AChunkLoopFailingPartWayKeepsTheFramesThatRan) {
    // The model fails at its sixth chunk since the state was zeroed.
    LSEENDDiarizer failing(model(2, 1, {.failAfterChunks = 5}));
    LSEENDDiarizer sound(model(2, 1));
    const auto audio = tones({{"low", 1.0}, {"high", 0.6}});
    EXPECT_THROW(failing.process(audio, std::nullopt), vd::ml::ModelError);
    sound.process(audio, std::nullopt);
    // Five chunks ran: their frames are on the timeline, in place.
    EXPECT_EQ(failing.numFramesProcessed(), 5 * 2 - 1);
    EXPECT_EQ(failing.framesFedToModel(), 6 * 2);
    const auto expected = sound.timeline()->finalizedPredictions();
    ASSERT_GT(expected.size(), 9u * 3);
    EXPECT_EQ(failing.timeline()->finalizedPredictions(),
              std::vector<float>(expected.begin(), expected.begin() + 9 * 3));
}

TEST_F(LSEENDDiarizerTest, EnrolmentNamesTheSpeakerOfTheSample) {
    LSEENDDiarizer diarizer(model(2, 1));
    // Samples end in a pause, so that their speech is final when they end.
    const auto low = tones({{"low", 2.0}, {"quiet", 0.5}});
    const auto high = tones({{"high", 2.0}, {"quiet", 0.5}});

    const auto ada = diarizer.enrollSpeaker(low, std::nullopt, "Ada");
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->name(), "Ada");
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.framesFedToModel(), 0);

    // Every speaker of this sample is named: nothing, and nothing changes.
    // (The stream ends quiet, so that the model's memory of it has faded
    // when the sample starts.)
    diarizer.process(tones({{"high", 1.0}, {"quiet", 1.0}}), std::nullopt);
    const auto before = diarizer.timeline()->finalizedPredictions();
    const auto fed = diarizer.framesFedToModel();
    EXPECT_FALSE(diarizer.enrollSpeaker(low, std::nullopt, "Bea"));
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), before);
    EXPECT_EQ(diarizer.framesFedToModel(), fed);

    // A new name goes to the slot that spoke, one not named yet.
    const auto bea = diarizer.enrollSpeaker(high, std::nullopt, "Bea");
    ASSERT_TRUE(bea);
    EXPECT_NE(bea->index(), ada->index());
    const auto speakers = diarizer.timeline()->speakers();
    EXPECT_EQ(speakers.at(ada->index())->name(), "Ada");
}

TEST_F(LSEENDDiarizerTest, AnEnrolmentThatFailsLeavesTheStreamAsItWas) {
    const auto first = tones({{"low", 0.8}});
    const auto sample = tones({{"high", 2.0}});
    const auto next = tones({{"high", 0.4}});
    LSEENDDiarizer failing(model(2, 1, {.failAfterChunks = 6}));
    LSEENDDiarizer plain(model(2, 1, {.failAfterChunks = 6}));
    for (auto* d : {&failing, &plain}) d->process(first, std::nullopt);
    const auto before = failing.timeline()->finalizedPredictions();
    const auto fed = failing.framesFedToModel();

    EXPECT_THROW(failing.enrollSpeaker(sample, std::nullopt, "Ada"), vd::ml::ModelError);
    EXPECT_EQ(failing.timeline()->finalizedPredictions(), before);
    EXPECT_EQ(failing.framesFedToModel(), fed);
    // The sample is not part of the stream, and the model state is back:
    // the stream goes on as if nothing had been tried.
    for (auto* d : {&failing, &plain}) d->process(next, std::nullopt);
    EXPECT_EQ(failing.timeline()->finalizedPredictions(), plain.timeline()->finalizedPredictions());
}

}  // namespace
}  // namespace vd::speech::test
