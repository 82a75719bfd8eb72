// LuxTTS with random weights of real layers (a token embedding with a
// residual projection, a flow decoder mixing the state with both conditions,
// per-frame linear vocoders; a mask of 1 marks padding), written again as Core ML programs: the solver's
// steps through the family's synthesizer give the same samples from both
// forms.

#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "speech/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "tests/speech/TTS/LuxTts/LuxTtsFixtures.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/SampleCompare.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

// The tiny set supplies the folders, tokens.txt and config.json; the four model.pt files are then
// overwritten. Fixed seeds make the weights the same on each run. Both vocoders share seed 6, so
// the choice of bucket does not alter the weights.
void writeRandomSet(const fs::path& root) {
    const fs::path repo = vd::test::luxtts::writeModelSet(root);
    // The clamp keeps each id inside the 16-row table; ids up to 11 are used here. Positions with
    // a mask of 1 come out as zeros.
    vd::ml::test::saveModuleWithTensors(repo / "gpu/TextEncoder.mlmodelc/model.pt", R"(
def forward(self, tokens: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
    h = torch.embedding(self.emb, tokens.long().clamp(0, 15))
    h = h + torch.tanh(torch.linear(h, self.proj, self.bias)) * 0.5
    return {"token_embeds": h * (1.0 - padding_mask).unsqueeze(2)}
)",
                                        {{"emb", TensorSpec{.shape = {16, 100}, .seed = 1, .scale = 1.0}},
                                         {"proj", TensorSpec{.shape = {100, 100}, .seed = 2, .scale = 0.1}},
                                         {"bias", TensorSpec{.shape = {100}, .seed = 3, .scale = 0.1}}});
    // mix has 300 inputs because the state and the two conditions, 100 features each, are joined.
    // The tanh bounds the mixed part, so it cannot grow from step to step; guidance scales that
    // part and not the text condition.
    vd::ml::test::saveModuleWithTensors(repo / "gpu/FmDecoder.mlmodelc/model.pt", R"(
def forward(self, t: Tensor, x: Tensor, text_condition: Tensor, speech_condition: Tensor, guidance_scale: Tensor,
            padding_mask: Tensor) -> Dict[str, Tensor]:
    h = torch.cat([x, text_condition, speech_condition], 2)
    mixed = torch.tanh(torch.linear(h, self.mix, self.bias) + t.reshape([1, 1, 1]))
    return {"v": (text_condition + mixed * guidance_scale.reshape([1, 1, 1])) * (1.0 - padding_mask).unsqueeze(2)}
)",
                                        {{"mix", TensorSpec{.shape = {100, 300}, .seed = 4, .scale = 0.1}},
                                         {"bias", TensorSpec{.shape = {100}, .seed = 5, .scale = 0.1}}});
    // Each frame's 100 mel values times a 100 x 512 matrix give its 512 samples.
    for (const char* vocoder : {"vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc"})
        vd::ml::test::saveModuleWithTensors(repo / vocoder / "model.pt", R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    return {"audio": torch.tanh(torch.matmul(mel.transpose(1, 2), self.synth) * 0.1).reshape([1, -1])}
)",
                                            {{"synth", TensorSpec{.shape = {100, 512}, .seed = 6, .scale = 0.3}}});
}

TEST(LuxTtsProgramForm, BothFormsOfTheRandomWeightSetSpeakAlike) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch");
    using vd::ml::DataType;
    using vd::ml::MultiArray;
    vd::ml::test::ProgramTwinOptions options;
    // Keys are paths below the set's root, and names are those of the forward arguments. The
    // examples carry 8 and 6 frames, while the run below has 400.
    auto& encoder = options.examples["luxtts/gpu/TextEncoder.mlmodelc"][""];
    encoder.emplace("tokens", MultiArray({1, 256}, DataType::int32));
    encoder.emplace("padding_mask", MultiArray({1, 256}, DataType::float32));
    auto& decoder = options.examples["luxtts/gpu/FmDecoder.mlmodelc"][""];
    for (const char* name : {"x", "text_condition", "speech_condition"})
        decoder.emplace(name, MultiArray({1, 8, 100}, DataType::float32));
    for (const char* name : {"t", "guidance_scale"}) decoder.emplace(name, MultiArray({1}, DataType::float32));
    decoder.emplace("padding_mask", MultiArray({1, 8}, DataType::float32));
    for (const char* vocoder : {"luxtts/vocoder/Vocoder282.mlmodelc", "luxtts/vocoder/Vocoder555.mlmodelc"})
        options.examples[vocoder][""].emplace("mel", MultiArray({1, 100, 6}, DataType::float32));
    // Encoder, decoder and two vocoders make four; the test stops here on a mismatch because the
    // second run loads what this call wrote.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 4);

    const std::vector<int> promptIds(10, 9);
    std::vector<int> textIds;
    for (int i = 0; i < 30; ++i) textIds.push_back(9 + i % 3);
    // 25600 samples are 100 frames, so 10 prompt and 30 text ids give 300 generated frames, which
    // need the 555 vocoder.
    std::vector<float> prompt(25600);
    for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
    // Each call loads its own store from the given root. Ids, prompt, speed and seed 1234 are the
    // same, so the noise is too, and a difference can come from the model form alone.
    const auto speak = [&](const fs::path& root) {
        LuxTtsModelStore store(root, "gpu", std::nullopt);
        store.loadIfNeeded();
        return LuxTtsSynthesizer(store).synthesize(promptIds, textIds, prompt, 1.0f, 1234).samples;
    };
    const auto reference = speak(dir / "torch");
    const auto program = speak(dir / "program");
    EXPECT_TRUE(vd::test::sameSamples(program, reference));
}

}  // namespace
}  // namespace vd::speech
