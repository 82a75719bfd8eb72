// Cohere Transcribe through tiny real model folders: loading each decoder
// version, the cache geometry read from the decoder, and decoding seen
// through what the decoder measures of its masks and caches.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Cohere/CoherePipeline.hpp"
#include "speech/CohereTranscribe.hpp"
#include "tests/speech/ASR/Cohere/CohereTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using namespace vd::speech::test;
using Language = CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;

constexpr Language kEnglish = Language::english;

std::shared_ptr<const CohereMelSpectrogram> cohereMel() {
    return std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere());
}

// Generated positions start after the 10 prompt tokens.
constexpr int kFirst = 9;

class CoherePipelineTest : public ::testing::Test {
protected:
    // Writes a fresh model set for each call, so one test can load several decoders side by side.
    // One folder serves for encoder, decoder and vocabulary, and the options' variant must be a
    // known name because the lookup result is dereferenced.
    CoherePipeline::LoadedModels load(const TinyDecoderOptions& decoder) {
        const fs::path dir = home_.path() / ("set-" + std::to_string(sets_++));
        writeTinyModelSet(dir, decoder);
        const auto variant = Variant::fromName(decoder.variant);
        return CoherePipeline::loadModels(dir, dir, dir, *variant, vd::ml::ComputeUnits::cpuOnly);
    }

    // The default penalty of 1 and n-gram size of 0 leave the scores alone, so the highest
    // scripted score wins each step.
    CoherePipeline::TranscriptionResult run(const CoherePipeline::LoadedModels& models, std::vector<float> audio,
                                            std::optional<int> maxNewTokens = std::nullopt, float penalty = 1.0f,
                                            int ngram = 0) {
        return pipeline_.transcribe(audio, models, kEnglish, maxNewTokens, penalty, ngram);
    }

    vd::test::TempHome home_;
    // Numbers the model folders. The tests that build their own folders draw on the same counter,
    // so no two sets in a test share a path.
    int sets_ = 0;
    CoherePipeline pipeline_{cohereMel()};
};

TEST_F(CoherePipelineTest, EachVersionLoadsAndReadsItsCacheFromTheDecoder) {
    // Starts before the first load, since the messages checked at the end are logged during
    // loading.
    vd::test::SpeechLogCapture log;
    for (const char* variant : {"v3", "v2", "v1"}) {
        for (const char* type : {"float16", "float32"}) {
            SCOPED_TRACE(std::string(variant) + " " + type);
            // 24 slots differ from the tiny decoder's usual 20, so the value can only have been
            // read from the model.
            const auto models = load({.variant = variant, .cacheType = type, .slots = 24});
            EXPECT_EQ(models.cacheLength, 24);
            EXPECT_EQ(models.cacheDataType, *vd::ml::parseDataType(type));
            EXPECT_EQ(models.decoderVariant.name(), variant);
            EXPECT_EQ(models.vocabulary->size(), 2200u);
        }
    }
    EXPECT_TRUE(log.hasMessage("Decoder v1: 24-slot KV cache"));
    EXPECT_TRUE(log.hasMessage("Loaded vocabulary with 2200 tokens"));
}

TEST_F(CoherePipelineTest, ComputeUnitsAreChosenPerModel) {
    const fs::path dir = home_.path() / "units";
    writeTinyModelSet(dir, {});
    vd::test::SpeechLogCapture log;
    using vd::ml::ComputeUnits;
    // With no units given, both models get the CPU and the neural engine.
    auto models = CoherePipeline::loadModels(dir, dir, dir, Variant::v3);
    EXPECT_EQ(models.encoderComputeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoderComputeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(log.withPrefix("Loading encoder from ").front(),
              "Loading encoder from " + (dir / "cohere_encoder.mlmodelc").string() + " (cpu-ane)");
    // The fifth argument sets both models; the sixth, used next, overrides the encoder alone and
    // leaves the decoder at its default.
    models = CoherePipeline::loadModels(dir, dir, dir, Variant::v3, ComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoderComputeUnits, ComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoderComputeUnits, ComputeUnits::cpuOnly);
    models = CoherePipeline::loadModels(dir, dir, dir, Variant::v3, std::nullopt, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.encoderComputeUnits, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.decoderComputeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(CoherePipeline::describe(ComputeUnits::all), "all");
    EXPECT_EQ(CoherePipeline::describe(ComputeUnits::cpuAndGPU), "cpu-gpu");
}

TEST_F(CoherePipelineTest, LoadingRefusesWhatIsNotACacheExternalDecoder) {
    struct Case {
        const char* name;
        TinyDecoderOptions decoder;
        Variant load = Variant::v3;
        std::string message;
    };
    const std::string v3 = "cohere_decoder_cache_external_v3.mlmodelc";
    const std::string v2 = "cohere_decoder_cache_external_v2.mlmodelc";
    // Each case pairs the decoder written to disk with the version asked for. The mask cases rely
    // on the default of 20 slots: a static mask of 19, or none at all, cannot cover them.
    const Case cases[] = {
        {"a version whose folder is missing",
         {.variant = "v3"},
         Variant::v1,
         "Model not found: Decoder not found at <dir>/cohere_decoder_cache_external.mlmodelc (variant: v1)."},
        {"a cache of rank 3",
         {.cacheShapeJson = "[1, 8, 20]"},
         Variant::v3,
         "Decoding failed: Decoder at <dir>/" + v3 + " is not cache-external (missing rank-4 k_cache_0)."},
        {"an empty cache",
         {.cacheShapeJson = "[1, 8, 0, 128]"},
         Variant::v3,
         "Decoding failed: Decoder at <dir>/" + v3 + " declares an empty KV cache (k_cache_0 shape [1, 8, 0, 128])."},
        {"a static mask of another length",
         {.variant = "v2", .maskShapeJson = "[1, 1, 1, 19]"},
         Variant::v2,
         "Decoding failed: Decoder at <dir>/" + v2 +
             ": static attention_mask length does not match the 20-slot KV cache (variant v2)."},
        {"no static mask",
         {.variant = "v2", .declareMask = false},
         Variant::v2,
         "Decoding failed: Decoder at <dir>/" + v2 +
             ": static attention_mask length does not match the 20-slot KV cache (variant v2)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = home_.path() / ("refused-" + std::to_string(sets_++));
        writeTinyModelSet(dir, c.decoder);
        std::string expected = c.message;
        // The folder is only known inside the loop, so the placeholder's 5 characters are swapped
        // here. Every message must contain it, or find would return npos and replace would throw.
        expected.replace(expected.find("<dir>"), 5, dir.string());
        try {
            CoherePipeline::loadModels(dir, dir, dir, c.load);
            ADD_FAILURE() << "loaded";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }
    // v1 grows its mask and needs none declared.
    const fs::path dir = home_.path() / "v1-no-mask";
    // The same undeclared mask that v2 was refused for above.
    writeTinyModelSet(dir, {.variant = "v1", .declareMask = false});
    EXPECT_EQ(CoherePipeline::loadModels(dir, dir, dir, Variant::v1).cacheLength, 20);
}

TEST_F(CoherePipelineTest, TheCacheLengthIsTheLargestSizeTheDecoderAccepts) {
    // A range of 1 … 108 slots, the enumerated shapes' largest, and a
    // dimension the shape lacks.
    auto models = load({.cacheShapeJson = "[1, 8, -1, 128]",
                        .cacheDeclarationExtra = R"(, "shapeRange": [[1, 1], [8, 8], [1, 108], [128, 128]])",
                        .maskShapeJson = "[1, 1, 1, 108]"});
    // The cache axis itself is declared as -1, so the length has to come from the upper bound of
    // its range. The mask of 108 agrees with that.
    EXPECT_EQ(models.cacheLength, 108);

    vd::ml::FeatureDescription feature;
    feature.shape = std::vector<std::int64_t>{1, 8, -1, 128};
    // The last shape has only two dimensions and must be passed over when axis 2 is asked for. Of
    // the others, 64 beats 32.
    feature.enumeratedShapes = {{1, 8, 32, 128}, {1, 8, 64, 128}, {1, 8}};
    EXPECT_EQ(CoherePipeline::maxExtent(feature, 2), 64);
    // An axis beyond the rank, or a negative one, gives 0 instead of reading outside the shape.
    EXPECT_EQ(CoherePipeline::maxExtent(feature, 4), 0);
    EXPECT_EQ(CoherePipeline::maxExtent(feature, -1), 0);
    feature.enumeratedShapes.clear();
    // With the enumerated shapes gone and the axis itself flexible, the default shape supplies the
    // 40.
    feature.defaultShape = std::vector<std::int64_t>{1, 8, 40, 128};
    EXPECT_EQ(CoherePipeline::maxExtent(feature, 2), 40);
    // An upper bound of -1 sets no limit, so it must not replace the 40 of the default shape.
    feature.shapeRanges = {{1, 1}, {8, 8}, {1, -1}, {128, 128}};
    EXPECT_EQ(CoherePipeline::maxExtent(feature, 2), 40);
}

TEST_F(CoherePipelineTest, VocabularyFiles) {
    const fs::path dir = home_.path() / "vocab";
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens the file.
    auto write = [&](const std::string& text) { std::ofstream(dir / "vocab.json") << text; };

    vd::test::SpeechLogCapture log;
    // A key counts only if all of it reads as an int. "+7" and "-2" do, while "x", "3.5" and
    // 99999999999, which exceeds the 32-bit range, are skipped without an error. Three entries
    // remain.
    write(R"({"0": "a", "x": "b", "+7": "c", "-2": "d", "3.5": "e", "99999999999": "f"})");
    EXPECT_EQ(CoherePipeline::loadVocabulary(dir), (CoherePipeline::Vocabulary{{0, "a"}, {7, "c"}, {-2, "d"}}));
    EXPECT_TRUE(log.hasMessage("Loaded vocabulary with 3 tokens"));

    // Unlike a bad key, a value that is not a string, or a top level that is not an object,
    // refuses the whole file.
    for (const char* text : {R"({"0": 5})", R"(["a", "b"])", R"({"0": "a", "1": null})"}) {
        write(text);
        try {
            CoherePipeline::loadVocabulary(dir);
            ADD_FAILURE() << text;
        } catch (const CohereAsrError& error) {
            EXPECT_STREQ(error.what(), "Model not found: Invalid vocab.json format");
        }
    }
    write(R"({"0": "a",)");
    EXPECT_THROW(CoherePipeline::loadVocabulary(dir), std::exception);
    fs::remove(dir / "vocab.json");
    EXPECT_THROW(CoherePipeline::loadVocabulary(dir), std::runtime_error);
}

TEST_F(CoherePipelineTest, DecodingFollowsThePromptThenTheScores) {
    // The script maps a step to the scores it returns. Step 9 feeds the last of the ten prompt
    // tokens (positions 0 to 9), so its scores choose the first generated token. Token 3 ends the
    // decoding and is not part of the result.
    const auto models = load({.script = {{kFirst, {{25, 3.0f}}},
                                         {kFirst + 1, {{kProbePreviousToken, 3.0f}}},
                                         {kFirst + 2, {{kProbeFedToken, 3.0f}}},
                                         {kFirst + 3, {{26, 3.0f}}},
                                         {kFirst + 4, {{3, 5.0f}}}}});
    const auto result = run(models, testAudio(1.0));
    // The prompt's last token is read back from the cache the step before.
    EXPECT_EQ(result.tokenIds, (std::vector<int>{25, 13, 13, 26}));
    // Control pieces ("<|…|>") leave no text.
    EXPECT_EQ(result.text, "w25 w26");
    EXPECT_EQ(result.cappedWindows, 0);
    EXPECT_GT(result.encoderSeconds, 0);
    EXPECT_GT(result.decoderSeconds, 0);
    // The total may exceed the sum, because it also covers work outside the two models.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
}

TEST_F(CoherePipelineTest, MasksAndSlotsAsTheDecoderSeesThem) {
    // The probes return a measurement as a token id, the count plus 1000. Each step can therefore
    // report what the decoder received through the ordinary result.
    const std::map<int, std::vector<std::pair<int, float>>> script = {{kFirst, {{kProbeOpenCross, 1.0f}}},
                                                                      {kFirst + 1, {{kProbeOpenSelf, 1.0f}}},
                                                                      {kFirst + 2, {{kProbeWrittenSlots, 1.0f}}},
                                                                      {kFirst + 3, {{3, 1.0f}}}};
    // v1 grows its mask and v3 has one of fixed length, yet both must see the same open slots,
    // whichever precision the cache is stored in.
    for (const char* variant : {"v3", "v1"}) {
        for (const char* type : {"float16", "float32"}) {
            SCOPED_TRACE(std::string(variant) + " " + type);
            const auto models = load({.variant = variant, .cacheType = type, .script = script});
            // 1 s: 100 feature frames, ceil(100 * 438 / 3500) = 13 encoder
            // frames open; at step 10 slots 0 … 10 are open, and step 11
            // finds slots 0 … 10 written.
            EXPECT_EQ(run(models, testAudio(1.0)).tokenIds, (std::vector<int>{1013, 1011, 1011}));
        }
    }
}

TEST_F(CoherePipelineTest, BudgetsAndCaps) {
    vd::test::SpeechLogCapture log;
    const auto models =
        load({.slots = 108, .script = {{107, {{kProbeWrittenSlots, 2.0f}}}}, .otherwise = {{30, 1.0f}}});
    // All 99 tokens the slots allow; the last step writes slot 107.
    auto result = run(models, testAudio(0.5));
    // Steps 9 to 107 each yield one token, 99 in all. The assertion is fatal because back() needs
    // a non-empty list.
    ASSERT_EQ(result.tokenIds.size(), 99u);
    EXPECT_EQ(result.tokenIds.back(), 1107);
    EXPECT_EQ(result.cappedWindows, 1);
    EXPECT_TRUE(
        log.hasMessage("Window hit the 99-token decode cap without EOS (108-slot cache); trailing speech in this "
                       "window was dropped."));

    EXPECT_EQ(run(models, testAudio(0.5), 5).tokenIds.size(), 5u);
    // A budget of zero yields nothing but still counts as a capped window, since no end token was
    // seen. A negative budget behaves the same.
    result = run(models, testAudio(0.5), 0);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(result.cappedWindows, 1);
    result = run(models, testAudio(0.5), -5);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(result.cappedWindows, 1);
    // A budget above what the cache can hold is cut to the 99 tokens that fit.
    EXPECT_EQ(run(models, testAudio(0.5), 500).tokenIds.size(), 99u);
}

TEST_F(CoherePipelineTest, TheEndTokenFirstGivesNothingAndNoCap) {
    const auto models = load({.script = {{kFirst, {{3, 1.0f}}}}});
    const auto result = run(models, testAudio(0.5));
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(result.text, "");
    // An empty result by itself does not mean a cap: here the model ended on its own, unlike the
    // zero budget in the previous test.
    EXPECT_EQ(result.cappedWindows, 0);
}

TEST_F(CoherePipelineTest, PenaltiesChangeTheGreedyChoice) {
    // Token 40 wins every step by a little over token 41.
    const auto models = load({.slots = 16, .otherwise = {{40, 2.0f}, {41, 1.8f}}});
    EXPECT_EQ(run(models, testAudio(0.5)).tokenIds, std::vector<int>(7, 40));
    // Once 40 has been fed, 2.0 / 1.3 falls below 1.8; once both have,
    // 40 leads again.
    EXPECT_EQ(run(models, testAudio(0.5), std::nullopt, 1.3f).tokenIds, (std::vector<int>{40, 41, 40, 40, 40, 40, 40}));
    // No bigram twice: after "40 40", "40 40" is banned; after "40 41 40",
    // "40 40" and "40 41" are, and the first unbanned score wins.
    EXPECT_EQ(run(models, testAudio(0.5), std::nullopt, 1.0f, 2).tokenIds,
              (std::vector<int>{40, 40, 41, 40, 0, 40, 1}));
}

TEST_F(CoherePipelineTest, BadModelOutputsAndBadInput) {
    struct Case {
        const char* name;
        TinyDecoderOptions decoder;
        TinyEncoderOptions encoder;
        std::string message;
    };
    // An empty pair of braces stands for the well-formed default, so only one of the two models is
    // faulty in each case.
    const Case cases[] = {
        {"no logits", {.missingLogits = true}, {}, "Decoding failed: Decoder output missing 'logits'"},
        {"short logits",
         {.logitsCount = 100},
         {},
         "Decoding failed: Decoder output 'logits' holds 100 scores, fewer than the vocabulary's 2200 pieces"},
        {"a short cache",
         {.shortCacheOutput = true},
         {},
         "Decoding failed: Decoder output 'k_cache_3_out' has shape [1, 8, 19, 128], expected [1, 8, 20, 128]"},
        {"a missing cache", {.missingCacheOutput = true}, {}, "Decoding failed: Missing updated cache for layer 5"},
        {"no hidden states", {}, {.outputName = "hidden"}, "Encoding failed: Encoder output missing 'hidden_states'"},
        {"flat hidden states",
         {},
         {.outputShape = "[438]"},
         "Decoding failed: Encoder output 'hidden_states' has shape [438]; the decoder attends over its dimension 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = home_.path() / ("faulty-" + std::to_string(sets_++));
        writeTinyEncoder(dir, c.encoder);
        writeTinyDecoder(dir, c.decoder);
        writeVocabulary(dir, tinyVocabulary());
        // Outside the try block on purpose: these models must load, and the fault may only show
        // once a prediction is made.
        const auto models = CoherePipeline::loadModels(dir, dir, dir, Variant::v3);
        try {
            run(models, testAudio(0.5));
            ADD_FAILURE() << "transcribed";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }

    const auto models = load({});
    // All three lengths are shorter than one hop of 160 samples, so they give no valid mel frame.
    // The short and the long path must refuse them with the same message.
    for (std::size_t samples : {std::size_t{0}, std::size_t{100}, std::size_t{159}}) {
        for (bool isLong : {false, true}) {
            try {
                const auto audio = testAudioSamples(samples);
                if (isLong) pipeline_.transcribeLong(audio, models, kEnglish, std::nullopt, 1.0f, 0);
                else run(models, audio);
                ADD_FAILURE() << samples << " samples transcribed";
            } catch (const CohereAsrError& error) {
                EXPECT_STREQ(error.what(), "Invalid input: Audio too short to extract mel features");
            }
        }
    }
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for penalty <= 0 would let it through.
    for (float penalty : {0.0f, -1.0f, std::nanf("")}) {
        EXPECT_THROW(run(models, testAudio(0.5), std::nullopt, penalty), CohereAsrError) << penalty;
    }

    CohereMelSpectrogram::Config eighty = CohereMelSpectrogram::Config::cohere();
    eighty.nMels = 80;
    try {
        // The mismatch is caught in the constructor, before any model is involved.
        CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(eighty));
        ADD_FAILURE() << "an 80-bin extractor was taken";
    } catch (const CohereAsrError& error) {
        EXPECT_STREQ(error.what(), "Invalid input: The mel extractor gives 80 mel bins; the encoder reads 128");
    }
}

TEST_F(CoherePipelineTest, LongAudioRunsInOverlappingWindows) {
    // Each window says how much of it holds audio (its open encoder frames).
    const auto models = load({.script = {{kFirst, {{kProbeOpenCross, 1.0f}}}, {kFirst + 1, {{3, 1.0f}}}}});
    struct Case {
        std::size_t samples;
        std::vector<int> tokens;
        std::vector<std::string> windows;
    };
    // Windows span 560000 samples and start every 480000, which leaves 5 s of overlap. One sample
    // past 35 s opens a second window of 80001 samples: 500 mel frames, ceil(500 * 438 / 3500) =
    // 63, so 1063. At 640000 the second window holds 1000 frames and gives 1126. Audio that fits
    // one window logs no window line.
    const Case cases[] = {
        {560000, {1438}, {}},
        {560001, {1438, 1063}, {"Window 0 [0s, 35s)", "Window 1 [30s, 35s)"}},
        {640000, {1438, 1126}, {"Window 0 [0s, 35s)", "Window 1 [30s, 40s)"}},
        {1040000, {1438, 1438}, {"Window 0 [0s, 35s)", "Window 1 [30s, 65s)"}},
        {1040001, {1438, 1438, 1063}, {"Window 0 [0s, 35s)", "Window 1 [30s, 65s)", "Window 2 [60s, 65s)"}},
    };
    // Made once at the longest length; each case takes a prefix of it.
    const auto audio = testAudioSamples(1040001, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        // A new capture per case, so that the line count below covers this case alone.
        vd::test::SpeechLogCapture log;
        const auto result =
            pipeline_.transcribeLong(std::span(audio).first(c.samples), models, kEnglish, std::nullopt, 1.0f, 0);
        // Equal neighbours such as 1438, 1438 both survive the join: a single matching token is
        // not treated as repeated overlap.
        EXPECT_EQ(result.tokenIds, c.tokens);
        const auto lines = log.withPrefix("Window ");
        ASSERT_EQ(lines.size(), c.windows.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Only the beginning is compared, because the rest of the line holds timings that
            // change from run to run.
            EXPECT_TRUE(lines[i].starts_with(c.windows[i] + ": 1 tokens, encoder ")) << lines[i];
        }
    }
}

TEST_F(CoherePipelineTest, TranscribeSaysWhenItKeepsOnlyTheFirstWindow) {
    const auto models = load({.script = {{kFirst, {{kProbeOpenCross, 1.0f}}}, {kFirst + 1, {{3, 1.0f}}}}});
    vd::test::SpeechLogCapture log;
    const auto sixty = testAudio(60.0, 4);
    const auto result = run(models, sixty);
    // The token shows a completely filled window: all 438 encoder frames are open although the
    // clip is longer.
    EXPECT_EQ(result.tokenIds, (std::vector<int>{1438}));
    EXPECT_TRUE(
        log.hasMessage("transcribe kept the first 35 s of 60.00 s of audio; the rest was not transcribed "
                       "(transcribeLong takes any length)"));
    log.records();
    vd::test::SpeechLogCapture quiet;
    // Exactly 35 s fits the window, so nothing is dropped and no notice may appear.
    run(models, testAudio(35.0, 4));
    EXPECT_FALSE(quiet.containsPrefix("transcribe kept"));
}

TEST_F(CoherePipelineTest, CancellingStopsBetweenSteps) {
    // This decoder never scores the end token, so without the cancellation it would run until its
    // slots are used up.
    const auto models = load({.otherwise = {{30, 1.0f}}});
    vd::exec::CancelToken cancel;
    cancel.cancel();
    // The token is already cancelled when the call starts. The caller gets an exception, not a
    // partial transcript.
    EXPECT_THROW(pipeline_.transcribe(testAudio(0.5), models, kEnglish, std::nullopt, 1.0f, 0, cancel),
                 vd::exec::CancelledError);
}

TEST_F(CoherePipelineTest, TheFrontLoadsAFolderAndTranscribesAnyLength) {
    const fs::path dir = home_.path() / "front";
    // Each window says "w25" once and then ends, which makes the number of windows visible in the
    // text.
    writeTinyModelSet(dir, {.variant = "v2", .script = {{kFirst, {{25, 1.0f}}}, {kFirst + 1, {{3, 1.0f}}}}});
    const auto model = CohereTranscribe::load({.folder = dir, .decoderVersion = "v2"});
    EXPECT_EQ(model->cacheLength(), 20);
    auto options = CohereTranscribe::Options::defaults();
    options.language = "de";
    const auto result = model->transcribe(testAudio(40.0), options);
    // 40 s runs as two windows, 0 to 35 s and 30 to 40 s, and each adds its own word to the joined
    // text.
    EXPECT_EQ(result.text, "w25 w25");
    EXPECT_EQ(CohereTranscribe::languageCodes().size(), 14u);

    options.language = "xx";
    // An unknown language is refused at the call, after the model has loaded; an unknown version
    // is refused by load itself.
    EXPECT_THROW(model->transcribe(testAudio(1.0), options), CohereAsrError);
    EXPECT_THROW(CohereTranscribe::load({.folder = dir, .decoderVersion = "v4"}), CohereAsrError);
    // With no version named, the load does not fall back on the v2 decoder that the folder holds.
    EXPECT_THROW(CohereTranscribe::load({.folder = dir}), CohereAsrError);
}

}  // namespace
}  // namespace vd::speech
