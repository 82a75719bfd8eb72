/*
 * Runs the synthesizer over seven tiny models whose outputs can be worked out by hand, from ids
 * through durations and frames to samples. The fixture writes the stages to a temporary folder and
 * loads them into a TinyStore, which the synthesizer then asks for each stage. Failures are
 * provoked by swapping the duration or audio expression, removing a model or an output, or passing
 * a short style. Most of them are compared by their whole message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/speech/TTS/KokoroAne/Pipeline/KokoroAneTinyStages.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;

// The tiny stages of KokoroAneTinyStages, loaded straight from their folders.
struct TinyStore : KokoroAneStageModels {
    // A stage converts to its integer value both on insertion and on lookup, so the two always use
    // the same key.
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    std::shared_ptr<vd::ml::Model> model(KokoroAneStage stage) const override {
        const auto it = models.find(stage);
        // A missing stage throws with its bundle name, so the caller never gets a null model.
        if (it == models.end()) throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
        return it->second;
    }
};

class KokoroAneSynthesizerTest : public ::testing::Test {
protected:
    vd::test::TempDir dir;

    // Writes all seven folders before loading them. A second call in the same test overwrites the
    // files, while a TinyStore made earlier keeps the models it has already loaded.
    TinyStore store(const std::string& duration = "(input_ids % 3 + 1).float()", bool prosodyF0 = true) {
        vd::speech::test::writeTinyKokoroStages(dir.path(), {duration, prosodyF0});
        TinyStore tiny;
        for (const auto stage : KokoroAneStage::allCases()) {
            tiny.models[stage] = vd::ml::loadModel(dir / std::string(stage.bundleName()));
        }
        return tiny;
    }
};

// Has the required length of 128. The tiny stages take the styles as inputs but compute nothing
// from them, so the value does not affect the samples.
const std::vector<float> kStyle(128, 0.5F);

// Other exception types are not caught and fail the test, so a returned text is proof of a
// KokoroAneError.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KokoroAneError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(KokoroAneSynthesizerTest, RunsTheChainWithFramesOfTheDurations) {
    const auto tiny = store();
    const std::vector<std::int32_t> ids{0, 5, 3, 7, 0};
    const auto result = KokoroAneSynthesizer::synthesize(ids, kStyle, kStyle, 1.0F, {}, tiny);
    // Each duration is id % 3 + 1: id 5 gives 3, id 7 gives 2, ids 0 and 3 give 1. Together they
    // make the 8 frames checked next.
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 3, 1, 2, 1}));
    EXPECT_EQ(result.acousticFrames, 8);
    EXPECT_EQ(result.encoderTokens, 5);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.sampleRate, 24000);
    ASSERT_EQ(result.samples.size(), 8u * 600u);
    // Frame by frame, the F0 of the id the frame belongs to.
    const std::vector<int> idOfFrame{0, 1, 1, 1, 2, 3, 3, 4};
    for (std::size_t frame = 0; frame < idOfFrame.size(); ++frame) {
        // Looks inside each frame's block of 600 samples. Frame 4 belongs to index 2, so it must
        // hold 100 + 10 × 2 = 120.
        EXPECT_FLOAT_EQ(result.samples[frame * 600 + 299], 100.0F + 10.0F * static_cast<float>(idOfFrame[frame]));
    }
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.tail, 0.0);
    EXPECT_FALSE(result.usedFastVocoder);
}

TEST_F(KokoroAneSynthesizerTest, APauseIsForcedInAndItsInnerFramesSilenced) {
    const auto tiny = store();
    KokoroAnePauses::Span comma;
    // The end is exclusive: only token 2 is forced, from 1 frame to 10, and token 3 keeps its 2.
    comma.tokens = {2, 3};
    comma.frames = 10;
    const auto result = KokoroAneSynthesizer::synthesize({0, 5, 3, 7, 0}, kStyle, kStyle, 1.0F, {comma}, tiny);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 3, 10, 2, 1}));
    // 1 + 3 + 10 + 2 + 1 frames.
    ASSERT_EQ(result.samples.size(), 17u * 600u);
    // The pause's frames 4…13; all but its edge frames are silent.
    for (std::size_t frame = 0; frame < 17; ++frame) {
        // Tokens 0 and 1 take 1 + 3 = 4 frames, so the pause starts at frame 4. Its first and last
        // frames, 4 and 13, keep their sound.
        const bool inner = frame >= 5 && frame <= 12;
        const float sample = result.samples[frame * 600 + 100];
        if (inner) {
            EXPECT_EQ(sample, 0.0F) << frame;
        } else {
            // Unsilenced frames carry at least 100, so a zero here would mean that silence spilled
            // over the pause's edges.
            EXPECT_NE(sample, 0.0F) << frame;
        }
    }
}

TEST_F(KokoroAneSynthesizerTest, DurationsAreWholeBoundedAndCapped) {
    // Values are rounded and then held within 1 to 2000, with 2.5 going up to 3. 1e30 does not fit
    // an int32, so the upper limit has to apply before the conversion.
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations({0.2F, 2.5F, -3.0F, 2500.4F, 1e30F}),
              (std::vector<std::int32_t>{1, 3, 1, 2000, 2000}));
    const std::string nonFinite =
        "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The model runtime mis-executed the "
        "model on this system (seen with damaged or mismatched model files; please report it with this message).";
    // One bad value among good ones fails the whole list.
    EXPECT_EQ(failure([] { KokoroAneSynthesizer::predictedDurations({1.0F, NAN, 2.0F}); }), nonFinite);
    EXPECT_EQ(failure([] { KokoroAneSynthesizer::predictedDurations({INFINITY}); }), nonFinite);

    // 2,000 frames synthesize; 2,001 do not.
    const auto tiny = store("input_ids.float() * 0 + 500.0 + (input_ids == 9).float()");
    // Each of the four ids gets 500 frames, which lands exactly on the limit.
    EXPECT_EQ(KokoroAneSynthesizer::synthesize({0, 5, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny).acousticFrames, 2000);
    // Id 9 gets one frame more, so 501 + 3 × 500 = 2001 is the first count refused.
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 9, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny);
              }),
              "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
    // The same failure must come out of a full run, not only out of the direct call above.
    const auto nanStore = store("input_ids.float() * 0 + float('nan')");
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, nanStore);
              }),
              nonFinite);
}

TEST_F(KokoroAneSynthesizerTest, SoundThatIsNotANumberIsAFailureNotSpeech) {
    // The first expression gives NaN. The second divides values of at least 100 by zero and gives
    // infinity.
    for (const char* audio : {"x_pre.float().reshape(1, -1) * float('nan')", "x_pre.float().reshape(1, -1) / 0.0"}) {
        SCOPED_TRACE(audio);
        // store() has no parameter for the audio expression, so the stages are written and loaded
        // by hand here.
        vd::speech::test::TinyKokoroStages stages;
        stages.audio = audio;
        vd::speech::test::writeTinyKokoroStages(dir.path(), stages);
        TinyStore tiny;
        for (const auto stage : KokoroAneStage::allCases()) {
            tiny.models[stage] = vd::ml::loadModel(dir / std::string(stage.bundleName()));
        }
        EXPECT_EQ(failure([&] { KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny); }),
                  "KokoroAne stage 'tail' returned non-finite values in 'audio'. The model runtime mis-executed the "
                  "model on this system (seen with damaged or mismatched model files; please report it with this "
                  "message).");
    }
}

TEST_F(KokoroAneSynthesizerTest, BadStylesMissingModelsAndOutputsFailByName) {
    auto tiny = store();
    const std::vector<float> short127(127, 0.1F);
    // Both styles are too short, and the message names style_s, so that one is checked first.
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, short127, short127, 1.0F, {}, tiny);
              }),
              "KokoroAne dadez pack is invalid: style_s must be length 128, got 127");
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, short127, 1.0F, {}, tiny);
              }),
              "KokoroAne dadez pack is invalid: style_timbre must be length 128, got 127");

    // The six other stages stay in place, so the message must name exactly the one removed.
    tiny.models.erase(KokoroAneStage::noise);
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny);
              }),
              "KokoroAne model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");

    // Prosody now returns only N, and the message must name both the stage and the output it
    // lacks.
    const auto noF0 = store("(input_ids % 3 + 1).float()", false);
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, noF0);
              }),
              "KokoroAne stage 'prosody' returned unexpected shape (expected MLMultiArray for 'F0', got nil).");

    // Cancelled before the call, so the run must end in CancelledError, which a caller can tell
    // apart from a failed synthesis.
    vd::exec::CancelToken cancel;
    cancel.cancel();
    // Needs a fresh store(): tiny has lost its noise stage, and noF0 would fail in prosody.
    EXPECT_THROW(KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, store(), cancel),
                 vd::exec::CancelledError);
}

}  // namespace
