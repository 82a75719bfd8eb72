// StyleTTS2's eight stages (StyleTTS2Fixtures.hpp) with the decoder given
// random weights of real layers (a convolution over the aligned text, F0
// and energy under the style, a per-frame linear synthesis beside the
// harmonic source), written again as Core ML programs: the synthesizer's
// sampled style, alignment and glue give the same wave from both forms.

#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "tests/speech/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/SampleCompare.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::ml::test::TensorSpec;

// The loop runs first and the two decoder saves after it, so the weighted decoders are what stays
// in their folders. With the order turned round, a decoder stage written by the loop could replace
// them.
void writeRandomSet(const fs::path& repo) {
    for (const auto& [file, source] : vd::test::styletts2::stageSources())
        vd::test::styletts2::writeStage(repo / file, source);
    // The three concatenated inputs give one channel each, which is the 3 in conv's shape {512, 3,
    // 3}. asr is repeated twice along time, so 4 aligned frames become the 8 that f0_pred and
    // n_pred already have. Kernel 3 with padding 1 keeps that length, and the style is unsqueezed
    // to one column that is added to each frame.
    vd::ml::test::saveModuleWithTensors(repo / "decoder_pre_fp16.mlmodelc/model.pt", R"(
def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Dict[str, Tensor]:
    x = torch.cat([asr.repeat_interleave(2, 2) * 0.05, f0_pred.unsqueeze(1) * 0.01, n_pred.unsqueeze(1)], 1)
    style = torch.linear(ref, self.style).unsqueeze(2)
    return {"x_pre": torch.tanh(torch.conv1d(x, self.conv, self.bias, 1, 1) + style)}
)",
                                        {{"conv", TensorSpec{.shape = {512, 3, 3}, .seed = 1, .scale = 0.5}},
                                         {"bias", TensorSpec{.shape = {512}, .seed = 2, .scale = 0.1}},
                                         {"style", TensorSpec{.shape = {512, 128}, .seed = 3, .scale = 0.1}}});
    // h[0].t() is [frames, 8], and times synth [8, 150] it gives 150 samples a frame. With 8
    // frames that is 1,200 samples, the length har_source must have for the sum.
    vd::ml::test::saveModuleWithTensors(repo / "decoder_upsample_fp16.mlmodelc/model.pt", R"(
def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> Dict[str, Tensor]:
    h = torch.tanh(torch.conv1d(x_pre, self.conv, None, 1, 1) + torch.linear(ref, self.style).unsqueeze(2))
    frames = torch.matmul(h[0].t(), self.synth).reshape([1, -1])
    return {"waveform": frames + har_source.reshape([1, -1]) * 0.1}
)",
                                        {{"conv", TensorSpec{.shape = {8, 512, 3}, .seed = 4, .scale = 0.05}},
                                         {"style", TensorSpec{.shape = {8, 128}, .seed = 5, .scale = 0.1}},
                                         {"synth", TensorSpec{.shape = {8, 150}, .seed = 6, .scale = 0.3}}});
}

// Example inputs of one stage: NAME -> (shape, element type).
void examples(vd::ml::test::ProgramTwinOptions& options, const std::string& stage,
              const std::map<std::string, std::pair<std::vector<std::int64_t>, DataType>>& inputs) {
    // The key is the stage's folder below the root, so it must match the "styletts2" folder that
    // the test writes under "torch".
    auto& into = options.examples["styletts2/" + stage][""];
    for (const auto& [name, spec] : inputs) into.emplace(name, MultiArray(spec.first, spec.second));
}

TEST(StyleTTS2ProgramForm, BothFormsOfTheStagesSpeakAlike) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch" / "styletts2");
    vd::ml::test::ProgramTwinOptions options;
    const auto f32 = DataType::float32;
    const auto i32 = DataType::int32;
    // The shapes have to agree from stage to stage: 5 tokens here and in bert, then 4 aligned
    // frames into the F0 stage, 8 half-frames into the decoder and 4 x 300 = 1,200 samples of
    // har_source.
    examples(options, "text_encoder_fp16.mlmodelc",
             {{"tokens", {{1, 5}, i32}}, {"input_lengths", {{1}, i32}}, {"text_mask", {{1, 5}, f32}}});
    examples(options, "bert_fp16.mlmodelc", {{"tokens", {{1, 5}, i32}}, {"attention_mask", {{1, 5}, i32}}});
    examples(options, "ref_encoder_fp16.mlmodelc", {{"mel", {{1, 1, 80, 3}, f32}}});
    examples(options, "fused_diffusion_sampler_fp16.mlmodelc",
             {{"noise_init", {{1, 1, 256}, f32}},
              {"noises_aux", {{4, 1, 1, 256}, f32}},
              {"embedding", {{1, 5, 3}, f32}},
              {"features", {{1, 256}, f32}}});
    examples(options, "duration_predictor_fp16.mlmodelc",
             {{"d_en", {{1, 2, 5}, f32}}, {"s", {{1, 128}, f32}}, {"text_mask", {{1, 5}, f32}}});
    examples(options, "fused_f0n_har_source.mlmodelc", {{"en", {{1, 2, 4}, f32}}, {"s", {{1, 128}, f32}}});
    examples(
        options, "decoder_pre_fp16.mlmodelc",
        {{"asr", {{1, 1, 4}, f32}}, {"f0_pred", {{1, 8}, f32}}, {"n_pred", {{1, 8}, f32}}, {"ref", {{1, 128}, f32}}});
    examples(options, "decoder_upsample_fp16.mlmodelc",
             {{"x_pre", {{1, 512, 8}, f32}}, {"ref", {{1, 128}, f32}}, {"har_source", {{1, 1, 1200}, f32}}});
    // One program for each of the eight stages. This is an ASSERT because both comparisons below
    // read the program folder.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 8);

    std::vector<float> mel(80 * 3);
    // A sine gives a mel that varies from value to value and is the same on each run.
    for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(0.21 * i));
    const std::vector<std::int32_t> ids{0, 43, 44, 45, 12};
    // Each root gets its own store, while ids, mel and the numeric arguments stay the same, so the
    // form of the stages is the one thing that differs between the two waves.
    const auto speak = [&](const fs::path& root) {
        StyleTTS2ModelStore store(root, vd::ml::ComputeUnits::all);
        store.loadIfNeeded();
        return StyleTTS2Synthesizer(store).synthesize(ids, mel, 3, 0.3f, 0.7f, 7);
    };
    const auto reference = speak(dir / "torch");
    const auto program = speak(dir / "program");
    EXPECT_TRUE(vd::test::sameSamples(program, reference));
    // The wave hears the durations only through the duration logits' signs
    // (each +-20): every stage gives the same numbers in both forms too.
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-5, options));
}

}  // namespace
}  // namespace vd::speech
