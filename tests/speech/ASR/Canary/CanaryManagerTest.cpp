// The Canary recogniser over scripted model folders: one window or
// overlapping windows merged at their seams, speech segments packed into
// spans, files converted first, the translation warning, and loading with a
// language pair.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speech/ASR/Canary/CanaryManager.hpp"
#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/VAD/VadManager.hpp"
#include "tests/speech/ASR/Canary/TinyCanaryModels.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/speech/VAD/SileroTestModels.hpp"
#include "tests/support/SoxFiles.hpp"

namespace vd::speech {
namespace {

using namespace vd::speech::test;

const std::string kWarning = "seam merges are unreliable for translation output";

// Wraps the scripted preprocessor in a recorder. It runs once for each window, so its call count
// tells how many windows a transcription used. The pointer is null until models() has been called,
// and the scripted set has to outlive the managers' use of its folder.
struct Fixture {
    std::unique_ptr<TinySet> set = tinySet(32);
    std::shared_ptr<vd::test::RecordingModel> preprocessor;

    CanaryModels models() {
        writeVocabulary(set->dir / "vocab.json");
        set->models.tokenizer = std::make_shared<const Tokenizer>(set->dir / "vocab.json");
        preprocessor = std::make_shared<vd::test::RecordingModel>(set->models.preprocessor);
        // The recorder replaces the model inside the set before the set is returned, so the
        // manager calls through it and the test can watch the same object.
        set->models.preprocessor = preprocessor;
        return set->models;
    }
};

// "w<first> w<first+1> …", COUNT words, the scripted tokens of a window
// whose first sample is SHIFT.
std::string words(int count, int shift = 0) {
    std::string text;
    // The shift moves the numbers by hundreds: words(2, 1) is "w1109 w1110".
    for (int i = 0; i < count; ++i) text += (i ? " w" : "w") + std::to_string(1009 + 100 * shift + i);
    return text;
}

TEST(CanaryManagerTest, OneWindowOrOverlappingWindowsMergedAtSeams) {
    Fixture fixture;
    CanaryManager manager(fixture.models(), CanaryLanguage::english, CanaryLanguage::english, true);
    // A window gives one word per 160 samples but stops at 22, however long it is; 22 is the 32
    // passed to tinySet less the ten tokens of a prompt. So 1,600 samples give 10 words and a full
    // window gives 22.
    const struct {
        std::size_t samples;
        std::vector<std::pair<std::size_t, float>> marks;  // first samples of later windows
        std::size_t windows;
        std::string text;
    } cases[] = {
        {1600, {}, 1, words(10)},
        {240000, {}, 1, words(22)},
        // Identical windows share their whole edges: the repeat is dropped.
        {240001, {}, 2, words(22)},
        // Windows starting at 192,000 and 384,000 differ: nothing shared.
        {500000, {{192000, 1.0f}, {384000, 2.0f}}, 3, words(22) + " " + words(22, 1) + " " + words(22, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<float> audio(c.samples, 0.0f);
        // Only the first sample of a window shifts its words. The mark at 192,000 also lies inside
        // the first window, but not at its start, so that window's text stays the same.
        for (const auto& [at, value] : c.marks) audio[at] = value;
        // The recorder counts over all cases, so each one is judged by the difference.
        const std::size_t before = fixture.preprocessor->callCount();
        EXPECT_EQ(manager.transcribe(audio), c.text);
        EXPECT_EQ(fixture.preprocessor->callCount() - before, c.windows);
    }
}

TEST(CanaryManagerTest, TranslationWarnsOnlyForOverlappingWindows) {
    Fixture fixture;
    const CanaryModels models = fixture.models();
    CanaryManager translator(models, CanaryLanguage::english, CanaryLanguage::german, true);
    CanaryManager transcriber(models, CanaryLanguage::german, CanaryLanguage::german, true);
    // One sample more than a window, the shortest audio that needs two overlapping ones.
    const std::vector<float> longAudio(240001, 0.0f);
    // The second segment is cut at the audio's end and covers just the last sample. Joined with
    // the first it would be 240,001 long, so the two stay separate spans that each fit a window,
    // and no seam has to be merged.
    const std::vector<VadSegment> segments = {{0.0, 15.0}, {15.0, 15.0001}};
    {
        vd::test::LogCapture log;
        translator.transcribe(longAudio);
        std::size_t warnings = 0;
        // Each message that contains the text adds one, so a repeated warning would fail the check
        // as well as a missing one.
        for (const auto& message : log.messages()) warnings += message.find(kWarning) != std::string::npos;
        EXPECT_EQ(warnings, 1u);
        EXPECT_TRUE(log.contains("Translating 240001 samples (> 15 s) via overlap chunking"));
    }
    {
        // A second capture keeps the warning above out of this check. The three calls each lack
        // one condition: the first does not translate, the second fits one window, and the third
        // is split at segments instead of overlapping.
        vd::test::LogCapture log;
        transcriber.transcribe(longAudio);
        translator.transcribe(std::vector<float>(1600));
        translator.transcribe(longAudio, segments);
        EXPECT_FALSE(log.contains(kWarning));
    }
}

TEST(CanaryManagerTest, SpeechSegmentsPackedIntoSpans) {
    Fixture fixture;
    CanaryManager manager(fixture.models(), std::vector<std::int32_t>(kPrompt));
    std::vector<float> audio(400000, 0.0f);  // 25 s
    audio[320000] = 1.0f;                    // the span at 20 s starts here
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The number of spans is checked next to the text because the words alone can hide a split.
    // Joined, the first two segments are 4,800 samples and reach the limit of 22 words; decoded
    // apart they would give 10 words each. Lists with no usable segment give empty text without
    // running the model.
    const struct {
        std::vector<VadSegment> segments;
        std::size_t spans;
        std::string text;
    } cases[] = {
        // [0, 1600) and [3200, 4800) join into [0, 4800); [320000, 328000) apart.
        {{{0.0, 0.1}, {0.2, 0.3}, {20.0, 20.5}}, 2, words(22) + " " + words(22, 1)},
        // Out of order, a NaN time and an infinite end dropped, one past the
        // end cut there, one starting after the end dropped.
        {{{20.0, 30.0}, {nan, 1.0}, {0.0, 0.1}, {1.0, std::numeric_limits<double>::infinity()}, {26.0, 27.0}},
         2,
         words(10) + " " + words(22, 1)},
        {{}, 0, ""},
        {{{0.5, 0.5}}, 0, ""},
    };
    for (const auto& c : cases) {
        const std::size_t before = fixture.preprocessor->callCount();
        EXPECT_EQ(manager.transcribe(audio, c.segments), c.text);
        EXPECT_EQ(fixture.preprocessor->callCount() - before, c.spans);
    }
    // A span longer than a window goes through overlapping windows.
    const std::size_t before = fixture.preprocessor->callCount();
    // The 18 s are 288,000 samples, so the windows start at 0 and 192,000. Both begin with silence
    // and give the same 22 words, and the merge keeps them once. The mark at 320,000 lies outside
    // this span.
    EXPECT_EQ(manager.transcribe(audio, std::vector<VadSegment>{{0.0, 18.0}}), words(22));
    EXPECT_EQ(fixture.preprocessor->callCount() - before, 2u);
}

TEST(CanaryManagerTest, DetectorSegmentsAreTheSpansDecoded) {
    Fixture fixture;
    CanaryManager manager(fixture.models(), std::vector<std::int32_t>(kPrompt));
    vd::test::TempDir dir;
    vd::test::writeSileroModel(dir / "silero.mlmodelc");
    VadManager vad(VadConfig::defaults(), vd::ml::loadModel(dir / "silero.mlmodelc"));
    const VadSegmentationConfig segmentation = CanaryConfig::vadSegmentation(0.3);

    // Two bursts of speech 20 s apart: two spans, so two windows.
    std::vector<float> probabilities(100, 0.05f);
    // Ten chunks of speech, then 70 quiet ones, then five more of speech. The gap is far longer
    // than the 0.3 s of silence that ends a segment, and too long for both bursts to fit one
    // window.
    for (int i = 5; i < 15; ++i) probabilities[static_cast<std::size_t>(i)] = 0.95f;
    for (int i = 85; i < 90; ++i) probabilities[static_cast<std::size_t>(i)] = 0.95f;
    const auto audio = vd::test::chunkSpelling(probabilities);
    const auto segments = vad.segmentSpeech(std::span<const float>(audio), segmentation);
    // The window counts below rest on there being two segments, so the test stops here if the
    // detector finds another number.
    ASSERT_EQ(segments.size(), 2u);

    std::size_t before = fixture.preprocessor->callCount();
    const std::string viaDetector = manager.transcribe(audio, vad, segmentation);
    // The count has to be read before the next check, which transcribes the same audio again and
    // adds calls of its own. That second run shows that passing a detector equals passing its
    // segments by hand.
    EXPECT_EQ(fixture.preprocessor->callCount() - before, 2u);
    EXPECT_EQ(viaDetector, manager.transcribe(audio, segments));

    const auto wav = vd::test::soxWrite(audio, dir / "bursts.wav");
    // Taken afresh, since the comparison above has moved the counter on.
    before = fixture.preprocessor->callCount();
    manager.transcribe(wav, vad, segmentation);
    EXPECT_EQ(fixture.preprocessor->callCount() - before, 2u);
}

TEST(CanaryManagerTest, FilesAreConvertedFirst) {
    Fixture fixture;
    CanaryManager manager(fixture.models(), std::vector<std::int32_t>(kPrompt));
    // 0.1 s of silence at 44.1 kHz stereo: 1,600 samples after conversion,
    // give or take the resampler's edge.
    const auto wav = vd::test::soxWrite(std::vector<float>(4410, 0.0f), fixture.set->dir / "clip.wav",
                                        "channels 2 rate 44100", 44100);
    const std::string text = manager.transcribe(wav);
    // Losing a few samples at the edge leaves less than the tenth full step of 160, so nine words
    // are accepted too.
    EXPECT_TRUE(text == words(10) || text == words(9)) << text;
    // Spoken audio of some seconds fills the capacity.
    const auto speech = vd::test::espeakWrite("Canary hears this sentence clearly.", fixture.set->dir / "speech.wav");
    // Just the first word is compared, as the length of synthesised speech is not fixed by this
    // test.
    EXPECT_EQ(manager.transcribe(speech).substr(0, 5), "w1009");
    EXPECT_THROW(manager.transcribe(fixture.set->dir / "absent.wav"), std::exception);
}

TEST(CanaryManagerTest, LoadingARefusedPairFailsAfterTheModelsAreInPlace) {
    vd::test::TempDir root;
    const fs::path folder = root / "canary-1b-v2";
    for (const auto& name : ModelNames::Canary::requiredModels(CanaryPrecision::int8)) {
        // The vocabulary is a plain file and is written after the loop; the other names become
        // folders that each hold a model.
        if (name == "vocab.json") continue;
        const fs::path at = folder / name;
        // These models only have to load. They return their input unchanged, and nothing is
        // transcribed with them.
        vd::ml::test::saveModule(at / "model.pt",
                                 "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n    return {\"y\": x}\n");
    }
    writeVocabulary(folder / "vocab.json");
    try {
        // The folder is complete, so the failure comes from the language pair and not from a file
        // that could not be found.
        CanaryManager::load(CanaryPrecision::int8, CanaryLanguage::german, CanaryLanguage::french, true, {},
                            root.path());
        ADD_FAILURE() << "German to French loaded";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: canary-1b-v2 only supports translation to or from English; de→fr is not "
                     "a trained task");
    }
    // This form takes no languages and falls back to the default prompt, from the same folder that
    // the refused pair left in place.
    const auto manager = CanaryManager::load(CanaryPrecision::int8, {}, root.path());
    EXPECT_EQ(manager->prompt(), std::vector<std::int32_t>(kPrompt));
    // Finding a piece for id 1009 shows that the tokenizer was read from the vocabulary written
    // above.
    EXPECT_TRUE(manager->models().tokenizer->piece(1009).has_value());
}

// The same inputs and results as for the free functions, so the static forms must pass their
// arguments on in the same order and with the same meaning.
TEST(CanaryManagerTest, StaticHelpersForwardToThePureFunctions) {
    EXPECT_EQ(
        CanaryManager::mergeTokenStreams(std::vector<int>{1, 2, 3, 4, 5}, std::vector<int>{2, 3, 4, 5, 8, 9}, 32, 4),
        (std::vector<int>{1, 2, 3, 4, 5, 8, 9}));
    const std::vector<canary::SampleRange> ranges = {{0, 16000}, {32000, 48000}, {300000, 320000}};
    EXPECT_EQ(CanaryManager::packSegments(ranges, 240000),
              (std::vector<canary::SampleRange>{{0, 48000}, {300000, 320000}}));
}

}  // namespace
}  // namespace vd::speech
