// Model sets on disk: completeness, version inference, local loading, the
// encoder ladder and real transcription through tiny TorchScript models.

#include "tests/support/FakeModelHub.hpp"
#include "TinyParakeetModels.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

using vd::ml::ComputeUnits;
using Precision = ParakeetEncoderPrecision;

// Each call starts from a new decoder state sized by the manager's own layer count, so one clip
// cannot influence the next and the helper suits versions with different layer counts.
std::string transcriptOf(AsrManager& manager, const std::vector<float>& audio) {
    TdtDecoderState state(manager.decoderLayerCount());
    return manager.transcribe(audio, state).text;
}

// dir is declared before v3Folder because the path is built from it. The folder is not filled
// here; each test writes the set it needs.
class LocalModels : public ::testing::Test {
protected:
    vd::test::SpeechLogCapture log;
    vd::test::TempDir dir;
    fs::path v3Folder = dir / "parakeet-tdt-0.6b-v3";
};

TEST_F(LocalModels, LoadLocalOpensTheSetAndTranscribesAClip) {
    writeTinyModelSet(v3Folder, AsrModelVersion::v3);
    ASSERT_TRUE(AsrModels::modelsExist(v3Folder));
    ASSERT_EQ(AsrModels::inferredVersion(v3Folder), AsrModelVersion::v3);

    vd::ml::ModelConfiguration configuration;
    // Three different settings are in play, so each component shows which one it followed: the
    // encoder takes its own argument, decoder and joint take this configuration, and the v3
    // preprocessor stays on the CPU whatever it says.
    configuration.computeUnits = ComputeUnits::cpuAndGPU;
    const AsrModels models =
        AsrModels::loadLocal(v3Folder, AsrModelVersion::v3, configuration, Precision::int8, ComputeUnits::all);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, ComputeUnits::all);
    EXPECT_EQ(models.decoder->configuration().computeUnits, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.joint->configuration().computeUnits, ComputeUnits::cpuAndGPU);
    EXPECT_FALSE(models.ctcHead);
    // Loading does not fill the ladder. A caller who wants it calls loadEncoderLadder and stores
    // the result in the set.
    EXPECT_TRUE(models.encoderLadder.empty());
    EXPECT_EQ(models.vocabulary.size(), 8192u);

    AsrManager manager(ASRConfig(), models);
    TdtDecoderState state(2);
    // Token 6 is marked at 7 and again at 8. The neighbouring repeat yields no second token, so
    // two words and two timings come out.
    const auto result = manager.transcribe(tokenMarkedAudio(16000, {{3, 5}, {7, 6}, {8, 6}}), state);
    EXPECT_EQ(result.text, "w5 w6");
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    // The expected times fit steps of 0.08 s counted from one: the mark at 3 starts at 2 * 0.08 =
    // 0.16 and the mark at 7 at 6 * 0.08 = 0.48.
    EXPECT_NEAR((*result.tokenTimings)[0].startTime, 0.16, 1e-9);
    EXPECT_NEAR((*result.tokenTimings)[1].startTime, 0.48, 1e-9);
    EXPECT_NEAR(result.confidence, 0.95f, 1e-6);
    // The prediction network's state came back through its output backings.
    EXPECT_EQ(state.lastToken, 6);
    // A first value above zero and an equal last value show that the output reached both ends of
    // the hidden state.
    EXPECT_GT(state.hiddenState.get(0), 0.0);
    EXPECT_EQ(state.hiddenState.get(0), state.hiddenState.get(state.hiddenState.count() - 1));
}

TEST_F(LocalModels, TheFusedVersionRunsWithoutEncoderAndPicksUpAHead) {
    const fs::path folder = dir / "parakeet-tdt-ctc-110m";
    writeTinyModelSet(folder, AsrModelVersion::tdtCtc110m);
    writeTinyDecoder(folder / "CtcHead.mlmodelc");
    EXPECT_EQ(AsrModels::inferredVersion(folder), AsrModelVersion::tdtCtc110m);

    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuAndGPU;
    const AsrModels models = AsrModels::loadLocal(folder, AsrModelVersion::tdtCtc110m, configuration);
    EXPECT_FALSE(models.encoder);
    ASSERT_TRUE(models.ctcHead);
    // Without a separate encoder, the preprocessor follows the configuration here and is not held
    // to the CPU as it is for v3.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuAndGPU);

    AsrManager manager(ASRConfig(), models);
    // This version has one decoder layer where the v3 test uses two, so a state of fixed size
    // would not suit both.
    EXPECT_EQ(manager.decoderLayerCount(), 1);
    EXPECT_EQ(transcriptOf(manager, tokenMarkedAudio(24000, {{2, 9}, {10, 4}})), "w9 w4");
}

TEST_F(LocalModels, CompletenessLooksAtTheRepositoryFolder) {
    writeTinyModelSet(v3Folder, AsrModelVersion::v3);
    // A folder nothing matches is measured against the v3 int8 set beside it.
    EXPECT_TRUE(AsrModels::modelsExist(dir / "unnamed"));
    // Completeness and inference are separate questions: the same path passes the check above and
    // still has no version of its own.
    EXPECT_FALSE(AsrModels::inferredVersion(dir / "unnamed"));

    // For this check the two precisions differ only in the encoder's file name, so renaming it
    // completes one set and breaks the other.
    fs::rename(v3Folder / "Encoder.mlmodelc", v3Folder / "Encoder_v2.mlmodelc");
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8V2));
    EXPECT_FALSE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8));

    // The Decoder.mlmodelc folder remains, but without its model.pt it does not count as present.
    fs::remove(v3Folder / "Decoder.mlmodelc" / "model.pt");
    EXPECT_FALSE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8V2));
    // The decoder is put back first, so that the missing vocabulary is the only reason for the
    // last result.
    writeTinyDecoder(v3Folder / "Decoder.mlmodelc");
    fs::remove(v3Folder / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8V2));
}

TEST_F(LocalModels, LoadLocalFailuresNameTheirCause) {
    const fs::path v2Folder = dir / "parakeet-tdt-0.6b-v2";
    writeTinyModelSet(v2Folder, AsrModelVersion::v2);
    // Gives back the error's text, or "no error" if nothing was thrown. No expected message equals
    // that, so a load that wrongly succeeds shows up as a mismatch.
    auto failure = [&](const std::function<void()>& load) -> std::string {
        try {
            load();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };

    // 1,023 entries leave the last id before the blank uncovered.
    std::string partial = vocabularyJson(1023);
    writeFiles(v2Folder, {{"parakeet_vocab.json", partial}});
    EXPECT_EQ(failure([&] { AsrModels::loadLocal(v2Folder, AsrModelVersion::v2); }),
              "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");

    writeFiles(v2Folder, {{"parakeet_vocab.json", "{not json"}});
    EXPECT_EQ(failure([&] { AsrModels::loadLocal(v2Folder, AsrModelVersion::v2); }),
              "Failed to load ASR models: Vocabulary parsing failed");

    // The vocabulary is repaired before the joint is removed, since a fault left over from the
    // previous step could be reported in its place.
    writeFiles(v2Folder, {{"parakeet_vocab.json", vocabularyJson(1024)}});
    fs::remove_all(v2Folder / "JointDecision.mlmodelc");
    EXPECT_EQ(failure([&] { AsrModels::loadLocal(v2Folder, AsrModelVersion::v2); }),
              "ASR model 'JointDecision.mlmodelc' not found at: " + (v2Folder / "JointDecision.mlmodelc").string());

    writeTinyJoint(v2Folder / "JointDecision.mlmodelc", 1024);
    writeBrokenModel(v2Folder / "Decoder.mlmodelc");
    // A model file that does not open surfaces as the ML layer's own error type, not as
    // AsrModelsError, so callers have to expect both.
    EXPECT_THROW(AsrModels::loadLocal(v2Folder, AsrModelVersion::v2), vd::ml::ModelError);

    // A forbidden encoder request fails before any file is looked at.
    EXPECT_EQ(failure([&] {
                  AsrModels::loadLocal(dir / "nothing-here", AsrModelVersion::sembrik25, std::nullopt, Precision::int8,
                                       ComputeUnits::cpuAndNeuralEngine);
              }),
              "Failed to load ASR models: Sembrik-2.5 supports the GPU encoder or CPU-only diagnostics; no other "
              "encoder is validated (every model runs on the CPU here). Use encoderComputeUnits: .cpuAndGPU.");
}

TEST_F(LocalModels, TheLadderReusesTheDefaultWidthAndSkipsOtherNames) {
    const fs::path bundle = dir / "Encoder.mlmodelc";
    // A name claiming a window no mel width can count is no rung either.
    writeTinyLadderEncoder(bundle, 1024, 501,
                           {{"enc_15000ms", 1501}, {"enc_5000ms", 501}, {"enc_fast", 10}, {"enc_999999999999999ms", 10}},
                           1.0);
    // Loaded without naming a function, so this is the bundle's default, 501 mel frames wide.
    const MLModelPtr defaultEncoder = vd::ml::loadModel(bundle);

    const auto ladder = AsrModels::loadEncoderLadder(bundle, ComputeUnits::cpuAndGPU, defaultEncoder);
    // Of four functions two become rungs, sorted from short to long although the bundle lists 15 s
    // first. "enc_fast" carries no duration and the last name an impossibly long one.
    ASSERT_EQ(ladder.size(), 2u);
    EXPECT_EQ(ladder[0].seconds, 5.0);
    EXPECT_EQ(ladder[0].melFrames, 501);
    // The 5 s function has the default's width, so the loaded model is shared and not opened
    // twice. The single "Loaded encoder function" line below confirms it.
    EXPECT_EQ(ladder[0].model, defaultEncoder);
    EXPECT_EQ(ladder[1].seconds, 15.0);
    EXPECT_EQ(ladder[1].melFrames, 1501);
    ASSERT_NE(ladder[1].model, defaultEncoder);
    EXPECT_EQ(ladder[1].model->configuration().functionName, "enc_15000ms");
    EXPECT_EQ(ladder[1].model->configuration().computeUnits, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(log.withPrefix("Loaded encoder function ").size(), 1u);
    EXPECT_TRUE(log.containsPrefix("Loaded encoder function enc_15000ms in "));

    // A bundle that does not exist gives an empty ladder, not an exception, so the caller can
    // carry on with the default encoder alone.
    EXPECT_TRUE(AsrModels::loadEncoderLadder(dir / "Missing.mlmodelc", ComputeUnits::cpuOnly, defaultEncoder).empty());
}

TEST_F(LocalModels, ShortClipsRunOnTheFirstLadderFunctionThatCoversThem) {
    writeTinyModelSet(v3Folder, AsrModelVersion::v3);
    const fs::path encoder = v3Folder / "Encoder.mlmodelc";
    fs::remove_all(encoder);
    // Its one function covers 100 mel frames and triples every token id.
    writeTinyLadderEncoder(encoder, 1024, -1, {{"enc_1000ms", 100}}, 3.0);
    AsrModels models = AsrModels::loadLocal(v3Folder, AsrModelVersion::v3);
    // The rungs are attached by hand, before the manager is built from the set.
    models.encoderLadder = AsrModels::loadEncoderLadder(encoder, ComputeUnits::cpuOnly, models.encoder);
    ASSERT_EQ(models.encoderLadder.size(), 1u);
    // The width is the function's own, not worked out from its name: 5 s above gave 501 frames,
    // while 1 s here gives 100.
    EXPECT_EQ(models.encoderLadder[0].melFrames, 100);

    AsrManager manager(ASRConfig(), models);
    // Tripled ids prove which encoder ran: 5 and 6 come out as 15 and 18. The clip is a tenth of
    // the next one's 125 frames, so it fits easily.
    EXPECT_EQ(transcriptOf(manager, tokenMarkedAudio(16000, {{3, 5}, {7, 6}})), "w15 w18");
    // 125 mel frames are more than the function takes: the full encoder runs.
    EXPECT_EQ(transcriptOf(manager, tokenMarkedAudio(160000, {{3, 5}, {120, 6}})), "w5 w6");
}

TEST(ModelValidity, EveryComponentMustOpenOnTheCpu) {
    vd::test::TempHome home;
    vd::test::SpeechLogCapture log;
    // Validation takes only a version, so it looks in the default cache folder. The temporary home
    // is set up before this path is asked for.
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    EXPECT_TRUE(log.hasMessage("Model validation failed: model files not found"));

    writeTinyModelSet(folder, AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3));

    // All files are still in place, so only really opening the decoder can reveal the fault; the
    // log line then names the component.
    writeBrokenModel(folder / "Decoder.mlmodelc");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    EXPECT_TRUE(log.containsPrefix("Model validation failed: Decoder - "));
}

}  // namespace
}  // namespace vd::speech::test
