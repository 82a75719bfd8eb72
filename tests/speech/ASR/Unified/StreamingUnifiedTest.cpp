/*
 * Drives the chunked streaming recogniser with scripted models, and checks the variant registry
 * that builds streaming and batch recognisers. Audio goes in through appendAudio,
 * processBufferedAudio decodes the windows that have become complete, and finish decodes the
 * look-ahead still held back. A script entry reads window number, frame, token id, so a test's
 * result depends on the order in which the encoder runs windows. That number is shared state in
 * the fake models and has to go back to zero when a script is replayed. Other tests exercise the
 * window planner, the vocabulary segment helpers and the registry without loading a model.
 */
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/StreamingModelVariant.hpp"
#include "speech/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/speech/ASR/CustomVocabulary/Rescorer/RescorerTestSupport.hpp"
#include "tests/speech/ASR/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

namespace vd::speech::unified {
namespace {

using test::FakeUnifiedModels;
using Plan = UnifiedStreamingWindower::WindowPlan;

// The default row has 13 new frames and 13 look-ahead frames; at 80 ms a frame, 26 frames make the
// 2080 ms in its name. The dereference relies on both rows having a unified configuration, which
// the offline row does not.
UnifiedConfig streamingConfig(std::int64_t chunk = 13) {
    return *StreamingModelVariant(chunk == 7 ? StreamingModelVariant::parakeetUnified640ms
                                             : StreamingModelVariant::parakeetUnified2080ms)
                .unifiedConfig();
}

// Capacity and length in use are set separately, so the length is raised to the capacity for the
// whole buffer to count as audio.
vd::media::PcmBuffer silence(std::uint32_t frames) {
    auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), frames);
    buffer.setFrameLength(frames);
    return buffer;
}

// The format from silence is mono, so filling channel 0 fills the whole buffer.
vd::media::PcmBuffer bufferOf(const std::vector<float>& samples) {
    auto buffer = silence(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    return buffer;
}

TEST(UnifiedStreamingWindowerTest, PlansChunkWindowsWithLookAhead) {
    UnifiedStreamingWindower windower(streamingConfig());
    // A frame is 1,280 samples, and the first window needs 13 + 13 frames, or 33,280 samples. One
    // sample fewer plans nothing.
    EXPECT_FALSE(windower.nextWindow(33279, false));
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    // Each further window needs another 13 frames: the second ends at 39 frames (49,920 samples).
    // The third would end at 66,560, past the 60,000 available, so the next call returns nothing.
    EXPECT_EQ(windower.nextWindow(60000, false), (Plan{0, 49920, 0, 13}));
    EXPECT_FALSE(windower.nextWindow(60000, false));
    // Later windows span exactly 96 frames once the stream is long enough.
    std::optional<Plan> plan;
    while (auto next = windower.nextWindow(200000, false)) plan = next;
    // Ends fall on multiples of 16,640 samples, and 12 × 16,640 = 199,680 is the last one within
    // 200,000. Going back 96 frames (122,880 samples) gives sample 76,800, which is frame 60.
    EXPECT_EQ(plan->endSample, 199680);
    EXPECT_EQ(plan->startSample, 199680 - 122880);
    EXPECT_EQ(plan->startFrame, (199680 - 122880) / 1280);
    // The final window decodes the last look-ahead even without new audio.
    EXPECT_EQ(windower.nextWindow(199680, true), (Plan{199680 - 122880, 199680, 60, 0}));
    // Once the flush is out the planner stays silent, even when more samples are offered, as the
    // next call shows.
    EXPECT_TRUE(windower.finalFlushEmitted);
    EXPECT_FALSE(windower.nextWindow(400000, true));

    // With no samples there is nothing to flush, and the flag stays false, so audio that arrives
    // later can still be planned.
    UnifiedStreamingWindower empty(streamingConfig());
    EXPECT_FALSE(empty.nextWindow(0, true));
    EXPECT_FALSE(empty.finalFlushEmitted);
}

class StreamingUnifiedAsrManagerTest : public ::testing::Test {
protected:
    // The manager is declared after the models and the directory, so it is destroyed before them.
    FakeUnifiedModels models;
    vd::test::TempDir dir;
    StreamingUnifiedAsrManager manager{std::nullopt, streamingConfig(), UnifiedEncoderPrecision::int8};
    std::vector<std::string> partials;

    void SetUp() override {
        models.install();
        // The vocabulary has to be on disk before the load, which fails without vocab.json.
        test::writeTestVocab(dir.path());
        manager.loadModelsFrom(dir.path());
        manager.setPartialTranscriptCallback([this](const std::string& text) { partials.push_back(text); });
        // One token for each of three windows: "hello" at frame 2, " world" at frame 20 and "!" at
        // frame 30. These windows all start at frame 0, so the frames are also positions in the
        // stream.
        models.script = {{{0, 2}, 0}, {{1, 20}, 1}, {{2, 30}, 2}};
    }

    // Appending only buffers; the second call is what decodes, and it may find no complete window.
    void feed(std::uint32_t samples) {
        manager.appendAudio(silence(samples));
        manager.processBufferedAudio();
    }
};

TEST_F(StreamingUnifiedAsrManagerTest, DecodesEachChunkOnceAndFlushesTheLookAhead) {
    // Half of the first window's 33,280 samples, so the encoder must not run yet.
    feed(16640);
    EXPECT_EQ(models.windows, 0);
    feed(16640);
    EXPECT_EQ(manager.getPartialTranscript(), "hello");
    feed(16640);
    EXPECT_EQ(models.windows, 2);
    // After 49,920 samples the two windows have decoded frames 0 to 25. The flush decodes the 13
    // frames held back, 26 to 38, where "!" sits at frame 30.
    EXPECT_EQ(manager.finish(), "hello world!");
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world", "hello world!"}));
    // A second finish returns the same text without another encoder run or another partial
    // callback.
    EXPECT_EQ(manager.finish(), "hello world!");
    EXPECT_EQ(models.windows, 3);

    const auto timings = manager.consumeTokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    // Frame 20 × 0.08 s = 1.6 s, and the token lasts one frame.
    EXPECT_DOUBLE_EQ(timings[1].startTime, 1.6);
    EXPECT_DOUBLE_EQ(timings[1].endTime, 1.68);
    EXPECT_EQ(timings[1].token, " world");
    // Consuming hands the timings over and empties the list.
    EXPECT_TRUE(manager.consumeTokenTimings().empty());

    // Audio after the final window is buffered but not decoded until reset.
    feed(40000);
    EXPECT_EQ(models.windows, 3);
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    // reset clears the manager but not the fake's window counter. Without this line the new
    // stream's first window would count as window 3, for which the script has no token.
    models.windows = 0;
    feed(33280);
    EXPECT_EQ(manager.getPartialTranscript(), "hello");
}

TEST_F(StreamingUnifiedAsrManagerTest, FinishWithoutAudioDecodesNothing) {
    // A finish on an empty stream does not close it: the audio fed next is still decoded, with no
    // reset in between.
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(models.windows, 0);
    feed(33280);
    EXPECT_EQ(models.windows, 1);
    EXPECT_EQ(manager.consumeWordTimings().size(), 1u);
}

TEST_F(StreamingUnifiedAsrManagerTest, ReportsEncoderOutputsAndNeedsLoadedModels) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> ranges;
    manager.setEncoderOutputCallback([&](const auto& outputs, std::int64_t from, std::int64_t to, std::int64_t start) {
        EXPECT_TRUE(outputs.contains("encoder"));
        ranges.emplace_back(from, to, start);
    });
    feed(49920);
    // The 49,920 samples give two windows, and the reported ranges cover only newly decoded
    // frames. The second window spans frames 0 to 39 but reports 13 to 26, since earlier frames
    // were decoded before and later ones are look-ahead. The last number is the window's first
    // frame.
    EXPECT_EQ(ranges, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{0, 13, 0}, {13, 26, 0}}));
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (2080ms)");
    manager.cleanup();
    // Cleanup drops the models, so both decoding calls throw instead of returning an empty
    // transcript.
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    EXPECT_THROW(manager.finish(), ASRError);
}

// Rescoring on: segments of the text decoded since are corrected towards
// the vocabulary by a real session over tiny CTC models, with times
// relative to the audio kept since rescoring was turned on.
TEST(StreamingVocabularyBoostingTest, RescoresSegmentsKeepingEarlierText) {
    FakeUnifiedModels models;
    models.install();
    vd::test::TempDir dir;
    // Pieces 1 to 4 join into " cuber netes", so the decoder alone cannot spell the term.
    // "Kubernetes" in the transcript can only come from rescoring.
    vd::test::writeFile(dir / "vocab.json", R"({"0": "▁we", "1": "▁cub", "2": "er", "3": "▁net", "4": "es"})");
    StreamingUnifiedAsrManager manager{std::nullopt, streamingConfig(), UnifiedEncoderPrecision::int8};
    manager.loadModelsFrom(dir.path());
    test::writeDeployCtcFolder(dir / "ctc");
    const auto ctc = std::make_shared<const CtcModels>(CtcModels::loadDirect(dir / "ctc", CtcModelVariant::ctc110m));

    // "we" decoded before rescoring is on, in the first 33,280 samples (26
    // frames); then the term's frames 12 to 16 of the audio that follows.
    models.script = {{{0, 2}, 0}, {{2, 38}, 1}, {{2, 39}, 2}, {{2, 41}, 3}, {{2, 42}, 4}};
    manager.appendAudio(silence(33280));
    manager.processBufferedAudio();
    EXPECT_EQ(manager.getPartialTranscript(), "we");
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
    manager.configureVocabularyBoosting(vocabulary, ctc, nullptr, nullptr);
    manager.appendAudio(bufferOf(test::deployAudio(true)));
    manager.processBufferedAudio();
    // "we" was decoded before boosting was turned on, so it has to come through unchanged in front
    // of the corrected segment.
    EXPECT_EQ(manager.finish(), "we Kubernetes");
    const auto replacements = manager.consumeVocabularyReplacements();
    ASSERT_EQ(replacements.size(), 1u);
    EXPECT_EQ(replacements[0].originalWord, "cuber netes");
    EXPECT_TRUE(manager.consumeVocabularyReplacements().empty());
}

TEST(StreamingVocabularyTest, CutsBeforeTheLastWordUnlessForced) {
    const auto timing = [](std::string text, double start) { return TokenTiming{std::move(text), 0, start, start, 1}; };
    const std::vector<TokenTiming> pieces = {timing(" big", 0), timing(" bi", 1), timing("g", 2)};
    // The last word, " bi" + "g", may still grow, so the cut falls before index 1 and only " big"
    // is released. Forcing takes all three pieces.
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(pieces, false), 1u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(pieces, true), 3u);
    // A single word leaves nothing before it to release, and neither does a lone piece without a
    // leading space. An empty list has no cut even when forced.
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({timing(" a", 0), timing("b", 1)}, false), std::nullopt);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({timing("a", 0)}, false), std::nullopt);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({}, true), std::nullopt);

    // Times are shifted by the segment's origin of 1.0 s: 2.0 to 2.5 becomes 1.0 to 1.5. The token
    // that began at 0.5 s, before the origin, is dropped.
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(
        {TokenTiming{" a", 1, 0.5, 1.0, 1}, TokenTiming{" b", 2, 2.0, 2.5, 1}}, 1.0);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_DOUBLE_EQ(local[0].startTime, 1.0);
    EXPECT_DOUBLE_EQ(local[0].endTime, 1.5);
}

TEST(StreamingModelVariantTest, RegistryRows) {
    const auto& all = StreamingModelVariant::allCases();
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all.front(), StreamingModelVariant::parakeetEou160ms);
    EXPECT_EQ(all.back(), StreamingModelVariant::parakeetUnifiedOffline15s);
    for (const auto variant : all) {
        // Raw values must survive a round trip, and no row may belong to both the end-of-utterance
        // and the Nemotron engines.
        EXPECT_EQ(StreamingModelVariant::fromRawValue(variant.rawValue()), variant);
        EXPECT_FALSE(variant.eouChunkSize() && variant.nemotronChunkSize());
        if (auto config = variant.unifiedConfig()) {
            EXPECT_EQ(std::string(variant.displayName()),
                      "Parakeet Unified 0.6B (" + std::to_string(config->latencyMs()) + "ms)");
        }
    }
    // A family name is not a variant name, and matching is case-sensitive.
    EXPECT_EQ(StreamingModelVariant::fromRawValue("parakeet-unified"), std::nullopt);
    EXPECT_EQ(StreamingModelVariant::fromRawValue("Parakeet-EOU-160ms"), std::nullopt);
    EXPECT_EQ(engineFamilyFromRawValue("parakeet-unified"), StreamingModelVariant::EngineFamily::parakeetUnified);
    const StreamingModelVariant v640 = StreamingModelVariant::parakeetUnified640ms;
    // 7 new frames + 1 look-ahead frame = 8 frames, or 640 ms.
    EXPECT_EQ(v640.unifiedConfig()->chunkFrames, 7);
    EXPECT_EQ(v640.unifiedConfig()->rightFrames, 1);
    EXPECT_FALSE(StreamingModelVariant(StreamingModelVariant::parakeetUnifiedOffline15s).unifiedConfig());
    EXPECT_EQ(StreamingModelVariant(StreamingModelVariant::nemotron1120ms).repo(), Repo::nemotronStreaming1120);
    EXPECT_EQ(StreamingModelVariant(StreamingModelVariant::parakeetEou320ms).eouChunkSize(), StreamingChunkSize::ms320);
    EXPECT_EQ(std::string(StreamingModelVariant(StreamingModelVariant::nemotron560ms).displayName()),
              "Nemotron 0.6B (560ms)");
    // Each end-of-utterance row's build: its geometry, and its folder in the
    // hub repository equal to the catalogue's sub-path.
    for (const auto variant : {StreamingModelVariant::parakeetEou160ms, StreamingModelVariant::parakeetEou320ms,
                               StreamingModelVariant::parakeetEou1280ms}) {
        const auto size = *StreamingModelVariant(variant).eouChunkSize();
        EXPECT_EQ(eou::repo(size), StreamingModelVariant(variant).repo());
        EXPECT_EQ(eou::repo(size).subPath(), std::string(eou::geometry(size).modelSubdirectory));
        const auto g = eou::geometry(size);
        // The duration is that of the samples read per chunk, not the figure in the variant's
        // name: for the 320 ms row, 10,080 samples are 630 ms, while the shift of 5,120 samples is
        // the 320 ms.
        EXPECT_EQ(g.chunkSamples * 1000 / 16000, g.durationMs);
    }
    constexpr auto g320 = eou::geometry(StreamingChunkSize::ms320);
    EXPECT_EQ((std::vector<std::int64_t>{g320.chunkSamples, g320.shiftSamples, g320.durationMs, g320.melFrames,
                                         g320.validOutputLen, g320.preCacheSize}),
              (std::vector<std::int64_t>{10080, 5120, 630, 64, 4, 9}));
    const auto nemotron = *StreamingModelVariant(StreamingModelVariant::nemotron2240ms).nemotronChunkSize();
    EXPECT_EQ(nemotron::repo(nemotron), StreamingModelVariant(StreamingModelVariant::nemotron2240ms).repo());
}

TEST(StreamingModelVariantTest, CreatesRecognisersForEveryFamily) {
    const auto offline = StreamingModelVariant(StreamingModelVariant::parakeetUnifiedOffline15s).createManager();
    EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    // The factory returns a common interface, so a cast is needed to check which recogniser was
    // built and with what settings.
    auto* batch = dynamic_cast<UnifiedAsrManager*>(offline.get());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->config().chunkFrames, 13);
    EXPECT_EQ(batch->mlConfiguration().computeUnits, vd::ml::ComputeUnits::all);
    // Creating a recogniser loads nothing; that remains a separate step for the caller.
    EXPECT_FALSE(batch->isLoaded());

    const auto streaming = StreamingModelVariant(StreamingModelVariant::parakeetUnified1120ms).createManager();
    EXPECT_EQ(streaming->displayName(), "Parakeet Unified 0.6B (1120ms)");

    const auto nemotron = StreamingModelVariant(StreamingModelVariant::nemotron560ms).createManager();
    auto* english = dynamic_cast<StreamingNemotronAsrManager*>(nemotron.get());
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->requestedChunkSize(), NemotronChunkSize::ms560);
    // The name follows the loaded folder's metadata; before a load the
    // built-in geometry speaks.
    EXPECT_EQ(english->displayName(), "Nemotron 0.6B (2240ms)");

    const auto eouManager = StreamingModelVariant(StreamingModelVariant::parakeetEou1280ms).createManager();
    auto* eou = dynamic_cast<StreamingEouAsrManager*>(eouManager.get());
    ASSERT_NE(eou, nullptr);
    EXPECT_EQ(eou->chunkSize(), StreamingChunkSize::ms1280);
    EXPECT_EQ(eou->eouDebounceMs(), 1280);
    EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (1280ms)");
}

}  // namespace
}  // namespace vd::speech::unified
