// The Parakeet TDT recogniser over a random-weight set of its contract (a
// projected log-energy front end, a convolution and layer-norm encoder, an
// embedding prediction network with a carried state, a tanh joint choosing
// a token and a duration), written once as TorchScript and once as Core ML
// programs from the same weights: both forms give the same tokens at the
// same times, with the same confidences.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/speech/ASR/Parakeet/TinyParakeetModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech::test {
namespace {

using vd::ml::test::TensorSpec;

void writeRandomSet(const fs::path& folder) {
    writeTinyModelSet(folder, AsrModelVersion::v3);
    std::uint64_t seed = 300;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    const auto replace = [&](const std::string& name, const std::string& source,
                             const std::map<std::string, TensorSpec>& tensors, const std::string& inputs) {
        fs::remove_all(folder / name);
        vd::ml::test::saveModuleWithTensors(folder / name / "model.pt", source, tensors);
        vd::ml::test::writeMetadata(folder / name, R"({"inputs": )" + inputs + "}");
    };
    replace("Preprocessor.mlmodelc", R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = (n + 1279) // 1280
    padded = torch.cat([audio_signal, torch.zeros([1, frames * 1280 - n])], 1)
    x = torch.matmul(padded.reshape([1, frames, 1280]), self.bank)
    return {"mel": torch.log(x * x + 0.001).reshape([1, 1, frames]),
            "mel_length": torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()}
)",
            {{"bank", w({1280, 1}, 0.05)}},
            R"([{"name": "audio_signal", "dataType": "float32", "shape": [1, -1]},
                {"name": "audio_length", "dataType": "int32", "shape": [1]}])");
    replace(*encoderFileName(AsrModelVersion::v3, ParakeetEncoderPrecision::int8), R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    h = torch.tanh(torch.conv1d(mel, self.c_w, self.c_b, [1], [1], [1], 1))
    h = torch.conv1d(h, self.p_w, None, [1], [0], [1], 1)
    h = torch.layer_norm(h.transpose(1, 2), [1024], self.n_w, self.n_b, 1e-5).transpose(1, 2)
    return {"encoder": h, "encoder_length": mel_length.int()}
)",
            {{"c_w", w({32, 1, 3}, 0.5)},
             {"c_b", w({32}, 0.2)},
             {"p_w", w({1024, 32, 1}, 0.3)},
             {"n_w", w({1024}, 0.5)},
             {"n_b", w({1024}, 0.1)}},
            R"([{"name": "mel", "dataType": "float32", "shape": [1, 1, -1]},
                {"name": "mel_length", "dataType": "int32", "shape": [1]}])");
    replace(decoderFileName(AsrModelVersion::v3), R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    proj = torch.matmul(torch.embedding(self.emb, targets.long()), self.p_w.t())
    h = torch.tanh(h_in * 0.5 + proj)
    return {"decoder": h[1:2].permute(1, 2, 0), "h_out": h, "c_out": c_in * 0.5 + h}
)",
            {{"emb", w({8193, 16}, 1.0)}, {"p_w", w({640, 16}, 0.5)}},
            R"([{"name": "targets", "dataType": "int32", "shape": [1, 1]},
                {"name": "target_length", "dataType": "int32", "shape": [1]},
                {"name": "h_in", "dataType": "float32", "shape": [2, 1, 640]},
                {"name": "c_in", "dataType": "float32", "shape": [2, 1, 640]}])");
    // Wide logits keep the arg-max far from ties; the blank's bias lets
    // about half the frames pass.
    auto bias = vd::ml::test::tensorValues(w({8193}, 0.5));
    bias[8192] = 3.0;
    replace(jointFileName(AsrModelVersion::v3), R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    e = torch.matmul(encoder_step.reshape([1, 1024]), self.je_w.t())
    d = torch.matmul(decoder_step.reshape([1, 640]), self.jd_w.t())
    z = torch.tanh(e + d + self.j_b)
    probs = torch.softmax(torch.matmul(z, self.out_w.t()) + self.out_b, dim=-1)
    best, token = torch.max(probs, dim=-1)
    duration = torch.argmax(torch.matmul(z, self.dur_w.t()), dim=-1)
    return {"token_id": token.reshape([1, 1, 1]).int(), "token_prob": best.reshape([1, 1, 1]),
            "duration": duration.reshape([1, 1, 1]).int()}
)",
            {{"je_w", w({16, 1024}, 0.05)},
             {"jd_w", w({16, 640}, 0.05)},
             {"j_b", w({16}, 0.2)},
             {"out_w", w({8193, 16}, 3.0)},
             {"out_b", TensorSpec{.shape = {8193}, .values = bias}},
             {"dur_w", w({5, 16}, 2.0)}},
            R"([{"name": "encoder_step", "dataType": "float32", "shape": [1, 1024, 1]},
                {"name": "decoder_step", "dataType": "float32", "shape": [1, 640, 1]}])");
}

TEST(ParakeetProgramForm, BothFormsOfARandomWeightSetGiveTheSameTokens) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 4);

    std::vector<float> audio(8 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 60 * std::sin(1.3 * t)) * t) *
                                      (0.5 + 0.5 * std::sin(2.1 * t)));
    }
    const auto transcribe = [&](const fs::path& folder) {
        AsrManager manager(ASRConfig(), AsrModels::loadLocal(folder, AsrModelVersion::v3, {}));
        TdtDecoderState state(2);
        return manager.transcribe(audio, state);
    };
    const auto reference = transcribe(dir / "torch");
    const auto program = transcribe(dir / "program");
    ASSERT_TRUE(reference.tokenTimings);
    ASSERT_GT(reference.tokenTimings->size(), 5u) << "the set must emit tokens to compare";
    EXPECT_EQ(program.text, reference.text);
    ASSERT_TRUE(program.tokenTimings);
    ASSERT_EQ(program.tokenTimings->size(), reference.tokenTimings->size());
    for (std::size_t i = 0; i < reference.tokenTimings->size(); ++i) {
        const auto& a = (*program.tokenTimings)[i];
        const auto& b = (*reference.tokenTimings)[i];
        EXPECT_EQ(a.tokenId, b.tokenId) << i;
        EXPECT_EQ(a.startTime, b.startTime) << i;
        EXPECT_NEAR(a.confidence, b.confidence, 1e-5) << i;
    }
    EXPECT_NEAR(program.confidence, reference.confidence, 1e-5);
}

}  // namespace
}  // namespace vd::speech::test
