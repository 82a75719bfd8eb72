// The Quenmar chain over its tiny text model (QuenmarTinyModels.hpp) and a
// random-weight acoustic model of real layers (convolutions over the prosody
// and text features, a voice embedding, a per-frame linear synthesis beside
// the noise), written again as Core ML programs: the chain gives the same
// samples from both forms.

#include "platform/ml/Model.hpp"
#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "tests/speech/TTS/Quenmar/Pipeline/QuenmarTinyModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Both runs take the same ids, voice, speed and seed, so the noise is the same and any difference
// in the samples comes from the form of the models.
TEST(QuenmarProgramForm, BothFormsOfTheChainSpeakAlike) {
    using vd::ml::test::TensorSpec;
    vd::test::TempDir dir;
    // Must come before the next call, which replaces the acoustic model's file and leaves the tiny
    // text model in place.
    test::writeTinyQuenmar(dir / "torch");
    // The width-3 convolution is padded by 1 and the other has width 1, so both keep the frame
    // count and can be added. Each frame then becomes 600 samples, so the noise must hold 600
    // values a frame. The clamp keeps the voice index inside the table's 32 rows.
    vd::ml::test::saveModuleWithTensors(dir / "torch" / "QuenmarAcoustic.mlmodelc" / "model.pt", R"(
def forward(self, en: Tensor, asr: Tensor, noise: Tensor, dadez: Tensor) -> Dict[str, Tensor]:
    voice = torch.embedding(self.voice, dadez.long().clamp(0, 31)).unsqueeze(2)
    h = torch.conv1d(en * 0.1, self.prosody, self.bias, 1, 1) + torch.conv1d(asr, self.text) + voice
    frames = torch.matmul(torch.tanh(h)[0].t(), self.synth)
    return {'audio': frames.reshape([1, -1]) + noise.reshape([1, -1]) * 0.1}
)",
                                        {{"prosody", TensorSpec{.shape = {8, 224, 3}, .seed = 3, .scale = 0.1}},
                                         {"bias", TensorSpec{.shape = {8}, .seed = 4, .scale = 0.1}},
                                         {"text", TensorSpec{.shape = {8, 512, 1}, .seed = 5, .scale = 0.1}},
                                         {"voice", TensorSpec{.shape = {32, 8}, .seed = 6, .scale = 0.5}},
                                         {"synth", TensorSpec{.shape = {8, 600}, .seed = 7, .scale = 0.5}}});
    vd::ml::test::ProgramTwinOptions options;
    auto& acoustic = options.examples["QuenmarAcoustic.mlmodelc"][""];
    // Example noise for 4 frames of 600 samples, in keeping with the reshape in the module.
    acoustic.emplace("noise", vd::ml::MultiArray({1, 1, 2400}, vd::ml::DataType::float32));
    // Two programs are expected: the text model and the acoustic model.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 2);

    const std::vector<std::int32_t> ids{0, 5, 3, 7, 9, 0};
    const auto speak = [&](const fs::path& folder) {
        const auto text = vd::ml::loadModel(folder / "QuenmarText.mlmodelc");
        const auto acoustic = vd::ml::loadModel(folder / "QuenmarAcoustic.mlmodelc");
        return QuenmarSynthesizer::synthesize(ids, QuenmarDadez::bmFable, 1.0F, 42, *text, *acoustic);
    };
    const auto reference = speak(dir / "torch");
    const auto program = speak(dir / "program");
    // Two empty results would otherwise agree and prove nothing.
    ASSERT_FALSE(reference.empty());
    // Also guards the loop below, which indexes both by the reference's length.
    ASSERT_EQ(program.size(), reference.size());
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(program[i] - reference[i])));
    // The two forms may round differently, so the largest single difference is bounded instead of
    // asking for equal samples.
    EXPECT_LT(worst, 1e-5);
}

}  // namespace
}  // namespace vd::speech
