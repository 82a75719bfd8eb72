// Nemotron Transcribe Lite over a random-weight set of its contract (an
// encoder that stacks eight mel frames and widens them to 1280 channels
// through a projection and a layer norm; a CTC head of two steps a frame
// over the real 23,863 scores), written once as TorchScript and once as
// Core ML programs from the same weights: both forms give the same words at
// the same times.

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "tests/speech/ASR/NemotronTranscribeLite/NemotronTestModels.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

void writeRandomSet(const fs::path& folder) {
    test::writeNemotronTestSet(folder);
    const auto w = [](std::vector<std::int64_t> shape, std::uint64_t seed, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed, .scale = scale};
    };
    const fs::path encoder = folder / "coreml" / "lite_encoder_w48.mlmodelc";
    fs::remove(encoder / "model.pt");
    vd::ml::test::saveModuleWithTensors(
        encoder / "model.pt", R"(
def forward(self, mel: Tensor, enc_len: Tensor) -> Dict[str, Tensor]:
    x = torch.matmul(mel[0].reshape(128, 600, 8).permute(1, 0, 2).reshape(1, 600, 1024), self.inp)
    x = torch.layer_norm(torch.gelu(x), [1280], self.n_w, self.n_b, 1e-5)
    return {"states": x.transpose(1, 2)}
)",
        {{"inp", w({1024, 1280}, 81, 1.0 / 32)}, {"n_w", w({1280}, 82, 0.5)}, {"n_b", w({1280}, 83, 0.1)}});
    // A blank-leaning head: most steps pass.
    auto bias = vd::ml::test::tensorValues(w({2, 23863}, 86, 0.5));
    bias[23862] = bias[23863 + 23862] = 2.5;
    const fs::path head = folder / "coreml" / "lite_ctc_head_w48.mlmodelc";
    fs::remove(head / "model.pt");
    vd::ml::test::saveModuleWithTensors(head / "model.pt", R"(
def forward(self, states: Tensor, enc_len: Tensor) -> Dict[str, Tensor]:
    z = torch.tanh(torch.matmul(states[0].t(), self.down))
    scores = torch.matmul(z, self.up).reshape(600, 2, 23863) + self.bias
    return {"token_ids": scores.argmax(2).reshape(1, 1200).int()}
)",
                                        {{"down", w({1280, 16}, 84, 0.1)},
                                         {"up", w({16, 2 * 23863}, 85, 2.0)},
                                         {"bias", TensorSpec{.shape = {2, 23863}, .values = bias}}});
}

TEST(NemotronLiteProgramForm, BothFormsOfARandomWeightSetGiveTheSameWords) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 2);
    std::vector<float> audio(6 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (180 + 120 * std::sin(0.9 * t)) * t));
    }
    const auto transcribe = [&](const fs::path& folder) {
        NemotronTranscribeLiteManager manager(
            NemotronTranscribeLiteModels::load(folder, vd::ml::ComputeUnits::cpuOnly));
        return manager.transcribe(audio);
    };
    const auto reference = transcribe(dir / "torch");
    const auto program = transcribe(dir / "program");
    ASSERT_GT(reference.words.size(), 3u) << "the set must give words to compare";
    EXPECT_EQ(program.words, reference.words);
    EXPECT_EQ(program.text(), reference.text());
    // Tokens seldom turn on a small error of a kernel: every model gives
    // the same numbers in both forms too.
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-4));
}

}  // namespace
}  // namespace vd::speech
