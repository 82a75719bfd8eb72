// The Kokoro stage chain over its tiny stages (KokoroAneTinyStages.hpp) with
// the vocoder and the tail given random weights of real layers (a
// convolution over the acoustic features, F0, energy and sources, a style
// projection, a per-frame linear synthesis), written again as Core ML
// programs: the synthesizer gives the same durations and samples from both
// forms.

#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "tests/speech/TTS/KokoroAne/Pipeline/KokoroAneTinyStages.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Loads the model of every stage when it is built, so a missing or broken bundle shows up before
// synthesis starts. The map's key is an int, which the stage converts to, and a stage without an
// entry makes at() throw.
struct FolderStore : KokoroAneStageModels {
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    explicit FolderStore(const fs::path& folder) {
        for (const auto stage : KokoroAneStage::allCases())
            models[stage] = vd::ml::loadModel(folder / std::string(stage.bundleName()));
    }
    std::shared_ptr<vd::ml::Model> model(KokoroAneStage stage) const override { return models.at(stage); }
};

// Writes the vocoder's and the tail's model.pt into a folder that already holds the tiny stages,
// so it has to run after writeTinyKokoroStages. The fixed seeds give the same weights on every
// run.
void writeRandomSynthesis(const fs::path& folder) {
    using vd::ml::test::TensorSpec;
    const fs::path vocoder = folder / std::string(KokoroAneStage(KokoroAneStage::vocoder).bundleName());
    // The features are doubled in time to match the curves: 4 frames become 8 steps. Two feature
    // channels, F0, energy and two sources make the 6 input channels of conv. The 128 style values
    // are projected to 8, one offset per hidden channel, the same at every step. Kernels of 3 with
    // padding 1 keep the length, so x_pre has two values per acoustic frame.
    vd::ml::test::saveModuleWithTensors(vocoder / "model.pt", R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor,
            x_source_0: Tensor, x_source_1: Tensor) -> Dict[str, Tensor]:
    a = torch.repeat_interleave(asr.float(), 2, 2)
    x = torch.cat([a, F0_curve.float().unsqueeze(1) * 0.01, N_pred.float().unsqueeze(1),
                   x_source_0.float() * 0.01, x_source_1.float() * 0.01], 1)
    s = torch.matmul(style_timbre.float(), self.style).unsqueeze(2)
    h = torch.tanh(torch.conv1d(x, self.conv, self.conv_b, 1, 1) + s)
    return {'x_pre': torch.conv1d(h, self.out, None, 1, 1).reshape([1, -1])}
)",
                                        {{"conv", TensorSpec{.shape = {8, 6, 3}, .seed = 7, .scale = 0.4}},
                                         {"conv_b", TensorSpec{.shape = {8}, .seed = 8, .scale = 0.1}},
                                         {"style", TensorSpec{.shape = {128, 8}, .seed = 9, .scale = 0.1}},
                                         {"out", TensorSpec{.shape = {1, 8, 3}, .seed = 10, .scale = 0.4}}});
    const fs::path tail = folder / std::string(KokoroAneStage(KokoroAneStage::tail).bundleName());
    // Takes x_pre two values at a time, one pair per acoustic frame, and maps each pair to 600
    // samples: 8 values make 4 frames and 2400 samples. The tanh keeps them between -1 and 1.
    vd::ml::test::saveModuleWithTensors(tail / "model.pt", R"(
def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:
    frames = x_pre.float().reshape([-1, 2])
    return {'audio': torch.tanh(torch.linear(frames, self.synth, self.bias)).reshape([1, -1])}
)",
                                        {{"synth", TensorSpec{.shape = {600, 2}, .seed = 11, .scale = 0.8}},
                                         {"bias", TensorSpec{.shape = {600}, .seed = 12, .scale = 0.1}}});
}

TEST(KokoroAneProgramForm, BothFormsOfTheChainSpeakAlike) {
    vd::test::TempDir dir;
    test::writeTinyKokoroStages(dir / "torch");
    writeRandomSynthesis(dir / "torch");
    // The vocoder's example: four frames of features, eight of curves.
    vd::ml::test::ProgramTwinOptions options;
    auto& vocoder = options.examples[std::string(KokoroAneStage(KokoroAneStage::vocoder).bundleName())][""];
    using vd::ml::DataType;
    // The shapes must agree with each other as in a real run: the curves and sources are twice as
    // long as the features, or the vocoder's torch.cat fails.
    vocoder.emplace("asr", vd::ml::MultiArray({1, 2, 4}, DataType::float16));
    vocoder.emplace("F0_curve", vd::ml::MultiArray({1, 8}, DataType::float16));
    vocoder.emplace("N_pred", vd::ml::MultiArray({1, 8}, DataType::float16));
    vocoder.emplace("style_timbre", vd::ml::MultiArray({1, 128}, DataType::float16));
    vocoder.emplace("x_source_0", vd::ml::MultiArray({1, 1, 8}, DataType::float16));
    vocoder.emplace("x_source_1", vd::ml::MultiArray({1, 1, 8}, DataType::float16));
    // All seven stages must have been written again, since FolderStore loads every one of them
    // from the program folder.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 7);
    std::vector<float> style(128);
    // A sine gives style values that vary and repeat exactly, so the style projection takes part
    // in the result.
    for (std::size_t i = 0; i < style.size(); ++i) style[i] = static_cast<float>(std::sin(0.37 * i));
    const std::vector<std::int32_t> ids{0, 5, 3, 7, 4, 0};
    // Both runs get the same ids, style and speed and differ only in the folder. The temporary
    // store lives until the call returns.
    const auto reference = KokoroAneSynthesizer::synthesize(ids, style, style, 1.0F, {}, FolderStore(dir / "torch"));
    const auto program = KokoroAneSynthesizer::synthesize(ids, style, style, 1.0F, {}, FolderStore(dir / "program"));
    EXPECT_EQ(program.predictedDurations, reference.predictedDurations);
    EXPECT_EQ(program.acousticFrames, reference.acousticFrames);
    // 600 samples per frame, as the tail's weights give. The next check must also stop the test,
    // because the loop reads both sample lists by the reference's length.
    ASSERT_EQ(reference.samples.size(), static_cast<std::size_t>(reference.acousticFrames) * 600u);
    ASSERT_EQ(program.samples.size(), reference.samples.size());
    double worst = 0, spread = 0;
    for (std::size_t i = 0; i < reference.samples.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(program.samples[i] - reference.samples[i])));
        // Measures how far the reference moves away from its first sample. Without it, two forms
        // that both gave a constant signal would count as agreeing.
        spread = std::max(spread, static_cast<double>(std::abs(reference.samples[i] - reference.samples[0])));
    }
    // The largest difference allowed is ten thousand times smaller than the movement the signal
    // must show.
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(spread, 0.1);
}

}  // namespace
}  // namespace vd::speech
