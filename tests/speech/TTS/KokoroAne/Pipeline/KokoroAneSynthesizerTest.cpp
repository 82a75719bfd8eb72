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
#include "tests/support/TinyModels.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;

std::string feature(const std::string& name, const std::string& type, const std::string& shape) {
    return R"({"name": ")" + name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "}";
}

std::string inputs(const std::vector<std::string>& features) {
    std::string text = R"({"inputs": [)";
    for (std::size_t i = 0; i < features.size(); ++i) text += (i ? ", " : "") + features[i];
    return text + "]}";
}

// Tiny stages: PostAlbert gives a duration per id (DURATION, of input_ids),
// Alignment stretches each id's index over its frames, Prosody gives two F0
// values per frame (100 + 10 × the id's index), the Tail 600 samples per
// frame equal to that frame's F0.
struct TinyStore : KokoroAneStageModels {
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    std::shared_ptr<vd::ml::Model> model(KokoroAneStage stage) const override {
        const auto it = models.find(stage);
        if (it == models.end()) throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
        return it->second;
    }
};

class KokoroAneSynthesizerTest : public ::testing::Test {
protected:
    vd::test::TempDir dir;

    void write(KokoroAneStage stage, const std::string& source, const std::string& meta) {
        const fs::path where = dir / std::string(stage.bundleName());
        fs::create_directories(where);
        vd::ml::test::saveModule(where / "model.pt", source);
        vd::ml::test::writeMetadata(where, meta);
        std::ofstream(where / "coremldata.bin") << "tiny";
    }

    TinyStore store(const std::string& duration = "(input_ids % 3 + 1).float()", bool prosodyF0 = true) {
        using S = KokoroAneStage;
        write(S::albert,
              "def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:\n"
              "    return {'bert_dur': (input_ids * attention_mask).float().unsqueeze(2)}\n",
              inputs({feature("input_ids", "int32", "[1, -1]"), feature("attention_mask", "int32", "[1, -1]")}));
        write(S::postAlbert,
              "def forward(self, bert_dur: Tensor, input_ids: Tensor, style_s: Tensor, speed: Tensor, "
              "attention_mask: Tensor) -> Dict[str, Tensor]:\n"
              "    q = input_ids.size(1)\n"
              "    return {'duration': " +
                  duration + ", 'd': torch.zeros(1, q, 4), 't_en': torch.zeros(1, 4, q)}\n",
              inputs({feature("bert_dur", "float16", "[1, -1, 1]"), feature("input_ids", "int32", "[1, -1]"),
                      feature("style_s", "float16", "[1, 128]"), feature("speed", "float16", "[1]"),
                      feature("attention_mask", "int32", "[1, -1]")}));
        write(S::alignment,
              "def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:\n"
              "    idx = torch.repeat_interleave(torch.arange(pred_dur.size(1)), pred_dur[0].long())\n"
              "    x = idx.float().view(1, 1, -1).repeat(1, 2, 1)\n"
              "    return {'asr': x, 'en': x}\n",
              inputs({feature("pred_dur", "int32", "[1, -1]"), feature("d", "float16", "[1, -1, 4]"),
                      feature("t_en", "float16", "[1, 4, -1]")}));
        write(S::prosody,
              "def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:\n"
              "    e = en.float()[:, 0, :]\n"
              "    f0 = (100.0 + 10.0 * e).repeat_interleave(2, dim=1)\n"
              "    n = (1.0 + e).repeat_interleave(2, dim=1)\n" +
                  std::string(prosodyF0 ? "    return {'F0': f0, 'N': n}\n" : "    return {'N': n}\n"),
              inputs({feature("en", "float16", "[1, 2, -1]"), feature("style_s", "float16", "[1, 128]")}));
        write(S::noise,
              "def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:\n"
              "    x = F0_curve.float().unsqueeze(1)\n"
              "    return {'x_source_0': x, 'x_source_1': x}\n",
              inputs({feature("F0_curve", "float32", "[1, -1]"), feature("style_timbre", "float32", "[1, 128]")}));
        write(S::vocoder,
              "def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, "
              "x_source_0: Tensor, x_source_1: Tensor) -> Dict[str, Tensor]:\n"
              "    return {'x_pre': F0_curve.float()}\n",
              inputs({feature("asr", "float16", "[1, 2, -1]"), feature("F0_curve", "float16", "[1, -1]"),
                      feature("N_pred", "float16", "[1, -1]"), feature("style_timbre", "float16", "[1, 128]"),
                      feature("x_source_0", "float16", "[1, 1, -1]"), feature("x_source_1", "float16", "[1, 1, -1]")}));
        write(S::tail,
              "def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:\n"
              "    return {'audio': x_pre.float().reshape(-1)[0::2].repeat_interleave(600).reshape(1, -1)}\n",
              inputs({feature("x_pre", "float32", "[1, -1]")}));
        TinyStore tiny;
        for (const auto stage : KokoroAneStage::allCases()) {
            tiny.models[stage] = vd::ml::loadModel(dir / std::string(stage.bundleName()));
        }
        return tiny;
    }
};

const std::vector<float> kStyle(128, 0.5F);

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
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 3, 1, 2, 1}));
    EXPECT_EQ(result.acousticFrames, 8);
    EXPECT_EQ(result.encoderTokens, 5);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.sampleRate, 24000);
    ASSERT_EQ(result.samples.size(), 8u * 600u);
    // Frame by frame, the F0 of the id the frame belongs to.
    const std::vector<int> idOfFrame{0, 1, 1, 1, 2, 3, 3, 4};
    for (std::size_t frame = 0; frame < idOfFrame.size(); ++frame) {
        EXPECT_FLOAT_EQ(result.samples[frame * 600 + 299], 100.0F + 10.0F * static_cast<float>(idOfFrame[frame]));
    }
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.tail, 0.0);
    EXPECT_FALSE(result.usedFastVocoder);
}

TEST_F(KokoroAneSynthesizerTest, APauseIsForcedInAndItsInnerFramesSilenced) {
    const auto tiny = store();
    KokoroAnePauses::Span comma;
    comma.tokens = {2, 3};
    comma.frames = 10;
    const auto result = KokoroAneSynthesizer::synthesize({0, 5, 3, 7, 0}, kStyle, kStyle, 1.0F, {comma}, tiny);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 3, 10, 2, 1}));
    ASSERT_EQ(result.samples.size(), 17u * 600u);
    // The pause's frames 4…13; all but its edge frames are silent.
    for (std::size_t frame = 0; frame < 17; ++frame) {
        const bool inner = frame >= 5 && frame <= 12;
        const float sample = result.samples[frame * 600 + 100];
        if (inner) {
            EXPECT_EQ(sample, 0.0F) << frame;
        } else {
            EXPECT_NE(sample, 0.0F) << frame;
        }
    }
}

TEST_F(KokoroAneSynthesizerTest, DurationsAreWholeBoundedAndCapped) {
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations({0.2F, 2.5F, -3.0F, 2500.4F, 1e30F}),
              (std::vector<std::int32_t>{1, 3, 1, 2000, 2000}));
    const std::string nonFinite =
        "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The model runtime mis-executed the "
        "model on this system (seen with damaged or mismatched model files; please report it with this message).";
    EXPECT_EQ(failure([] { KokoroAneSynthesizer::predictedDurations({1.0F, NAN, 2.0F}); }), nonFinite);
    EXPECT_EQ(failure([] { KokoroAneSynthesizer::predictedDurations({INFINITY}); }), nonFinite);

    // 2,000 frames synthesize; 2,001 do not.
    const auto tiny = store("input_ids.float() * 0 + 500.0 + (input_ids == 9).float()");
    EXPECT_EQ(KokoroAneSynthesizer::synthesize({0, 5, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny).acousticFrames, 2000);
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 9, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny);
              }),
              "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
    const auto nanStore = store("input_ids.float() * 0 + float('nan')");
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, nanStore);
              }),
              nonFinite);
}

TEST_F(KokoroAneSynthesizerTest, BadStylesMissingModelsAndOutputsFailByName) {
    auto tiny = store();
    const std::vector<float> short127(127, 0.1F);
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, short127, short127, 1.0F, {}, tiny);
              }),
              "KokoroAne dadez pack is invalid: style_s must be length 128, got 127");
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, short127, 1.0F, {}, tiny);
              }),
              "KokoroAne dadez pack is invalid: style_timbre must be length 128, got 127");

    tiny.models.erase(KokoroAneStage::noise);
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, tiny);
              }),
              "KokoroAne model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");

    const auto noF0 = store("(input_ids % 3 + 1).float()", false);
    EXPECT_EQ(failure([&] {
                  KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, noF0);
              }),
              "KokoroAne stage 'prosody' returned unexpected shape (expected MLMultiArray for 'F0', got nil).");

    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(KokoroAneSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0F, {}, store(), cancel),
                 vd::exec::CancelledError);
}

}  // namespace
