/*
 * Runs the embedding extractor on tiny saved models and on synthetic audio in which a voice is
 * known by its loudness, so the peak of an embedding tells which voice was heard. Hand-made
 * speaker activity goes in, and the tests check which windows and speakers come out, with which
 * frames and times, and how rows are batched for the PLDA step. Wrappers around the embedding
 * model count, delay or measure predictions and pass its results on unchanged. The tests of
 * budgets and parallel models compare with a plain one-model run, whose embeddings must be matched
 * exactly.
 */
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Offline/ModelArrays.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"
#include "tests/speech/Diarizer/Offline/OfflineTestSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/speech/Diarizer/CategoryLog.hpp"
#include "tests/support/RuntimeSymbol.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

using test::failureOf;
using test::ScriptedModel;

// The bin of the embedding's peak: loudness × 256 / 0.6.
std::size_t peakBin(const std::vector<float>& embedding) {
    // A level of 0.1 peaks near bin 42.7 and 0.3 near bin 128, so a tolerance of one bin keeps the
    // voices apart. On equal values the lowest bin wins.
    return static_cast<std::size_t>(std::max_element(embedding.begin(), embedding.end()) - embedding.begin());
}

// BATCHES is held by reference and must outlive the model. Each call notes its row count and
// answers with as many rows of ones, so the batching can be read afterwards and the projected
// values are known.
std::shared_ptr<ScriptedModel> countingRho(std::vector<std::int64_t>& batches) {
    return std::make_shared<ScriptedModel>([&batches](const vd::ml::FeatureProvider& inputs) {
        const std::int64_t rows = test::arrayOf(inputs, "embeddings").shape()[0];
        batches.push_back(rows);
        return vd::ml::DictionaryFeatureProvider({{"rho", vd::ml::FeatureValue(test::floatArray({rows, 128}, 1.0f))}});
    });
}

// Windows of 50 frames (0.2 s each) over 10 s; each row of SPEAKERS gives
// the frames [first, last) in which local speaker 0, 1 or 2 talks.
LocalSpeakerActivity window(const std::vector<std::vector<std::pair<int, int>>>& speakers) {
    // A speaker without a row, or with an empty one, stays silent. The pair {0, 30} marks frames 0
    // to 29.
    LocalSpeakerActivity activity(50, 3);
    for (std::size_t s = 0; s < speakers.size(); ++s) {
        for (const auto& [first, last] : speakers[s]) {
            for (int f = first; f < last; ++f) activity.set(static_cast<std::size_t>(f), s);
        }
    }
    return activity;
}

// Windows and offsets pair up by index, so both lists need the same length. Fifty frames of 0.2 s
// make the 10 s window of the default configuration.
SegmentationOutput segmentationOf(const std::vector<LocalSpeakerActivity>& windows,
                                  const std::vector<double>& offsets) {
    SegmentationOutput output;
    output.activity = windows;
    output.numChunks = static_cast<std::int64_t>(windows.size());
    output.numFrames = 50;
    output.numSpeakers = 3;
    output.chunkOffsets = offsets;
    output.frameDuration = 0.2;
    return output;
}

// GoogleTest builds this fixture afresh for each test, so the recorded PLDA batches start empty.
// The folder is declared before the models and so outlives them when the members are destroyed in
// reverse order.
class Extraction : public ::testing::Test {
protected:
    Extraction() {
        test::writeTinyFbank(dir / "FBank.mlmodelc");
        test::writeTinyEmbedding(dir / "Embedding.mlmodelc");
        fbank = vd::ml::loadModel(dir / "FBank.mlmodelc");
        embedding = vd::ml::loadModel(dir / "Embedding.mlmodelc");
    }

    // The parameter hides the fixture's member of the same name: extractor() has no PLDA transform
    // at all, and a test that needs one writes extractor(plda). The copy handed over still records
    // into pldaBatches, because the scripted model behind it refers to that vector.
    OfflineEmbeddingExtractor extractor(std::optional<PLDATransform> plda = std::nullopt,
                                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults()) const {
        return OfflineEmbeddingExtractor(fbank, embedding, std::move(plda), config);
    }

    vd::test::TempDir dir;
    std::shared_ptr<vd::ml::Model> fbank;
    std::shared_ptr<vd::ml::Model> embedding;
    // Must stay above plda, whose initializer takes a reference to it: members are built in the
    // order they are declared.
    std::vector<std::int64_t> pldaBatches;
    PLDATransform plda{countingRho(pldaBatches), std::vector<double>(128, 1.0)};
};

TEST_F(Extraction, ReadsItsShapesFromTheModels) {
    const OfflineEmbeddingExtractor e = extractor();
    EXPECT_EQ(e.fbankInputShape(), (std::vector<std::int64_t>{1, 1, 160000}));
    EXPECT_EQ(e.audioSampleCount(), 160000);
    EXPECT_EQ(e.weightInputShape(), (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(e.weightFrameCount(), 589);
    EXPECT_EQ(e.modelBatchLimit(), 32);

    // A longer declared input still takes one window of samples.
    OfflineDiarizerConfig shortWindow = OfflineDiarizerConfig::defaults();
    shortWindow.segmentation.windowDurationSeconds = 5.0;
    EXPECT_EQ(extractor(std::nullopt, shortWindow).audioSampleCount(), 80000);

    // Plays an FBANK model without the expected input. The constructor itself must refuse it and
    // log one error.
    auto blank = std::make_shared<ScriptedModel>(
        [](const vd::ml::FeatureProvider&) { return vd::ml::DictionaryFeatureProvider(); });
    vd::test::LogCapture log;
    EXPECT_EQ(failureOf([&] {
                  OfflineEmbeddingExtractor(blank, embedding, std::nullopt, OfflineDiarizerConfig::defaults());
              }),
              "Processing failed: FBANK model is missing `audio` multiarray input; required for offline pipeline");
    EXPECT_EQ(test::categoryLines(log, "OfflineEmbedding", vd::sys::LogType::error).size(), 1u);
}

TEST(ExtractorShapes, ResolveDeclaredShapes) {
    using E = OfflineEmbeddingExtractor;
    // Dimensions of zero or below count as unknown and are passed over: {1, 4, -1} resolves to 4.
    // The fallback is used when no positive dimension is left or no shape is declared.
    EXPECT_EQ(E::resolveElementCount(std::vector<std::int64_t>{1, 589}, 7), 589);
    EXPECT_EQ(E::resolveElementCount(std::vector<std::int64_t>{1, 4, -1}, 589), 4);
    EXPECT_EQ(E::resolveElementCount(std::vector<std::int64_t>{-1, 0}, 589), 589);
    EXPECT_EQ(E::resolveElementCount(std::nullopt, 589), 589);
    EXPECT_EQ(E::dimensionHint(std::vector<std::int64_t>{1, 2, 3, 4}), 4u);
    EXPECT_EQ(E::dimensionHint(std::nullopt), 0u);
    // An unknown dimension takes the fallback at its own index: -1 at index 1 becomes 8. Index 2
    // lies past the two fallback values and takes the last of them, also 8. With no usable
    // fallback the dimension becomes 1, as the next two checks show.
    EXPECT_EQ(E::sanitizedShape(std::vector<std::int64_t>{1, -1, 0, 5}, {9, 8}),
              (std::vector<std::int64_t>{1, 8, 8, 5}));
    EXPECT_EQ(E::sanitizedShape(std::nullopt, {1, 0, 3}), (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(E::sanitizedShape(std::vector<std::int64_t>{-1}, {}), (std::vector<std::int64_t>{1}));
}

TEST(ExtractorHelpers, ResamplesWeightsAndFindsSilentFrames) {
    const WeightInterpolation::InterpolationCoefficients up(3, 6);
    // Output points sit at sample centres: point i reads position (i + 0.5) × 3 / 6 - 0.5. Point 1
    // reads 0.25; points 0 and 5 would read -0.25 and 2.25, so they are held to the ends, 0 and 2.
    EXPECT_EQ(up.interpolate({0, 1, 2}), (std::vector<float>{0, 0.25f, 0.75f, 1.25f, 1.75f, 2}));
    EXPECT_TRUE(up.interpolate({}).empty());

    // Frames cover [160 f, 160 f + 400): frame 0 holds sample 100, frames 4
    // and 5 hold sample 900; frames past the audio are silent.
    std::vector<float> audio(1000, 0.0f);
    audio[100] = 0.001f;
    audio[900] = -0.5f;
    EXPECT_EQ(SilenceAwareFbank::silentFrames(audio, 8),
              (std::vector<bool>{false, true, true, true, false, false, true, true}));
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());

    EXPECT_FLOAT_EQ(OfflineEmbeddingExtractor::maskCosineSimilarity({1, 0}, {1, 0}), 1.0f);
    // Masks of different lengths and a mask of zeros both give 0, so neither can pass for a match;
    // the zero mask would otherwise divide by a norm of 0.
    EXPECT_EQ(OfflineEmbeddingExtractor::maskCosineSimilarity({1, 0}, {1, 0, 0}), 0.0f);
    EXPECT_EQ(OfflineEmbeddingExtractor::maskCosineSimilarity({0, 0}, {1, 0}), 0.0f);
}

TEST(ExtractorHelpers, RecentresFilterBanksOnFramesThatHoldAudio) {
    // Two bins, four frames; the audio (800 samples) is silent from frame 2
    // on, so bin means are taken over frames 0 and 1 only.
    const auto features = [] {
        vd::ml::MultiArray f({1, 1, 2, 4}, vd::ml::DataType::float32);
        const float values[] = {1, 3, 10, 10, 2, 2, 7, 7};
        for (int i = 0; i < 8; ++i) f.set(i, values[i]);
        return f;
    };
    vd::ml::MultiArray audio({1, 1, 800}, vd::ml::DataType::float32);
    // Frame 1 covers samples 160 to 559 and still holds some of these 200; frame 2 begins at 320
    // and holds none.
    for (int i = 0; i < 200; ++i) audio.set(i, 0.25);
    vd::ml::MultiArray centred = features();
    OfflineEmbeddingExtractor::recenterOnSignal(centred, audio);
    // Values lie bin by bin. Bin 0 has the mean (1 + 3) / 2 = 2 and bin 1 has (2 + 2) / 2 = 2. The
    // mean is subtracted from the silent frames as well, so 10 becomes 8 and 7 becomes 5.
    const std::vector<float> expected = {-1, 1, 8, 8, 0, 0, 5, 5};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(static_cast<float>(centred.get(i)), expected[static_cast<std::size_t>(i)]);

    for (const double level : {0.0, 0.5}) {  // all silent, or no silent frame
        vd::ml::MultiArray flat({1, 1, 800}, vd::ml::DataType::float32);
        for (int i = 0; i < 800; ++i) flat.set(i, level);
        vd::ml::MultiArray same = features();
        OfflineEmbeddingExtractor::recenterOnSignal(same, flat);
        // Element 1 keeps its 3. With every frame silent there is none to take a mean over, and
        // with no silent frame the features are left as they are.
        EXPECT_EQ(same.get(1), 3.0);
    }
}

TEST(ExtractorHelpers, CutsSpansIntoSamplesAndPieces) {
    using E = OfflineEmbeddingExtractor;
    // The limit sets the number of pieces, not their length: 25 samples with at most 10 each need
    // three, and the cuts at 25 / 3 and 50 / 3 are rounded down to 8 and 16. The pieces come out
    // nearly equal, with no short remainder of 5.
    EXPECT_EQ(E::spanPieces({0, 25}, 10), (std::vector<E::SampleRange>{{0, 8}, {8, 16}, {16, 25}}));
    EXPECT_EQ(E::spanPieces({5, 5}, 10), std::vector<E::SampleRange>{});
    EXPECT_EQ(E::spanPieces({0, 10}, 0), std::vector<E::SampleRange>{});
    EXPECT_EQ(E::sampleRange(-1.0, 2.5, 16000, 80000), (E::SampleRange{0, 40000}));
    EXPECT_EQ(E::sampleRange(4.0, 9.0, 16000, 80000), (E::SampleRange{64000, 80000}));
    struct Case {
        double a, b;
        std::string message;
    };
    // A start exactly at the end of the audio, 80000 samples or 5.0 s, is already refused. The
    // empty span is reported as a processing failure and the other three as invalid spans. In nans
    // the last letter is the unit.
    const Case cases[] = {
        {1.0, 1.0, "Processing failed: embedSpan: empty span [1.0s, 1.0s)"},
        {5.0, 6.0, "Invalid span: span [5.0s, 6.0s) starts after the audio ends (5.0s)"},
        {3.0, 2.0, "Invalid span: span [3.0s, 2.0s) ends before it starts"},
        {std::nan(""), 2.0, "Invalid span: span [nans, 2.0s) is not finite"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf([&] { E::sampleRange(c.a, c.b, 16000, 80000); }), c.message);
}

TEST_F(Extraction, EmbedsSpansByTheirLoudness) {
    const auto audio = test::speakerAudio({{10.0, 0.1f}, {15.0, 0.3f}});
    const ArrayAudioSampleSource source(audio);
    const OfflineEmbeddingExtractor e = extractor();
    EXPECT_NEAR(static_cast<double>(peakBin(e.embedSpan(source, 0.0, 25.0))), 0.1 * 256 / 0.6, 1.0);
    const auto spans = e.embedSpans(source, {{0.5, 3.0}, {12.0, 25.0}});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_NEAR(static_cast<double>(peakBin(spans[0])), 0.1 * 256 / 0.6, 1.0);
    EXPECT_NEAR(static_cast<double>(peakBin(spans[1])), 0.3 * 256 / 0.6, 1.0);
    EXPECT_TRUE(e.embedSpans(source, {}).empty());
    EXPECT_EQ(failureOf([&] {
                  // The first span is good, yet one bad span makes the whole call throw; no
                  // partial result comes back.
                  e.embedSpans(source, {{1.0, 2.0}, {30.0, 31.0}});
              }),
              "Invalid span: span [30.0s, 31.0s) starts after the audio ends (25.0s)");
}

TEST_F(Extraction, EmbedsEveryLocalSpeakerWithEnoughCleanSpeech) {
    vd::test::LogCapture log;
    const auto audio = test::speakerAudio({{12.0, 0.1f}});
    // Window 0: speaker 0 alone in frames 0-19, speaker 1 alone in 30-39
    // (exactly a fifth), speaker 2 in 40-48 (too little), everybody
    // overlapping in 20-29. Window 1 (at 2 s) is empty.
    const SegmentationOutput segmentation =
        segmentationOf({window({{{0, 30}}, {{20, 40}}, {{20, 30}, {41, 50}}}), window({})}, {0.0, 2.0});
    // A speaker needs at least a fifth of the window's 50 frames alone. Speaker 1 has exactly 10,
    // frames 30 to 39, and is kept; speaker 2 has 9, frames 41 to 49, and is dropped.
    const auto embeddings = extractor(plda).extractEmbeddings(audio, segmentation);
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings[0].speakerIndex, 0);
    EXPECT_EQ(embeddings[0].startFrame, 0);
    EXPECT_EQ(embeddings[0].endFrame, 19);  // the overlapped frames are left out
    // endFrame is the last frame included, while endTime is where that frame ends: 20 × 0.2 s = 4
    // s.
    EXPECT_NEAR(embeddings[0].endTime, 4.0, 1e-9);
    EXPECT_EQ(embeddings[1].speakerIndex, 1);
    EXPECT_EQ(embeddings[1].startFrame, 30);
    EXPECT_NEAR(embeddings[1].startTime, 6.0, 1e-9);
    EXPECT_EQ(embeddings[1].rho128, std::vector<double>(128, 1.0));
    EXPECT_NEAR(static_cast<double>(peakBin(embeddings[0].embedding256)), 0.1 * 256 / 0.6, 1.0);
    bool summary = false;
    // The mean is (20 + 10) / 2 = 15 frames over the two masks used. The four empty masks are
    // speaker 2 of window 0 and the three speakers of window 1.
    for (const auto& line : test::categoryLines(log, "OfflineEmbedding", vd::sys::LogType::debug)) {
        summary =
            summary || line == "Embedding masks generated: 2 (meanActiveFrames=15.00, fallbackMasks=0, emptyMasks=4)";
    }
    EXPECT_TRUE(summary);
}

TEST_F(Extraction, FallsBackToTheFullMaskBelowTheMinimumDuration) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    config.embedding.minSegmentDurationSeconds = 3.0;  // 15 frames, above the bar of 10
    const auto audio = test::speakerAudio({{10.0, 0.3f}});
    // Speaker 0: 12 clean frames and 5 overlapped ones.
    const auto embeddings =
        extractor(plda, config).extractEmbeddings(audio, segmentationOf({window({{{0, 17}}, {{12, 17}}})}, {0.0}));
    // Twelve clean frames clear the bar of 10 but last only 2.4 s, less than 3 s, so the mask with
    // the overlap is used instead and ends at frame 16. Speaker 1 talks only in the overlap, has
    // no clean frame and gets no embedding.
    ASSERT_EQ(embeddings.size(), 1u);
    EXPECT_EQ(embeddings[0].endFrame, 16);
}

TEST_F(Extraction, ProjectsInBatchesAndNeedsAPldaTransformOnlyForWork) {
    std::vector<LocalSpeakerActivity> windows;
    std::vector<double> offsets;
    for (int i = 0; i < 11; ++i) {
        // The speakers have 20, 15 and 15 frames alone, so each clears the bar of 10 and eleven
        // windows give 33 embeddings, one more than a batch of 32 holds.
        windows.push_back(window({{{0, 20}}, {{20, 35}}, {{35, 50}}}));
        offsets.push_back(i * 0.2);
    }
    const auto audio = test::speakerAudio({{13.0, 0.5f}});
    EXPECT_EQ(extractor(plda).extractEmbeddings(audio, segmentationOf(windows, offsets)).size(), 33u);
    // A warm-up row, then 32 and 1.
    EXPECT_EQ(pldaBatches, (std::vector<std::int64_t>{1, 32, 1, 1}));

    // The transform is needed only when there is something to project: windows with speech throw
    // without one, while the silent window below returns an empty list.
    EXPECT_EQ(failureOf([&] { extractor().extractEmbeddings(audio, segmentationOf(windows, offsets)); }),
              "Model not loaded: PLDA transform");
    EXPECT_TRUE(extractor().extractEmbeddings(audio, segmentationOf({window({})}, {0.0})).empty());
}

TEST_F(Extraction, SkipsWindowsBeyondTheAudioAndRepairsOddTiming) {
    const auto audio = test::speakerAudio({{11.0, 0.1f}});
    // The offset that is not a number is replaced by the window's index times its length. Window 1
    // starts at 11 s, just where the audio ends, and is left out; window 2 still keeps its index.
    SegmentationOutput segmentation = segmentationOf({window({{{0, 50}}}), window({{{0, 50}}}), window({{{0, 50}}})},
                                                     {std::numeric_limits<double>::quiet_NaN(), 11.0, 0.0});
    segmentation.frameDuration = 0.0;
    const auto embeddings = extractor(plda).extractEmbeddings(audio, segmentation);
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings[0].chunkIndex, 0);
    EXPECT_NEAR(embeddings[0].startTime, 0.0, 1e-12);  // 10 s × index 0
    EXPECT_NEAR(embeddings[0].endTime, 10.0, 1e-9);    // 10 s / 50 frames each
    EXPECT_EQ(embeddings[1].chunkIndex, 2);
}

TEST_F(Extraction, ReusesAnEmbeddingForASimilarMaskWithinABatch) {
    vd::test::LogCapture log;
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
    const auto audio = test::speakerAudio({{4.0, 0.1f}, {10.0, 0.3f}});
    const auto embeddings =
        extractor(plda, config)
            .extractEmbeddings(audio, segmentationOf({window({{{0, 30}}}), window({{{0, 30}}})}, {0.0, 4.0}));
    ASSERT_EQ(embeddings.size(), 2u);
    // The masks are the same, but window 1 hears only speech at 0.3 and window 0 mostly speech at
    // 0.1. Equal embeddings therefore mean that the second was reused and not computed, and that
    // masks are compared, not audio.
    EXPECT_EQ(embeddings[1].embedding256, embeddings[0].embedding256);
    bool skipped = false;
    for (const auto& line : test::categoryLines(log, "OfflineEmbedding", vd::sys::LogType::debug)) {
        skipped = skipped || line.find(", skipped=1/2") != std::string::npos;
    }
    EXPECT_TRUE(skipped);
}


// A model that runs another and, before each prediction, a product big
// enough for several threads, noting how many threads shared it: the
// threads the caller's limit leaves a prediction made at that moment.
class ThreadProbe final : public vd::ml::Model {
public:
    ThreadProbe(std::shared_ptr<vd::ml::Model> inner, std::shared_ptr<vd::ml::Model> wide)
        : inner_(std::move(inner)), wide_(std::move(wide)) {}
    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        auto* widestSplit = reinterpret_cast<int (*)()>(vd::test::runtimeSymbol("vd_ml_widest_split"));
        const vd::ml::DictionaryFeatureProvider x{
            {"x", vd::ml::FeatureValue(test::floatArray({1, 200, 300}, 0.5f))}};
        int widest = 0;
        (void)widestSplit();
        // A helper that wakes late leaves a piece to the others: a few
        // tries show what a limit of one allows, and on busy cores a
        // prediction free to share waits a while for a helper to join.
        const bool limited = threadsSeen.size() < limitedPredictions;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops as soon as two threads are seen. A prediction expected to keep to one runs all 20
        // tries; one that is free to share goes on past them for up to 10 s.
        for (int i = 0; widest < 2 && (i < 20 || (!limited && std::chrono::steady_clock::now() < giveUp)); ++i) {
            (void)wide_->predict(x);
            widest = std::max(widest, widestSplit());
        }
        // Noted before the real prediction runs, so a budget that reads the list's length counts
        // this one. The list has no lock, so a probe serves one prediction at a time.
        threadsSeen.push_back(widest);
        return inner_->predict(inputs, options);
    }
    std::vector<int> threadsSeen;
    // How many predictions, from the first, the test expects to keep to one thread.
    std::size_t limitedPredictions = 0;

private:
    std::shared_ptr<vd::ml::Model> inner_;
    std::shared_ptr<vd::ml::Model> wide_;
};

TEST_F(Extraction, EachEmbeddingKeepsToTheThreadsItsBudgetGivesAsItStarts) {
    if (std::thread::hardware_concurrency() < 2 || !vd::test::runtimeSymbol("vd_ml_widest_split")) {
        GTEST_SKIP() << "one core, or no count of the threads that shared a product";
    }
    const vd::ml::test::BufferValues w{{256, 300}, std::vector<double>(256 * 300, 0.01)};
    vd::ml::test::saveModuleWithBuffers(dir / "Wide.mlmodelc" / "model.pt", R"(
def forward(self, x: Tensor) -> Tensor:
    return torch.relu(torch.linear(x, self.w))
)",
                                        {{"w", w}});
    vd::ml::test::writeMetadata(dir / "Wide.mlmodelc",
                                R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 200, 300]}]})");
    vd::ml::ModelConfiguration four;
    // The wide model may use four threads of its own, so a reading of 1 comes from the extractor's
    // budget and not from this configuration.
    four.threadCount = 4;
    const auto probe = std::make_shared<ThreadProbe>(embedding, vd::ml::loadModel(dir / "Wide.mlmodelc", four));

    // Five windows of one speaker each: while the work beside it runs (the
    // first three embeddings and the warm-up before them) each takes one
    // thread; after that, what the model is configured for.
    const auto audio = test::speakerAudio({{20.0, 0.2f}});
    const SegmentationOutput segmentation = segmentationOf(
        {window({{{0, 40}}}), window({{{0, 40}}}), window({{{0, 40}}}), window({{{0, 40}}}), window({{{0, 40}}})},
        {0.0, 2.0, 4.0, 6.0, 8.0});
    OfflineEmbeddingExtractor budgeted(fbank, probe, plda, OfflineDiarizerConfig::defaults());
    // Must agree with the 4 in the budget below: a higher number would give free predictions only
    // 20 tries, and a lower one would hold limited ones in the loop for 10 s.
    probe->limitedPredictions = 4;
    // One thread until four predictions are noted, then 0, which leaves the choice to the model
    // layer. The budget has to be asked again as predictions start, or the change in the middle of
    // the run would go unseen.
    budgeted.setThreadBudget([&] { return probe->threadsSeen.size() < 4 ? 1 : 0; });
    const auto embeddings = budgeted.extractEmbeddings(audio, segmentation);
    ASSERT_EQ(probe->threadsSeen.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(probe->threadsSeen[i], 1) << "prediction " << i;
    // Two is enough: how many of the four threads join depends on how busy the cores are.
    EXPECT_GE(probe->threadsSeen[4], 2) << "once the work beside it ended";
    EXPECT_GE(probe->threadsSeen[5], 2);

    // The same embeddings as with the layer's own choice throughout.
    const auto unbudgeted = extractor(plda).extractEmbeddings(audio, segmentation);
    ASSERT_EQ(embeddings.size(), unbudgeted.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        EXPECT_EQ(embeddings[i].embedding256, unbudgeted[i].embedding256) << i;
    }
}

// A model that runs another, where the first embedding of a real mask (the
// warm-ups' masks are silent) waits until another model has made one: the
// windows then finish out of the order they were taken in.
class FirstWaitsForAnother final : public vd::ml::Model {
public:
    // One object for all the models of a run. The mutex guards both fields, and FINISHED counts
    // real predictions other than the held one.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool firstTaken = false;
        int finished = 0;
    };
    FirstWaitsForAnother(std::shared_ptr<vd::ml::Model> inner, std::shared_ptr<Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}
    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        const auto weights = offline::readFloats(test::arrayOf(inputs, "weights"));
        const bool real = std::any_of(weights.begin(), weights.end(), [](float w) { return w > 0; });
        bool first = false;
        if (real) {
            std::unique_lock lock(shared_->mutex);
            first = !std::exchange(shared_->firstTaken, true);
            // Waiting gives the mutex up, so other predictions can take their turn and report.
            // After 10 s it goes on regardless, so a run with no second worker slows down but does
            // not hang.
            if (first) shared_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared_->finished > 0; });
        }
        // Runs outside the lock; holding it here would make the models predict one after another.
        auto output = inner_->predict(inputs, options);
        if (real && !first) {
            const std::lock_guard lock(shared_->mutex);
            ++shared_->finished;
            shared_->changed.notify_all();
        }
        return output;
    }

private:
    std::shared_ptr<vd::ml::Model> inner_;
    std::shared_ptr<Shared> shared_;
};

TEST_F(Extraction, ParallelModelsGiveWhatOneModelGivesInWindowOrder) {
    // Twelve windows of one to three voices at different levels.
    std::vector<LocalSpeakerActivity> windows;
    std::vector<double> offsets;
    for (int i = 0; i < 12; ++i) {
        // Even the shortest stretch, 15 frames, clears the bar of 10, so twelve windows give 4 ×
        // (1 + 2 + 3) = 24 embeddings, and a mix-up of speakers within a window would show as well
        // as one between windows.
        windows.push_back(i % 3 == 0   ? window({{{0, 50}}})
                          : i % 3 == 1 ? window({{{0, 25}}, {{25, 50}}})
                                       : window({{{0, 20}}, {{20, 35}}, {{35, 50}}}));
        offsets.push_back(i * 2.0);
    }
    const auto audio = test::speakerAudio({{8.0, 0.1f}, {8.0, 0.3f}, {8.0, 0.5f}, {10.0, 0.2f}});
    const auto segmentation = segmentationOf(windows, offsets);
    const auto alone = extractor(plda).extractEmbeddings(audio, segmentation);
    // Takes the record of the one-model run and leaves an empty one for the parallel run.
    const auto batchesAlone = std::exchange(pldaBatches, {});

    const auto shared = std::make_shared<FirstWaitsForAnother::Shared>();
    OfflineEmbeddingExtractor parallel(fbank, std::make_shared<FirstWaitsForAnother>(embedding, shared), plda,
                                       OfflineDiarizerConfig::defaults());
    // Each of these models is loaded separately, but the wrappers share one state, so a finish in
    // one can release the wait in another.
    parallel.setParallelModels(
        {std::make_shared<FirstWaitsForAnother>(vd::ml::loadModel(dir / "Embedding.mlmodelc"), shared),
         std::make_shared<FirstWaitsForAnother>(vd::ml::loadModel(dir / "Embedding.mlmodelc"), shared)});
    const auto together = parallel.extractEmbeddings(audio, segmentation);
    EXPECT_GT(shared->finished, 0);
    ASSERT_EQ(together.size(), alone.size());
    ASSERT_GT(alone.size(), 12u);
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(together[i].chunkIndex, alone[i].chunkIndex) << i;
        EXPECT_EQ(together[i].speakerIndex, alone[i].speakerIndex) << i;
        EXPECT_EQ(together[i].startFrame, alone[i].startFrame) << i;
        EXPECT_EQ(together[i].embedding256, alone[i].embedding256) << i;
        EXPECT_EQ(together[i].rho128, alone[i].rho128) << i;
    }
    // The same PLDA batches.
    EXPECT_EQ(pldaBatches, batchesAlone);
}

// Counts the warm-ups it is given (predictions whose mask is silent).
class CountingWarmUps final : public vd::ml::Model {
public:
    explicit CountingWarmUps(std::shared_ptr<vd::ml::Model> inner) : inner_(std::move(inner)) {}
    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        const auto weights = offline::readFloats(test::arrayOf(inputs, "weights"));
        if (std::none_of(weights.begin(), weights.end(), [](float w) { return w > 0; }))
            ++warmUps;
        else
            ++used;
        return inner_->predict(inputs, options);
    }
    // Atomic because several workers may be inside the same model at once.
    std::atomic<int> warmUps{0};
    std::atomic<int> used{0};  // the predictions of real masks

private:
    std::shared_ptr<vd::ml::Model> inner_;
};

// One model that predicts side by side serves every worker, and the
// diarizer keeps its models for the next run: each loaded model is warmed
// once, not once a worker and run.
TEST_F(Extraction, EachModelIsWarmedOnceForAllItsWorkersAndRuns) {
    const auto shared = std::make_shared<CountingWarmUps>(embedding);
    const auto copy = std::make_shared<CountingWarmUps>(vd::ml::loadModel(dir / "Embedding.mlmodelc"));
    const auto audio = test::speakerAudio({{8.0, 0.1f}, {8.0, 0.3f}, {8.0, 0.5f}});
    std::vector<LocalSpeakerActivity> windows;
    std::vector<double> offsets;
    for (int i = 0; i < 6; ++i) {
        windows.push_back(window({{{0, 50}}}));
        offsets.push_back(i * 2.0);
    }
    const auto segmentation = segmentationOf(windows, offsets);
    std::vector<TimedEmbedding> first;
    for (int run = 0; run < 2; ++run) {
        // A new extractor for each run over the same models: the count can stay at 1 in the second
        // run only if the warming is remembered beyond the extractor's life.
        OfflineEmbeddingExtractor parallel(fbank, shared, plda, OfflineDiarizerConfig::defaults());
        // The first model is handed over three times, as the main one and twice here, yet it is
        // one object and must be warmed once.
        parallel.setParallelModels({shared, shared, copy});
        const auto embeddings = parallel.extractEmbeddings(audio, segmentation);
        ASSERT_FALSE(embeddings.empty());
        if (run == 0) first = embeddings;
        EXPECT_EQ(shared->warmUps.load(), 1) << "after run " << run;
        // A worker that finds every window taken (the others began first,
        // on a busy machine) may not need its model warm, and may have
        // warmed it just before it found none; one that predicted did.
        EXPECT_LE(copy->warmUps.load(), 1) << "after run " << run;
        if (copy->used.load() > 0) {
            EXPECT_EQ(copy->warmUps.load(), 1) << "after run " << run;
        }
    }
    // A model loaded afresh is warmed again.
    const auto fresh = std::make_shared<CountingWarmUps>(vd::ml::loadModel(dir / "Embedding.mlmodelc"));
    // The same folder but a new object: warming goes by the loaded model, not by its path.
    OfflineEmbeddingExtractor alone(fbank, fresh, plda, OfflineDiarizerConfig::defaults());
    const auto embeddings = alone.extractEmbeddings(audio, segmentation);
    EXPECT_EQ(fresh->warmUps.load(), 1);
    ASSERT_EQ(embeddings.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(embeddings[i].embedding256, first[i].embedding256) << i;
}

// Counts the predictions of real masks under way at once, across models.
class Overlapping final : public vd::ml::Model {
public:
    struct Shared {
        std::atomic<int> inFlight{0}, real{0}, mostBeforeOpen{0}, mostAfterOpen{0};
        std::atomic<bool> open{false};
    };
    Overlapping(std::shared_ptr<vd::ml::Model> inner, std::shared_ptr<Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}
    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        const auto weights = offline::readFloats(test::arrayOf(inputs, "weights"));
        if (std::none_of(weights.begin(), weights.end(), [](float w) { return w > 0; }))
            return inner_->predict(inputs, options);
        // Read at the start, so a prediction still running when the budget opens counts toward the
        // earlier peak.
        const bool open = shared_->open;
        const int now = ++shared_->inFlight;
        auto& most = open ? shared_->mostAfterOpen : shared_->mostBeforeOpen;
        // Raises the peak without a lock: a failed exchange loads the current peak into SEEN, and
        // the loop ends once NOW is stored or is no longer higher. If another thread has stored 3
        // meanwhile, a NOW of 2 gives up.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Stretches the prediction so that those allowed to run together do overlap, and one too
        // many would show in the peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        auto output = inner_->predict(inputs, options);
        // Goes down before the count of finished predictions goes up: when the budget sees the
        // fourth as finished, that one is no longer under way.
        --shared_->inFlight;
        ++shared_->real;
        return output;
    }

private:
    std::shared_ptr<vd::ml::Model> inner_;
    std::shared_ptr<Shared> shared_;
};

// Beside other heavy work (a budget of one thread) one model predicts at a
// time; once that work ends (the layer's own choice) the others join in;
// a budget that never grows still sees every window embedded. The
// embeddings are what one model gives.
TEST_F(Extraction, ParallelModelsPredictAsManyAtOnceAsTheBudgetGivesThreads) {
    std::vector<LocalSpeakerActivity> windows;
    std::vector<double> offsets;
    for (int i = 0; i < 16; ++i) {
        windows.push_back(window({{{0, 50}}}));
        // The last windows, at 28 s and 30 s, run past the 36 s of audio but begin inside it, so
        // all 16 are embedded.
        offsets.push_back(i * 2.0);
    }
    const auto audio = test::speakerAudio({{12.0, 0.1f}, {12.0, 0.3f}, {12.0, 0.5f}});
    const auto segmentation = segmentationOf(windows, offsets);
    const auto alone = extractor(plda).extractEmbeddings(audio, segmentation);
    ASSERT_EQ(alone.size(), 16u);
    // With 4 the budget opens after four real predictions; with -1 it never opens, and one
    // prediction at a time must get through all the windows.
    for (const int opensAfter : {4, -1}) {
        const auto shared = std::make_shared<Overlapping::Shared>();
        const auto model = [&] {
            return std::make_shared<Overlapping>(vd::ml::loadModel(dir / "Embedding.mlmodelc"), shared);
        };
        OfflineEmbeddingExtractor budgeted(fbank, model(), plda, OfflineDiarizerConfig::defaults());
        budgeted.setParallelModels({model(), model()});
        budgeted.setThreadBudget([&] {
            // Set before 0 is returned, so a prediction that starts on the new budget already
            // finds OPEN true and counts toward the later peak. It is never closed again.
            if (opensAfter >= 0 && shared->real >= opensAfter) shared->open = true;
            return shared->open ? 0 : 1;
        });
        const auto embeddings = budgeted.extractEmbeddings(audio, segmentation);
        EXPECT_EQ(shared->mostBeforeOpen.load(), 1) << "opening after " << opensAfter;
        if (opensAfter >= 0) {
            EXPECT_GE(shared->mostAfterOpen.load(), 2) << "once the budget is the layer's choice";
        }
        ASSERT_EQ(embeddings.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(embeddings[i].chunkIndex, alone[i].chunkIndex) << i;
            EXPECT_EQ(embeddings[i].embedding256, alone[i].embedding256) << i;
        }
    }
}

}  // namespace
}  // namespace vd::speech
