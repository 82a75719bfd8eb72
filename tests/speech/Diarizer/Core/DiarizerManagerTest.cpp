// The online diarizer end to end on tiny TorchScript models: chunking,
// progress, speaker tracking across chunks and calls, timed segments, the
// optional outputs, the one-shot embedding and its failures.

#include "TinyDiarizerModels.hpp"
#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech::test {
namespace {

namespace fs = std::filesystem;

// Builds the models once, on first use, and shares them between tests. The directory lives only
// inside the lambda, so the loaded models have to work without their files. Tests that swap a
// model do so on a copy, which leaves this set unchanged.
const DiarizerModels& tinyModels() {
    static const DiarizerModels models = [] {
        vd::test::TempDir dir;
        writeTinySegmentationModel(dir / "seg.mlmodelc");
        writeTinyEmbeddingModel(dir / "emb.mlmodelc");
        return DiarizerModels::load(ModelPaths{dir / "seg.mlmodelc", dir / "emb.mlmodelc"});
    }();
    return models;
}

// Each call gives a manager with an empty speaker database, so new speakers are numbered from "1"
// again.
std::unique_ptr<DiarizerManager> diarizer(const DiarizerConfig& config = DiarizerConfig::defaults()) {
    auto manager = std::make_unique<DiarizerManager>(config);
    manager->initialize(tinyModels());
    return manager;
}

// The product is formed in double and narrowed once, so frame 100 gives 1.6875 s.
float frameTime(std::size_t frame) { return static_cast<float>(frame * 0.016875); }

// Fails when the call returns normally or reports another DiarizerError code; an exception of
// another type leaves the helper and fails the test.
void expectNotInitialized(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.code(), DiarizerError::Code::notInitialized);
    }
}

TEST(DiarizerManagerTest, NeedsModelsToDiarize) {
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.segmentationModel(), nullptr);
    expectNotInitialized([&] { manager.performCompleteDiarization(std::vector<float>(1000)); });
    expectNotInitialized([&] { manager.extractSpeakerEmbedding(std::vector<float>(1000)); });

    manager.initialize(tinyModels());
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // The extractor outlives cleanup, so a non-null embeddingExtractor does not mean that the
    // manager can diarize; isAvailable tells that.
    EXPECT_NE(manager.embeddingExtractor, nullptr);
    expectNotInitialized([&] { manager.performCompleteDiarization(std::vector<float>(1000)); });
}

TEST(DiarizerManagerTest, TheSpeakerDatabaseThresholdsFollowTheConfiguration) {
    // The thresholds are in place after construction, before any models are given.
    DiarizerManager manager;
    EXPECT_FLOAT_EQ(manager.speakerManager.speakerThreshold, 0.84f);
    EXPECT_FLOAT_EQ(manager.speakerManager.embeddingThreshold, 0.56f);
    EXPECT_FLOAT_EQ(manager.speakerManager.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(manager.speakerManager.minEmbeddingUpdateDuration, 2.0f);
}

TEST(DiarizerManagerTest, NoAudioMeansNoChunk) {
    auto manager = diarizer();
    std::vector<double> progress;
    const auto result = manager->performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(result.segments.empty());
    // The closing report of 1.0 comes even when there was no chunk to report.
    EXPECT_EQ(progress, (std::vector<double>{1.0}));
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.chunkEmbeddings);
    EXPECT_FALSE(result.timings);
}

TEST(DiarizerManagerTest, AShortUtteranceIsOnePaddedChunk) {
    auto manager = diarizer();
    const auto audio = scriptedAudio(50'000, {{.from = 10, .to = 100, .powersetClass = 1, .voice = 3}});
    std::vector<double> progress;
    const auto result = manager->performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, (std::vector<double>{1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& segment = result.segments[0];
    EXPECT_EQ(segment.speakerId, "1");
    EXPECT_FLOAT_EQ(segment.startTimeSeconds, frameTime(10));
    EXPECT_FLOAT_EQ(segment.endTimeSeconds, frameTime(100));
    EXPECT_FLOAT_EQ(segment.qualityScore, 1.0f);
    ASSERT_EQ(segment.embedding.size(), 256u);
    EXPECT_FLOAT_EQ(segment.embedding[3], 90.0f);
    EXPECT_EQ(manager->speakerManager.speakerCount(), 1u);
    EXPECT_FALSE(result.speakerDatabase);
}

// Chunks start at samples 0, 160,000 and 320,000, the last one holding 80,000. Progress is the end
// of each chunk over the length, 160,000 / 400,000 = 0.4 first, plus the closing 1.0. The 30 s
// passed as start time shift each segment, so the third chunk begins at 50 s and its turn 50
// frames later.
TEST(DiarizerManagerTest, LongAudioIsCutIntoChunksOnTheCallersTimeline) {
    auto manager = diarizer();
    std::vector<float> audio(400'000, 0.0f);
    paint(audio, {{.from = 0, .to = 100, .powersetClass = 1, .voice = 3}}, 0);
    paint(audio, {{.from = 0, .to = 100, .powersetClass = 2, .voice = 3}}, 160'000);
    paint(audio, {{.from = 50, .to = 150, .powersetClass = 1, .voice = 5}}, 320'000);
    std::vector<double> progress;
    const auto result = manager->performCompleteDiarization(audio, 16000, 30, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 30.0f);
    // Another local slot in the next chunk, the same voice: the same speaker.
    EXPECT_EQ(result.segments[1].speakerId, "1");
    EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, 40.0f);
    EXPECT_EQ(result.segments[2].speakerId, "2");
    EXPECT_FLOAT_EQ(result.segments[2].startTimeSeconds, static_cast<float>(50 + 50 * 0.016875));
}

TEST(DiarizerManagerTest, OneSampleOverAChunkMakesASecondChunk) {
    auto manager = diarizer();
    std::vector<double> progress;
    manager->performCompleteDiarization(std::vector<float>(160'001), 16000, 0,
                                        [&](double p) { progress.push_back(p); });
    // Three reports are two chunks and the closing one; the second chunk holds a single sample.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[0], 160'000.0 / 160'001.0);
    EXPECT_DOUBLE_EQ(progress[1], 1.0);
}

TEST(DiarizerManagerTest, OverlappedFramesCountForBothSpeakersButEmbedNeither) {
    auto manager = diarizer(DiarizerConfig{.exposeChunkEmbeddings = true});
    // Later turns paint over earlier ones, so frames 150 to 159 carry class 4, both speakers at
    // once, with voice 9. That leaves speaker 1 with 90 frames of voice 4 for its embedding.
    const auto audio = scriptedAudio(160'000, {{.from = 0, .to = 100, .powersetClass = 1, .voice = 3},
                                               {.from = 100, .to = 200, .powersetClass = 2, .voice = 4},
                                               {.from = 150, .to = 160, .powersetClass = 4, .voice = 9}});
    const auto result = manager->performCompleteDiarization(audio);
    // Speaker 1's segment runs straight through the overlap. The ten overlapped frames of speaker
    // 0 form a second run of 0.16875 s, which is too short to become a segment.
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, frameTime(100));
    EXPECT_EQ(result.segments[1].speakerId, "2");
    EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, frameTime(100));
    EXPECT_FLOAT_EQ(result.segments[1].endTimeSeconds, frameTime(200));
    // The masks left the overlapped frames (voice 9) out.
    EXPECT_EQ(result.segments[1].embedding[9], 0.0f);
    EXPECT_EQ(result.segments[1].embedding[4], 90.0f);
    // Speaker 0's activity includes its ten overlapped frames.
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore, 110.0f / 100.0f);

    ASSERT_TRUE(result.chunkEmbeddings);
    ASSERT_EQ(result.chunkEmbeddings->size(), 2u);
    // speakerIndex is the slot inside the chunk, counted from 0, while speakerId is the identity
    // kept across chunks; slot 1 maps to speaker "2" here.
    const auto& second = (*result.chunkEmbeddings)[1];
    EXPECT_EQ(second.speakerId, "2");
    EXPECT_EQ(second.chunkIndex, 0);
    EXPECT_EQ(second.speakerIndex, 1);
    EXPECT_DOUBLE_EQ(second.startTimeSeconds, 100 * 0.016875);
    EXPECT_DOUBLE_EQ(second.endTimeSeconds, 200 * 0.016875);
    EXPECT_TRUE(second.rho128.empty());
}

// The same voice appears under classes 1 and 3, so the match has to come from the embedding and
// not from the local slot. The other voice is diarized in between, which leaves two stored
// speakers to choose from and shows that the most recent one is not simply reused.
TEST(DiarizerManagerTest, SpeakersPersistAcrossCalls) {
    auto manager = diarizer();
    const auto first = scriptedAudio(40'000, {{.from = 0, .to = 120, .powersetClass = 1, .voice = 7}});
    const auto second = scriptedAudio(40'000, {{.from = 20, .to = 120, .powersetClass = 3, .voice = 7}});
    const auto other = scriptedAudio(40'000, {{.from = 0, .to = 120, .powersetClass = 1, .voice = 8}});
    EXPECT_EQ(manager->performCompleteDiarization(first).segments.at(0).speakerId, "1");
    EXPECT_EQ(manager->performCompleteDiarization(other).segments.at(0).speakerId, "2");
    EXPECT_EQ(manager->performCompleteDiarization(second).segments.at(0).speakerId, "1");
    EXPECT_EQ(manager->speakerManager.speakerCount(), 2u);
}

TEST(DiarizerManagerTest, KnownSpeakersAreRecognisedAndKept) {
    auto manager = diarizer();
    std::vector<float> voice(256, 0.0f);
    voice[6] = 1.0f;
    Speaker alice({.id = "alice", .name = "Alice", .currentEmbedding = voice, .isPermanent = true});
    manager->initializeKnownSpeakers({alice});
    // Seeding again skips the stored speaker instead of replacing it.
    voice[6] = 0.0f;
    voice[7] = 1.0f;
    // The same id arrives with voice 7 and no name. Had it replaced the stored speaker, the voice
    // 6 audio below would not match "alice" and the name would be gone.
    manager->initializeKnownSpeakers({Speaker({.id = "alice", .currentEmbedding = voice})});

    const auto result =
        manager->performCompleteDiarization(scriptedAudio(40'000, {{.from = 0, .to = 100, .voice = 6}}));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "alice");
    EXPECT_EQ(manager->speakerManager.getSpeaker("alice")->name, "Alice");
}

// A frame lasts 0.016875 s, so 60 frames make 1.0125 s and pass the one-second minimum that 59
// miss.
TEST(DiarizerManagerTest, ShortRunsAndQuietSpeakers) {
    struct Case {
        std::vector<Turn> turns;
        std::size_t segments;
        std::size_t speakers;
    } cases[] = {
        // 59 frames last 0.995625 s: too short for a segment or a speaker.
        {{{.from = 0, .to = 59}}, 0, 0},
        {{{.from = 0, .to = 60}}, 1, 1},
        // Exactly 10 active frames: not above the activity threshold.
        {{{.from = 0, .to = 10}}, 0, 0},
        // Nobody speaks.
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case keeps speakers stored by one case out of the next count.
        auto manager = diarizer();
        const auto result = manager->performCompleteDiarization(scriptedAudio(30'000, c.turns));
        EXPECT_EQ(result.segments.size(), c.segments);
        EXPECT_EQ(manager->speakerManager.speakerCount(), c.speakers);
    }
}

TEST(DiarizerManagerTest, EachRunOfASpeakerIsASegmentScoredOnTheWholeChunk) {
    auto manager = diarizer();
    const auto audio =
        scriptedAudio(160'000, {{.from = 10, .to = 100, .voice = 3}, {.from = 200, .to = 300, .voice = 3}});
    const auto result = manager->performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore, 190.0f / 90.0f);
    EXPECT_FLOAT_EQ(result.segments[1].qualityScore, 190.0f / 100.0f);
    EXPECT_EQ(result.segments[0].speakerId, result.segments[1].speakerId);
}

TEST(DiarizerManagerTest, DebugModeAddsTheDatabaseAndTimings) {
    auto manager = diarizer(DiarizerConfig{.debugMode = true});
    // An embedding of 256 ones has a cosine similarity of only 1/16 to a voice that fills one
    // slot, so the audio makes a new speaker. The database returned includes speakers stored
    // before the call.
    manager->speakerManager.upsertSpeaker({.id = "earlier", .currentEmbedding = std::vector<float>(256, 1.0f)});
    const auto result = manager->performCompleteDiarization(scriptedAudio(30'000, {{.from = 0, .to = 80, .voice = 2}}));
    ASSERT_TRUE(result.speakerDatabase);
    ASSERT_EQ(result.speakerDatabase->size(), 2u);
    // The stored embedding has unit length, unlike segment embeddings, whose slots hold raw frame
    // counts.
    EXPECT_FLOAT_EQ(result.speakerDatabase->at("1")[2], 1.0f);
    EXPECT_TRUE(result.speakerDatabase->contains("earlier"));
    ASSERT_TRUE(result.timings);
    EXPECT_DOUBLE_EQ(result.timings->modelCompilationSeconds, tinyModels().compilationDuration);
    // The caller hands over samples, so no loading time is recorded. The total below adds
    // segmentation, embedding and clustering and leaves model compilation out.
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_GT(result.timings->segmentationSeconds, 0.0);
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                                result.timings->embeddingExtractionSeconds +
                                                                result.timings->speakerClusteringSeconds);
    EXPECT_FALSE(result.chunkEmbeddings);
}

TEST(DiarizerManagerTest, ChunkLengthsCountInWholeSeconds) {
    auto manager = diarizer(DiarizerConfig{.chunkDuration = 2.5f, .chunkOverlap = 0.4f});
    std::vector<double> progress;
    manager->performCompleteDiarization(std::vector<float>(100'000), 16000, 0,
                                        [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, (std::vector<double>{0.48, 0.96, 1.0, 1.0}));
}

// The step from one chunk to the next is the chunk length less the overlap, and it must be
// positive or the loop over the audio could not end. An overlap of 10 in 10 gives 0, 7 in 5 gives
// -2, and a length of 0.4 rounds to 0 seconds. NaN has no usable length, and a sample rate of 0
// leaves no samples in any second.
TEST(DiarizerManagerTest, AChunkGeometryThatCannotAdvanceIsRefused) {
    const DiarizerConfig configs[] = {
        {.chunkDuration = 10, .chunkOverlap = 10},
        {.chunkDuration = 5, .chunkOverlap = 7},
        {.chunkDuration = 0.4f},
        {.chunkDuration = std::nanf("")},
    };
    for (const auto& config : configs) {
        auto manager = diarizer(config);
        try {
            manager->performCompleteDiarization(std::vector<float>(1000));
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.code(), DiarizerError::Code::processingFailed);
        }
    }
    auto manager = diarizer();
    EXPECT_THROW(manager->performCompleteDiarization(std::vector<float>(1000), 0), DiarizerError);
}

// Class 0 marks no speaker, yet all 589 frames count towards the embedding: the whole clip is
// embedded whether or not segmentation finds speech. The result goes to the caller alone and no
// speaker is stored.
TEST(DiarizerManagerTest, OneEmbeddingForAWholeClip) {
    auto manager = diarizer();
    const auto audio = scriptedAudio(160'000, {{.from = 0, .to = 589, .powersetClass = 0, .voice = 7}});
    const auto embedding = manager->extractSpeakerEmbedding(audio);
    ASSERT_EQ(embedding.size(), 256u);
    EXPECT_FLOAT_EQ(embedding[7], 589.0f);
    EXPECT_EQ(manager->speakerManager.speakerCount(), 0u);

    // A segmentation model that does not declare its frame count.
    auto models = tinyModels();
    // The assignment replaces a pointer in the local copy, so the models shared by other tests
    // stay as they are. An empty output offers no shape to read the frame count from, and the mask
    // for the clip cannot be sized without it.
    models.segmentationModel = std::make_shared<ScriptedModel>(
        [](const vd::ml::FeatureProvider&) { return vd::ml::DictionaryFeatureProvider{}; });
    manager->initialize(models);
    try {
        manager->extractSpeakerEmbedding(audio);
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: Cannot determine segmentation frame count from model output shape");
    }
}

TEST(DiarizerManagerTest, AFailureEndsTheCallButKeepsEarlierSpeakers) {
    auto models = tinyModels();
    auto real = models.segmentationModel;
    // The counter belongs to the lambda and lasts between predictions, so the first chunk goes to
    // the real model and the second throws. The real model is captured as a shared pointer before
    // the field is overwritten; otherwise the wrapper would end up calling itself.
    auto failing = std::make_shared<ScriptedModel>([real, calls = 0](const vd::ml::FeatureProvider& in) mutable {
        if (++calls == 2) throw vd::ml::ModelError(vd::ml::ModelErrorCode::predictionFailed, "second chunk");
        return real->predict(in);
    });
    models.segmentationModel = failing;
    DiarizerManager manager;
    manager.initialize(models);
    std::vector<float> audio(320'000, 0.0f);
    paint(audio, {{.from = 0, .to = 100, .voice = 3}});
    std::vector<double> progress;
    EXPECT_THROW(manager.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); }),
                 vd::ml::ModelError);
    // The first chunk reported 160,000 / 320,000 = 0.5. The error skips the closing 1.0, so
    // callers cannot rely on a final report after a failure. Speakers are stored chunk by chunk,
    // which is why the one found before the error remains.
    EXPECT_EQ(progress, (std::vector<double>{0.5}));
    EXPECT_EQ(manager.speakerManager.speakerCount(), 1u);

    // Without an extractor the chunk fails after segmentation.
    manager.initialize(tinyModels());
    manager.embeddingExtractor.reset();
    expectNotInitialized([&] { manager.performCompleteDiarization(audio); });
}

}  // namespace
}  // namespace vd::speech::test
