/*
 * Checks the batch recogniser, which cuts long audio into overlapping 15 s windows, decodes them
 * and merges the tokens at the seams. Scripted models stand behind the manager: a script entry
 * names window, frame within that window and token id, so expected times add the window's starting
 * frame. The manager must be loaded before it transcribes, and the fake's window counter must
 * return to zero before a script is used again. Further tests cover vocabulary rescoring, load
 * failures, and an interactive request that overtakes a long transcription between windows.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/speech/ASR/CustomVocabulary/Rescorer/RescorerTestSupport.hpp"
#include "tests/speech/ASR/Unified/UnifiedTestSupport.hpp"

#include "platform/exec/Interactive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vd::speech::unified {
namespace {

using test::FakeUnifiedModels;

class UnifiedAsrManagerTest : public ::testing::Test {
protected:
    // Declared before the manager, so the models and the directory outlive it.
    FakeUnifiedModels models;
    vd::test::TempDir dir;
    UnifiedAsrManager manager{std::nullopt, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8};

    void SetUp() override {
        models.install();
        // The load reads vocab.json from this directory, so the file is written first.
        test::writeTestVocab(dir.path());
        manager.loadModelsFrom(dir.path());
    }
};

TEST(UnifiedBatchLayoutTest, PlansOverlappingWindows) {
    const UnifiedBatchLayout layout{UnifiedConfig::defaults()};
    // In frames of 1,280 samples, a window is 187 frames. Taking off the 25-frame overlap (32,000
    // samples) leaves a step of 162 frames, or 207,360 samples.
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.inputSamples(), 240000);
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> starts;
    };
    // A window reads the encoder's whole 15 s: the next starts only for
    // samples past that.
    for (const auto& [total, starts] : std::vector<Case>{{0, {}},
                                                         {207360, {0}},
                                                         {239360, {0}},
                                                         {240000, {0}},
                                                         {240001, {0, 207360}},
                                                         {447360, {0, 207360}},
                                                         {447361, {0, 207360, 414720}},
                                                         {500000, {0, 207360, 414720}}}) {
        // The second window, starting at 207,360, reads up to 207,360 + 240,000 = 447,360. One
        // sample more needs a third start at 414,720. Empty input has no windows at all.
        EXPECT_EQ(layout.chunkStarts(total), starts) << total;
    }
}

TEST(UnifiedAsrManagerStaticTest, TokenTimingsNeverOverlapAndEndAtTheClip) {
    const Tokenizer::IdTable vocabulary = {{0, "▁hello"}, {1, "lo"}};
    // Id 7 is not in the vocabulary and yields no timing, so four tokens give three entries.
    const std::vector<TokenTuple> tokens = {{0, 10, 0.9f, 0}, {7, 10, 0.1f, 0}, {1, 10, 0.8f, 0}, {0, 19, 0.7f, 0}};
    const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 24800.0 / 16000.0);
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings[0].token, " hello");
    EXPECT_DOUBLE_EQ(timings[0].startTime, 0.8);
    // A token normally lasts one 0.08 s frame but may not run past the start of the next. The
    // first two share frame 10, so the first is cut to zero length and the second ends at 0.88.
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.8);
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
    EXPECT_DOUBLE_EQ(timings[2].startTime, 1.52);
    // Frame 19 starts at 1.52 s and would end at 1.60 s, but the clip ends at 24,800 / 16,000 =
    // 1.55 s.
    EXPECT_DOUBLE_EQ(timings[2].endTime, 1.55);
}

TEST(UnifiedAsrManagerStaticTest, ApplyingKeepsOnlyAcceptedReplacements) {
    ASRResult result;
    result.text = "old";
    result.confidence = 0.7f;
    VocabularyRescorer::RescoreOutput output{"new", {}, true, {"Term"}};
    // One accepted and one rejected replacement: only the accepted one may reach the applied
    // terms, while the detected terms are passed on as they are.
    output.replacements.push_back({"a", 0, std::string("A"), 1.0f, true, "ok"});
    output.replacements.push_back({"b", 0, std::string("B"), 1.0f, false, "no"});
    const auto applied = UnifiedAsrManager::applying(output, result);
    EXPECT_EQ(applied.text, "new");
    EXPECT_EQ(applied.confidence, 0.7f);
    EXPECT_EQ(applied.ctcDetectedTerms, std::vector<std::string>{"Term"});
    EXPECT_EQ(applied.ctcAppliedTerms, std::vector<std::string>{"A"});
    ASSERT_TRUE(applied.ctcReplacements);
    EXPECT_EQ(applied.ctcReplacements->size(), 1u);
    // With nothing accepted, both optional fields are left unset rather than set to empty lists.
    output.replacements.pop_back();
    output.replacements.front().shouldReplace = false;
    EXPECT_FALSE(UnifiedAsrManager::applying(output, result).ctcReplacements);
    EXPECT_FALSE(UnifiedAsrManager::applying(output, result).ctcAppliedTerms);
}

TEST_F(UnifiedAsrManagerTest, TranscribesOneWindowWithTimingsAndConfidence) {
    // Id 99 is outside the test vocabulary and must leave no trace in the text or the timings.
    models.script = {{{0, 2}, 0}, {{0, 5}, 1}, {{0, 6}, 2}, {{0, 7}, 99}};
    const auto result = manager.transcribeDetailed(std::vector<float>(16000, 0.01f));
    EXPECT_EQ(result.text, "hello world!");
    EXPECT_FLOAT_EQ(result.confidence, 0.5f);
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 3u);  // id 99 has no piece
    EXPECT_DOUBLE_EQ((*result.tokenTimings)[1].startTime, 0.4);
    EXPECT_EQ((*result.tokenTimings)[2].token, "!");
    // One window, zero-padded to 15 s, with the real samples' frame count.
    ASSERT_EQ(models.validFrames.size(), 1u);
    // One second gives 100 mel frames, and the encoder turns 8 of them into one of its own, so
    // integer division leaves 12.
    EXPECT_EQ(models.validFrames[0], 100 / 8);
    // The tensor keeps the full 15 s size however short the audio is; the real length travels
    // separately.
    EXPECT_EQ(test::arrayOf(models.encoder->inputsSeen[0], "mel").shape()[2], 1501);
    EXPECT_FALSE(models.encoder->inputsSeen[0].contains("prompt_id"));
}

TEST_F(UnifiedAsrManagerTest, MergesWindowsAtTheirSeam) {
    // Window 1 starts at frame 162; both windows decode "world" near frame 170.
    models.script = {{{0, 10}, 0}, {{0, 168}, 1}, {{0, 175}, 4}, {{1, 6}, 1}, {{1, 13}, 4}, {{1, 60}, 3}};
    const auto timed = manager.transcribeWithTimings(std::vector<float>(300000, 0.01f));
    EXPECT_EQ(timed.text, "hello world big again");
    // Window 1's frames 6 and 13 are stream frames 168 and 175, the same places where window 0
    // decoded the same words. Six scripted tokens therefore merge into four.
    ASSERT_EQ(timed.tokenTimings.size(), 4u);
    EXPECT_DOUBLE_EQ(timed.tokenTimings[3].startTime, (162 + 60) * 0.08);
    EXPECT_EQ(models.windows, 2);
}

TEST_F(UnifiedAsrManagerTest, FifteenSecondsAreOneEncoderRunWithTheirLastWord) {
    // 15.0 s: one window reading every sample, the word in its last frames kept.
    models.script = {{{0, 3}, 0}, {{0, 186}, 1}};
    EXPECT_EQ(manager.transcribe(std::vector<float>(240000, 0.01f)), "hello world");
    EXPECT_EQ(models.windows, 1);
    EXPECT_EQ(test::arrayOf(models.encoder->inputsSeen[0], "mel_length").get(0), 1500);
}

TEST_F(UnifiedAsrManagerTest, OneSampleMoreGetsASecondWindowAndLosesNothing) {
    // Past 15 s the second window (from frame 162) reads the rest; a word
    // in its last frame, which the first window never saw, is kept, and the
    // word both windows read is written once.
    models.script = {{{0, 3}, 0}, {{0, 170}, 1}, {{1, 8}, 1}, {{1, 24}, 3}};
    const auto timed = manager.transcribeWithTimings(std::vector<float>(240001, 0.01f));
    EXPECT_EQ(timed.text, "hello world again");
    EXPECT_EQ(models.windows, 2);
    ASSERT_EQ(timed.tokenTimings.size(), 3u);
    EXPECT_DOUBLE_EQ(timed.tokenTimings[2].startTime, (162 + 24) * 0.08);
}

TEST_F(UnifiedAsrManagerTest, LongAudioKeepsEveryWindowsWordsInOrder) {
    // Four windows (from frames 0, 162, 324, 486): each decoded while the
    // encoder runs the next, merged in order, the seam words written once.
    models.script = {{{0, 10}, 0},  {{0, 170}, 1}, {{1, 8}, 1},  {{1, 100}, 3},
                     {{2, 20}, 4},  {{2, 170}, 5}, {{3, 8}, 5},  {{3, 40}, 2}};
    const auto timed = manager.transcribeWithTimings(std::vector<float>(700000, 0.01f));
    EXPECT_EQ(timed.text, "hello world again bigger!");
    EXPECT_EQ(models.windows, 4);
    ASSERT_EQ(timed.tokenTimings.size(), 6u);
    EXPECT_DOUBLE_EQ(timed.tokenTimings[5].startTime, (486 + 40) * 0.08);
}

TEST_F(UnifiedAsrManagerTest, AnEncoderFailingWhileAWindowDecodesFailsTheCallAndTheNextWorks) {
    models.script = {{{0, 10}, 0}, {{1, 100}, 3}, {{2, 20}, 4}};
    // 700,000 samples make four windows, so the failure at window 2 comes with earlier windows
    // already encoded and later work still to do.
    models.encoderFailsAtWindow = 2;
    EXPECT_THROW(manager.transcribe(std::vector<float>(700000, 0.01f)), std::runtime_error);
    // The decode of window 1 was waited for; the next call starts clean.
    models.encoderFailsAtWindow = -1;
    // The script is keyed by window number, so the counter restarts for the short clip to be
    // window 0 and give "hello".
    models.windows = 0;
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.01f)), "hello");
}

// A dictation asking for the models while a long transcription's first
// window is encoded runs before that transcription's second window, and
// each gets the text of its own windows. The encoder numbers the windows in
// the order it runs them.
TEST(UnifiedAsrManagerMakingWayTest, ADictationWaitingOnTheModelsGoesBeforeALongTranscriptionsNextWindow) {
    FakeUnifiedModels models;
    UnifiedAsrManager manager{std::nullopt, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8};
    // Keeps hold of the scripted encoder before the wrapper below takes its place in the models;
    // the wrapper forwards every run to it.
    const auto scripted = models.encoder;
    // Atomic because the transcribing thread and the dictation thread both touch these flags.
    std::atomic<bool> dictationAsked{false};
    std::atomic<bool> dictationStarted{false};
    std::thread dictation;
    std::string dictated;
    models.encoder = std::make_shared<test::ScriptedModel>([&](const vd::ml::FeatureProvider& in) {
        // The first window is counted before the dictation starts, so the
        // dictation's own encoder run cannot take its number; the dictation
        // asks while that window is still being encoded.
        if (dictationStarted.exchange(true)) return scripted->predict(in);
        auto out = scripted->predict(in);
        dictation = std::thread([&] {
            // The scope lives until the lambda ends, so it covers the whole transcribe call on
            // this thread.
            const vd::exec::InteractiveScope scope;
            dictationAsked = true;
            dictated = manager.transcribe(std::vector<float>(5 * 16000, 0.01f));
        });
        while (!dictationAsked) std::this_thread::yield();
        return out;
    });
    models.install();
    vd::test::TempDir dir;
    test::writeTestVocab(dir.path());
    manager.loadModelsFrom(dir.path());
    // Encoder order is the long audio's first window (0), the dictation's only window (1), then
    // the long audio's second (2). If the dictation had to wait for the long one to end, the two
    // texts would differ from those expected below.
    models.script = {{{0, 10}, 0}, {{1, 10}, 1}, {{2, 60}, 3}};
    const std::string text = manager.transcribe(std::vector<float>(300000, 0.01f));
    // The join has to come before dictated is read, since the other thread writes it.
    dictation.join();
    EXPECT_EQ(dictated, "world");
    EXPECT_EQ(text, "hello again");
    EXPECT_EQ(models.windows, 3);
}

TEST_F(UnifiedAsrManagerTest, EmptyInputGivesEmptyTextAndTheLowestConfidence) {
    const auto result = manager.transcribeDetailed({});
    EXPECT_EQ(result.text, "");
    // The confidence bottoms out at 0.1 rather than 0, and the encoder is not run for empty input.
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    EXPECT_EQ(result.duration, 0);
    EXPECT_EQ(models.windows, 0);
}

TEST_F(UnifiedAsrManagerTest, EncoderWithoutOutputFails) {
    // The encoder's length output is left out, which must surface as a processing error and not as
    // an empty transcript.
    models.encoderOmitsLength = true;
    try {
        manager.transcribe(std::vector<float>(1000, 0.0f));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Unified encoder failed to produce output");
    }
}

TEST_F(UnifiedAsrManagerTest, StreamingInterfaceTranscribesOnFinish) {
    models.script = {{{0, 1}, 0}};
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    auto format = *vd::media::AudioFormat::makeFloat(16000, 1);
    auto buffer = *vd::media::PcmBuffer::make(format, 3200);
    buffer.setFrameLength(3200);
    manager.appendAudio(buffer);
    // Unlike the chunked recogniser, this call decodes nothing; the audio waits for finish, which
    // also makes the only partial callback.
    manager.processBufferedAudio();
    EXPECT_EQ(models.windows, 0);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.finish(), "hello");
    EXPECT_EQ(partials, std::vector<std::string>{"hello"});
    EXPECT_EQ(manager.getPartialTranscript(), "hello");
    // The first finish took the buffered audio, so a second one has nothing to transcribe.
    EXPECT_EQ(manager.finish(), "");  // the buffer was emptied
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST_F(UnifiedAsrManagerTest, CleanupUnloadsUntilLoadedAgain) {
    manager.cleanup();
    EXPECT_THROW(manager.transcribe(std::vector<float>(10, 0.0f)), ASRError);
    manager.loadModelsFrom(dir.path());
    // Ten samples are far less than a frame, yet they must transcribe without an error once the
    // models are back.
    EXPECT_NO_THROW(manager.transcribe(std::vector<float>(10, 0.0f)));
}

// "cuber netes" decoded at frames 12, 13, 15 and 16; a boosting session
// over tiny CTC models whose frames say Kubernetes there, or the heard words.
TEST(UnifiedVocabularyBoostingTest, RescoresTextButNotTimings) {
    FakeUnifiedModels models;
    models.install();
    vd::test::TempDir dir;
    vd::test::writeFile(dir / "vocab.json", R"({"0": "▁cub", "1": "er", "2": "▁net", "3": "es"})");
    UnifiedAsrManager manager{std::nullopt, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8};
    manager.loadModelsFrom(dir.path());
    test::writeDeployCtcFolder(dir / "ctc");
    const auto ctc = std::make_shared<const CtcModels>(CtcModels::loadDirect(dir / "ctc", CtcModelVariant::ctc110m));
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
    manager.configureVocabularyBoosting(vocabulary, ctc, nullptr, nullptr);
    // Has to run before each transcription: the counter goes on rising otherwise, and entries for
    // window 0 would no longer match.
    const auto script = [&] {
        models.windows = 0;  // the script counts windows per transcription
        models.script = {{{0, 12}, 0}, {{0, 13}, 1}, {{0, 15}, 2}, {{0, 16}, 3}};
    };

    script();
    EXPECT_EQ(manager.transcribe(test::deployAudio(true)), "Kubernetes");
    script();
    const auto detailed = manager.transcribeDetailed(test::deployAudio(true));
    EXPECT_EQ(detailed.text, "Kubernetes");
    // The timings still describe the four decoded pieces, starting with " cub", although the text
    // now holds a single corrected word.
    ASSERT_EQ(detailed.tokenTimings->size(), 4u);
    EXPECT_EQ(detailed.tokenTimings->front().token, " cub");
    EXPECT_EQ(detailed.ctcAppliedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(detailed.ctcDetectedTerms, std::vector<std::string>{"Kubernetes"});
    ASSERT_TRUE(detailed.ctcReplacements);
    EXPECT_EQ(detailed.ctcReplacements->front().originalWord, "cuber netes");
    script();
    EXPECT_EQ(manager.transcribeWithTimings(test::deployAudio(true)).text, "Kubernetes");
    // The heard words on the audio stay.
    script();
    // The decoder script is the same as before and only the audio differs, so it is the CTC
    // evidence that decides whether the term replaces the words.
    EXPECT_EQ(manager.transcribe(test::deployAudio(false)), "cuber netes");

    // Boosting needs CTC models.
    EXPECT_THROW(manager.configureVocabularyBoosting(vocabulary, nullptr, nullptr, nullptr), ASRError);
}

// The decoders' token ids are 32-bit: a vocabulary naming an id past that
// (one that would wrap onto a real token, as 2^32 + 1 onto "world") is
// refused at load, naming its file; the ids at the very ends of the range
// load.
TEST(UnifiedAsrManagerLoadTest, AVocabularyWithAnIdBeyond32BitsIsRefusedNamingItsFile) {
    FakeUnifiedModels models;
    models.install();
    const struct {
        const char* id;
        // The cases sit on both sides of the limits: 2,147,483,647 and -2,147,483,648 are the
        // largest and smallest 32-bit values, and their neighbours just outside are refused.
        bool refused;
    } cases[] = {{"4294967297", true}, {"2147483648", true}, {"-2147483649", true},
                 {"2147483647", false}, {"-2147483648", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        vd::test::TempDir dir;
        vd::test::writeFile(dir / "vocab.json",
                            std::string(R"({"0": "▁hello", "1": "▁world", ")") + c.id + R"(": "▁wrapped"})");
        UnifiedAsrManager manager{std::nullopt, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8};
        if (!c.refused) {
            manager.loadModelsFrom(dir.path());
            // The models are shared by all the cases, so the window count starts again for each
            // vocabulary that loads.
            models.windows = 0;
            models.script = {{{0, 2}, 0}, {{0, 5}, 1}};
            EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.01f)), "hello world");
            continue;
        }
        try {
            manager.loadModelsFrom(dir.path());
            // Records the failure without leaving the test, so the check after the catch and the
            // remaining cases still run.
            ADD_FAILURE() << "the vocabulary loaded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find((dir / "vocab.json").string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.id), std::string::npos) << e.what();
        }
        // After a refused load the manager counts as not loaded, so transcribing throws.
        EXPECT_THROW(manager.transcribe(std::vector<float>(16000, 0.01f)), ASRError);
    }
}

TEST(UnifiedAsrManagerLoadTest, ChoosesComputeUnitsAndKeepsPiecesLoadedBeforeAFailure) {
    FakeUnifiedModels models;
    models.install();
    vd::test::TempDir dir;
    vd::ml::ModelConfiguration all;
    all.computeUnits = vd::ml::ComputeUnits::all;
    UnifiedAsrManager int8(all, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8);
    EXPECT_THROW(int8.loadModelsFrom(dir.path()), std::exception);  // no vocab.json
    // The failed load still asked for the encoder, decoder and joint models, so those come before
    // the vocabulary is read. The int8 encoder gets CPU and Neural Engine although all units were
    // requested, and the decoder gets the CPU only.
    EXPECT_EQ(models.configurations.at("parakeet_unified_encoder_int8.mlmodelc").computeUnits,
              vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.configurations.at("parakeet_unified_decoder.mlmodelc").computeUnits,
              vd::ml::ComputeUnits::cpuOnly);
    EXPECT_TRUE(models.configurations.contains("parakeet_unified_joint_decision_single_step.mlmodelc"));
    // Models without a vocabulary are not enough: the manager still refuses to transcribe.
    EXPECT_THROW(int8.transcribe(std::vector<float>(10, 0.0f)), ASRError);

    UnifiedAsrManager fp16(all, UnifiedConfig::defaults(), UnifiedEncoderPrecision::fp16);
    test::writeTestVocab(dir.path());
    fp16.loadModelsFrom(dir.path());
    // The fp16 encoder, unlike int8, keeps the units the caller requested.
    EXPECT_EQ(models.configurations.at("parakeet_unified_encoder.mlmodelc").computeUnits, vd::ml::ComputeUnits::all);
    EXPECT_EQ(UnifiedAsrManager(std::nullopt, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8)
                  .mlConfiguration()
                  .computeUnits,
              vd::ml::ComputeUnits::cpuAndNeuralEngine);
}

}  // namespace
}  // namespace vd::speech::unified
