// The Silero detector's chunk inference through real model calls: cutting
// and padding, the state carried from chunk to chunk, the output lookup,
// refused outputs, and the worked segmentations and streaming events run
// through a model whose probability is each chunk's first sample.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "speech/VAD/VadManager.hpp"
#include "tests/speech/VAD/SileroTestModels.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::chunkSpelling;
using vd::test::RecordingModel;

// Writes a model with the given output names and state width, then loads it. The folder is static
// so that it outlasts the call, and the counter gives each model its own name, so two sets of
// options never share files.
std::shared_ptr<vd::ml::Model> loadedSilero(const vd::test::SileroModelOptions& options = {}) {
    static vd::test::TempDir folder;
    static int made = 0;
    const fs::path bundle = folder / ("silero-" + std::to_string(made++) + ".mlmodelc");
    vd::test::writeSileroModel(bundle, options);
    return vd::ml::loadModel(bundle);
}

// One model for the whole file: the tiny module loads in a blink, but
// libtorch's first load does not.
std::shared_ptr<vd::ml::Model> sharedSilero() {
    // One instance can serve many tests because the module keeps nothing between calls: the states
    // go in as inputs and come back as outputs.
    static const std::shared_ptr<vd::ml::Model> model = loadedSilero();
    return model;
}

// Wraps the shared model in a fresh recorder, so each test counts its calls from zero. The model
// must stay declared before the manager: members are initialised in declaration order, and the
// manager is built from it.
struct Detector {
    std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>(sharedSilero());
    VadManager manager{VadConfig::defaults(), model};
};

TEST(SileroChunks, CutsIntoChunksAndCarriesTheState) {
    Detector d;
    // 4,097 samples: a whole chunk and one sample, padded with copies of it.
    std::vector<float> samples(4097);
    // The ramp gives each sample its own value, so an equal value also proves the right position.
    // Dividing by 8,192, a power of two, is exact and keeps the samples between 0 and 0.5.
    std::iota(samples.begin(), samples.end(), 0.0f);
    for (auto& s : samples) s /= 8192.0f;
    const auto results = d.manager.process(std::span<const float>(samples));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(d.model->callCount(), 2u);
    EXPECT_FLOAT_EQ(results[0].probability, samples[0]);
    EXPECT_FLOAT_EQ(results[1].probability, samples[4096]);
    // The second call saw the first call's hidden state and the last 64
    // samples of the first chunk as its context.
    EXPECT_EQ(results[1].outputState.hiddenState, std::vector<float>(128, 2.0f));
    EXPECT_EQ(
        std::vector<float>(results[1].outputState.cellState.begin(), results[1].outputState.cellState.begin() + 64),
        std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    // The padded chunk's context is 64 copies of its one sample.
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(64, samples[4096]));
    EXPECT_GE(results[0].processingTime, 0.0);
}

// Empty audio has no chunks at all, unlike an empty chunk handed to processChunk, which is filled
// with zeros and does reach the model.
TEST(SileroChunks, EmptyAudioCallsNoModel) {
    Detector d;
    EXPECT_TRUE(d.manager.process(std::span<const float>()).empty());
    EXPECT_TRUE(d.manager.segmentSpeech(std::span<const float>()).empty());
    EXPECT_EQ(d.model->callCount(), 0u);
}

// The ramp starts at 1, so the expected context is the values 4,033 to 4,096, and the 904 samples
// after them leave no trace in it. A short chunk is padded with its last sample, but an empty one
// has none to repeat, so it becomes zeros.
TEST(SileroChunks, LongChunksAreCutAndEmptyOnesAreZeros) {
    Detector d;
    std::vector<float> five(5000);
    std::iota(five.begin(), five.end(), 1.0f);
    const VadResult cut = d.manager.processChunk(five);
    EXPECT_EQ(cut.outputState.context, std::vector<float>(five.begin() + 4032, five.begin() + 4096));

    const VadResult empty = d.manager.processChunk({});
    EXPECT_FLOAT_EQ(empty.probability, 0.0f);
    EXPECT_EQ(empty.outputState.context, std::vector<float>(64, 0.0f));

    // No state is the initial state.
    const VadResult a = d.manager.processChunk(five);
    const VadResult b = d.manager.processChunk(five, VadState::initial());
    // Only the state and the probability are compared, because two runs need not take the same
    // processing time.
    EXPECT_EQ(a.outputState, b.outputState);
    EXPECT_EQ(a.probability, b.probability);
}

// A chunk is active from the threshold itself upwards: nextafter gives the largest float below it,
// and that is already inactive. NaN fails every ordered comparison, so the chunk counts as
// inactive, while its probability is still handed back as NaN.
TEST(SileroChunks, ThresholdAndNotANumber) {
    Detector d;
    const float threshold = VadConfig::defaults().defaultThreshold;
    EXPECT_TRUE(d.manager.processChunk(std::vector<float>(4096, threshold)).isDadezActive);
    EXPECT_FALSE(d.manager.processChunk(std::vector<float>(4096, std::nextafter(threshold, 0.0f))).isDadezActive);
    const VadResult nan = d.manager.processChunk(std::vector<float>(4096, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(nan.probability));
    EXPECT_FALSE(nan.isDadezActive);
}

// The model adds 1 to each hidden value, so 128 fours show that 128 of the 200 threes went in. It
// passes the upper half of the cell state through unchanged, and positions 64 to 127 lie past the
// ten fives, so zeros there show the padding.
TEST(SileroChunks, StatesOfOtherLengthsAreCutOrPadded) {
    Detector d;
    VadState state = VadState::initial();
    state.hiddenState = std::vector<float>(200, 3.0f);  // cut to 128
    state.cellState = std::vector<float>(10, 5.0f);     // zeros after 10
    const VadResult result = d.manager.processChunk(std::vector<float>(4096, 0.1f), state);
    EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 4.0f));
    EXPECT_EQ(std::vector<float>(result.outputState.cellState.begin() + 64, result.outputState.cellState.end()),
              std::vector<float>(64, 0.0f));
}

// Each name contains the one looked for, in another case or with more text around it. The distinct
// results show that the names were not mixed up: 0.25 is the chunk's first sample, and 1.0 is the
// initial zero hidden state plus 1.
TEST(SileroModel, OutputsAreFoundByLongerNamesInAnyCase) {
    const auto model = loadedSilero({"Final_VAD_Output_0", "Model_NEW_HIDDEN_STATE", "new_cell_state_out"});
    VadManager manager(VadConfig::defaults(), model);
    const VadResult result = manager.processChunk(std::vector<float>(4096, 0.25f));
    EXPECT_FLOAT_EQ(result.probability, 0.25f);
    EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1.0f));
}

// Each case spoils one thing. The first three rename an output so that it no longer contains the
// name looked for; the last keeps the names but returns states of 64 values, which must be refused
// rather than read past their end.
TEST(SileroModel, MissingAndShortOutputsAreRefused) {
    struct Case {
        vd::test::SileroModelOptions options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"probability", "new_hidden_state", "new_cell_state", 128}, "Model processing failed: No VAD output"},
        {{"vad_output", "hidden", "new_cell_state", 128}, "Model processing failed: No new hidden state output"},
        {{"vad_output", "new_hidden_state", "cell", 128}, "Model processing failed: No new cell state output"},
        {{"vad_output", "new_hidden_state", "new_cell_state", 64},
         "Model processing failed: output 'new_hidden_state' holds 64 values, expected at least 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        VadManager manager(VadConfig::defaults(), loadedSilero(c.options));
        try {
            manager.process(std::vector<float>(8192, 0.5f));
            // Reached only if nothing was thrown; without it, a model accepted by mistake would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const VadError& error) {
            EXPECT_EQ(error.code(), VadError::Code::modelProcessingFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// A null model is accepted at construction. The refusal comes with the first chunk, under a code
// of its own, so callers can tell it from a failed inference.
TEST(SileroModel, WithoutAModelNothingRuns) {
    VadManager manager(VadConfig::defaults(), nullptr);
    EXPECT_FALSE(manager.isAvailable());
    try {
        manager.processChunk(std::vector<float>(4096, 0.5f));
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.code(), VadError::Code::notInitialized);
        EXPECT_STREQ(error.what(), "VAD system not initialized");
    }
}

// ---- worked segmentations through model calls ------------------------------

struct SegmentationCase {
    const char* name;
    std::vector<float> probabilities;
    // May end inside the last chunk: 10,000 samples hold two whole chunks and 1,808 samples of a
    // third.
    std::size_t length;
    VadSegmentationConfig config;
    std::vector<VadSegment> expected;
};

// Times are sample positions divided by 16,000, and a chunk is 4,096 samples. In the first case
// speech starts at 4,096, less 1,600 of padding: 2,496, or 0.156 s. Silence starts at 12,288 and
// is long enough at the last chunk, 24,576, where it measures 12,288 against the 12,000 required.
// The end is 12,288 plus 1,600: 13,888, or 0.868 s.
TEST(SileroSegmentation, WorkedExamples) {
    const VadSegmentationConfig defaults;
    // Where segments share their gap, speech covers 0 to 4,096 and 12,288 to 16,384. The 8,192
    // samples between cannot hold two paddings of 4,800, so both sides meet in the middle at
    // 8,192, or 0.512 s. A negative threshold of 0.5 puts the speech threshold at 0.65, which is
    // why 0.66 counts as speech. The dropped speech is 4,096 samples long against a minimum of
    // 4,800.
    std::vector<SegmentationCase> cases = {
        {"speech in the middle", {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 28672, defaults, {{0.156, 0.868}}},
        {"open at the end of a short last chunk", {0.1f, 0.9f, 0.9f}, 10000, defaults, {{0.156, 0.625}}},
        {"a single speech chunk at the end", {0.1f, 0.1f, 0.1f, 0.9f}, 16384, defaults, {{0.668, 1.024}}},
        {"exactly the threshold is speech", {0.85f, 0.1f, 0.1f, 0.1f, 0.1f}, 20480, defaults, {{0.0, 0.356}}},
        {"between the thresholds changes nothing",
         {0.9f, 0.75f, 0.75f, 0.75f, 0.1f, 0.1f, 0.1f, 0.1f},
         32768,
         defaults,
         {{0.0, 1.124}}},
        {"close segments share their gap",
         {0.9f, 0.1f, 0.1f, 0.9f},
         16384,
         VadSegmentationConfig(defaults).setMinSilenceDuration(0.25).setSpeechPadding(0.3),
         {{0.0, 0.512}, {0.512, 1.024}}},
        {"speech ends at the start of its silence", {0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 20480, defaults, {{0.0, 0.356}}},
        {"a negative threshold sets both",
         {0.66f, 0.49f, 0.49f, 0.49f, 0.49f},
         20480,
         VadSegmentationConfig(defaults).setNegativeThreshold(0.5f),
         {{0.0, 0.356}}},
        {"too short speech is dropped",
         {0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         20480,
         VadSegmentationConfig(defaults).setMinSpeechDuration(0.3),
         {}},
    };
    // Sixty chunks of speech run past the longest speech with no silence
    // to split at: cut at the current chunk, quiet until the next speech.
    cases.push_back({"forced split without a candidate",
                     std::vector<float>(60, 0.9f),
                     245760,
                     defaults,
                     {{0.0, 13.668}, {13.724, 15.36}}});
    // The forced split above falls at chunk 53, position 217,088, the first one past the limit of
    // 216,704 samples. With padding the segment ends at 218,688, or 13.668 s. Speech starts again
    // at the next chunk, 221,184, less 1,600: 219,584, or 13.724 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d;
        const auto samples = chunkSpelling(c.probabilities, c.length);
        const auto segments = d.manager.segmentSpeech(samples, c.config);
        ASSERT_EQ(segments.size(), c.expected.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // The expected times are written to the millisecond, so the tolerance is half of one,
            // which is 8 samples.
            EXPECT_NEAR(segments[i].startTime, c.expected[i].startTime, 5e-4);
            EXPECT_NEAR(segments[i].endTime, c.expected[i].endTime, 5e-4);
        }
    }
}

TEST(SileroSegmentation, SegmentAudioIsTheSegmentsSamples) {
    Detector d;
    EXPECT_TRUE(d.manager.segmentSpeechAudio(chunkSpelling({0.1f, 0.1f, 0.1f})).empty());
    // Speech reaching the end returns exactly the rest of the audio.
    const auto samples = chunkSpelling({0.1f, 0.1f, 0.1f, 0.9f});
    const auto pieces = d.manager.segmentSpeechAudio(samples);
    ASSERT_EQ(pieces.size(), 1u);
    // Speech begins at the fourth chunk, 12,288, and gains 1,600 samples of padding in front but
    // none behind, where the audio ends: 5,696 samples in all.
    EXPECT_EQ(pieces[0], std::vector<float>(samples.begin() + (12288 - 1600), samples.end()));
}

// The returned state holds the position, the trigger and the model's own state, so each call must
// be given the state that the call before it returned.
TEST(SileroStreaming, StartAndEndEvents) {
    Detector d;
    VadStreamState state = d.manager.makeStreamState();
    std::vector<std::optional<VadStreamEvent>> events;
    for (float p : {0.9f, 0.1f, 0.1f, 0.1f, 0.1f}) {
        const auto result = d.manager.processStreamingChunk(std::vector<float>(4096, p), state,
                                                            VadSegmentationConfig::defaults(), true, 2);
        EXPECT_FLOAT_EQ(result.probability, p);
        state = result.state;
        events.push_back(result.event);
    }
    ASSERT_TRUE(events[0]);
    EXPECT_TRUE(events[0]->isStart());
    EXPECT_EQ(events[0]->sampleIndex, 0);
    // The silence starts at 4,096. At the fourth chunk, position 12,288, it is only 8,192 samples
    // long; at the fifth, position 16,384, it reaches 12,288 and passes the 12,000 required.
    EXPECT_FALSE(events[1] || events[2] || events[3]);
    ASSERT_TRUE(events[4]);
    EXPECT_TRUE(events[4]->isEnd());
    // The end is dated back to the start of the silence plus the padding, 4,096 + 1,600, not to
    // the chunk that confirmed it. That is 0.356 s, which two decimal places turn into 0.36.
    EXPECT_EQ(events[4]->sampleIndex, 5696);
    ASSERT_TRUE(events[4]->time);
    EXPECT_DOUBLE_EQ(*events[4]->time, 0.36);
    EXPECT_FALSE(state.triggered);
    EXPECT_EQ(state.processedSamples, 20480);
    // The state carried the model's state too.
    EXPECT_EQ(state.modelState.hiddenState, std::vector<float>(128, 5.0f));
}

// Eighty chunks last 20.48 s, long enough for the batch rules to force a split. Streaming raises
// no such split, so the trigger stays on and no second start follows.
TEST(SileroStreaming, LongSpeechRaisesOneStartOnly) {
    Detector d;
    VadStreamState state = d.manager.makeStreamState();
    int events = 0;
    for (int i = 0; i < 80; ++i) {
        const auto result = d.manager.processStreamingChunk(std::vector<float>(4096, 0.95f), state);
        events += result.event ? 1 : 0;
        state = result.state;
    }
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(state.triggered);
}

TEST(SileroStreaming, ShortPiecesCountAsHandedIn) {
    Detector d;
    VadStreamState state = d.manager.makeStreamState();
    // A 1,000-sample silent piece, then speech: the start is that speech
    // piece's position less the padding, never below 0.
    state = d.manager.processStreamingChunk(std::vector<float>(1000, 0.1f), state).state;
    const auto start = d.manager.processStreamingChunk(std::vector<float>(3000, 0.9f), state);
    ASSERT_TRUE(start.event);
    EXPECT_EQ(start.event->sampleIndex, 0);
    // The position grows by the samples handed in, 1,000 and then 3,000, not by the padded chunk
    // length the model is given.
    EXPECT_EQ(start.state.processedSamples, 4000);
    // The call did not ask for times in seconds, so the event carries only its sample index.
    EXPECT_FALSE(start.event->time);
}

TEST(SileroStreaming, TimeResolutionIsCheckedBeforeTheModelRuns) {
    Detector d;
    for (int resolution : {-1, 10}) {
        EXPECT_THROW(d.manager.processStreamingChunk(std::vector<float>(4096, 0.9f), d.manager.makeStreamState(),
                                                     VadSegmentationConfig::defaults(), true, resolution),
                     std::invalid_argument);
    }
    // The exceptions alone would also be seen if the check came after inference; the zero count is
    // what proves the order.
    EXPECT_EQ(d.model->callCount(), 0u);
}

}  // namespace
}  // namespace vd::speech
