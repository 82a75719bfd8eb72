// The unified recogniser over a random-weight model set of the real
// interface (a strided-convolution and attention encoder, a two-layer LSTM
// prediction network, a tanh joint with an arg-max decision), written once
// as TorchScript and once as Core ML programs from the same weights: both
// forms give the same tokens at the same frames, with the same confidences.

#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vd::speech::unified {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

constexpr int kTokens = 12;  // the blank is 12
// Width shared by the encoder output, both LSTM layers and the joint. The scripts and the metadata
// below spell it out as 16, so a change here has to be made there as well.
constexpr int kWidth = 16;

void writeRandomSet(const fs::path& folder) {
    // Each call of w takes the next seed, and a braced list is evaluated left to right, so the
    // weights are the same on each run. The encoder's ten tensors get 500 to 509 and the
    // prediction network starts at 510; inserting a tensor shifts the seeds of those after it and
    // with them the expected amount of output.
    std::uint64_t seed = 500;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    // The convolution has kernel and stride 8 and no padding, so 1501 mel frames become (1501 - 8)
    // / 8 + 1 = 187 steps, rounded down. The factor 0.25 is one over the square root of the width
    // 16. The final transpose puts the channels before time, as the decoder reads single steps
    // from it.
    vd::ml::test::saveModuleWithTensors(folder / "parakeet_unified_encoder_int8.mlmodelc" / "model.pt", R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    x = torch.relu(torch.conv1d(mel, self.sub_w, self.sub_b, [8], [0], [1], 1))
    h = torch.layer_norm(x.transpose(1, 2), [16], self.ln_w, self.ln_b, 1e-5)
    q = torch.matmul(h, self.q_w.t())
    k = torch.matmul(h, self.k_w.t())
    v = torch.matmul(h, self.v_w.t())
    att = torch.softmax(torch.matmul(q, k.transpose(1, 2)) * 0.25, dim=-1)
    h = h + torch.matmul(torch.matmul(att, v), self.o_w.t())
    h = h + torch.gelu(torch.matmul(h, self.ff_w.t()) + self.ff_b)
    return {"encoder": h.transpose(1, 2), "encoder_length": (mel_length // 8).int()}
)",
                                        {{"sub_w", w({kWidth, 128, 8}, 0.05)},
                                         {"sub_b", w({kWidth}, 0.1)},
                                         {"ln_w", w({kWidth}, 0.2)},
                                         {"ln_b", w({kWidth}, 0.1)},
                                         {"q_w", w({kWidth, kWidth}, 0.3)},
                                         {"k_w", w({kWidth, kWidth}, 0.3)},
                                         {"v_w", w({kWidth, kWidth}, 0.3)},
                                         {"o_w", w({kWidth, kWidth}, 0.3)},
                                         {"ff_w", w({kWidth, kWidth}, 0.3)},
                                         {"ff_b", w({kWidth}, 0.1)}});
    // The embedding has thirteen rows because the blank, 12, is fed in as well. The LSTM is called
    // with time first, hence the transpose before it, and its weights have 4 * 16 rows, one block
    // per gate. The closing permute gives [1, 16, 1], the shape the joint takes as decoder_step.
    vd::ml::test::saveModuleWithTensors(folder / "parakeet_unified_decoder.mlmodelc" / "model.pt", R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    x = torch.embedding(self.emb, targets.long()).transpose(0, 1)
    out, h, c = torch.lstm(x, [h_in, c_in], [self.w_ih0, self.w_hh0, self.b_ih0, self.b_hh0, self.w_ih1, self.w_hh1, self.b_ih1, self.b_hh1], True, 2, 0.0, False, False, False)
    return {"decoder": out.permute(1, 2, 0), "h_out": h, "c_out": c}
)",
                                        {{"emb", w({kTokens + 1, kWidth}, 1.0)},
                                         {"w_ih0", w({4 * kWidth, kWidth}, 0.4)},
                                         {"w_hh0", w({4 * kWidth, kWidth}, 0.4)},
                                         {"b_ih0", w({4 * kWidth}, 0.2)},
                                         {"b_hh0", w({4 * kWidth}, 0.2)},
                                         {"w_ih1", w({4 * kWidth, kWidth}, 0.4)},
                                         {"w_hh1", w({4 * kWidth, kWidth}, 0.4)},
                                         {"b_ih1", w({4 * kWidth}, 0.2)},
                                         {"b_hh1", w({4 * kWidth}, 0.2)}});
    // Wide logits keep the arg-max far from ties; the blank's bias lets
    // about half the frames pass.
    std::vector<double> outBias(kTokens + 1, 0.0);
    outBias[kTokens] = 4.0;
    // The thirteen logits cover tokens 0 to 11 and the blank at 12. The index of the largest
    // probability is the decision, and that probability becomes the token's confidence. The output
    // bias is given by value and so uses no seed.
    vd::ml::test::saveModuleWithTensors(folder / "parakeet_unified_joint_decision_single_step.mlmodelc" / "model.pt",
                                        R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    e = torch.matmul(encoder_step.reshape(1, 16), self.je_w.t())
    d = torch.matmul(decoder_step.reshape(1, 16), self.jd_w.t())
    z = torch.tanh(e + d + self.j_b)
    probs = torch.softmax(torch.matmul(z, self.out_w.t()) + self.out_b, dim=-1)
    best, index = torch.max(probs, dim=-1)
    return {"token_id": index.int(), "token_prob": best}
)",
                                        {{"je_w", w({kWidth, kWidth}, 0.5)},
                                         {"jd_w", w({kWidth, kWidth}, 0.5)},
                                         {"j_b", w({kWidth}, 0.2)},
                                         {"out_w", w({kTokens + 1, kWidth}, 3.0)},
                                         {"out_b", TensorSpec{.shape = {kTokens + 1}, .values = outBias}}});
    using vd::ml::test::writeMetadata;
    // 1501 is the frame count of a 15 s window: 240000 samples / 160 + 1.
    writeMetadata(folder / "parakeet_unified_encoder_int8.mlmodelc",
                  R"({"inputs": [{"name": "mel", "dataType": "float32", "shape": [1, 128, 1501]},
                                 {"name": "mel_length", "dataType": "int32", "shape": [1]}]})");
    // The state shapes read as two layers, a batch of one and the width of 16, and must match the
    // LSTM above.
    writeMetadata(folder / "parakeet_unified_decoder.mlmodelc",
                  R"({"inputs": [{"name": "targets", "dataType": "int32", "shape": [1, 1]},
                                 {"name": "target_length", "dataType": "int32", "shape": [1]},
                                 {"name": "h_in", "dataType": "float32", "shape": [2, 1, 16]},
                                 {"name": "c_in", "dataType": "float32", "shape": [2, 1, 16]}]})");
    writeMetadata(folder / "parakeet_unified_joint_decision_single_step.mlmodelc",
                  R"({"inputs": [{"name": "encoder_step", "dataType": "float32", "shape": [1, 16, 1]},
                                 {"name": "decoder_step", "dataType": "float32", "shape": [1, 16, 1]}]})");
    // Entries 6, 10 and 11 lack the word-start mark, so they attach to the piece before them and
    // the text comparison covers joining too. The blank has no entry. The temporary stream closes
    // at the end of the statement, so the file is complete on return.
    std::ofstream(folder / "vocab.json") << R"({"0": "▁alpha", "1": "▁bravo", "2": "▁charlie", "3": "▁delta", )"
                                         << R"("4": "▁echo", "5": "▁fox", "6": "trot", "7": "▁golf", "8": "▁hotel", )"
                                         << R"("9": "▁india", "10": "s", "11": "!"})";
}

// 20 s of a sweep under seeded noise: two overlapping windows.
std::vector<float> audio() {
    // 20 s at 16 kHz. Windows of 15 s with 2 s of overlap start 13 s apart, so the second begins
    // at 13 s and reaches past the end.
    std::vector<float> samples(320000);
    std::uint64_t state = 7;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the noise is the same on each
        // platform.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits are scaled to [0, 1) and centred, giving [-0.5, 0.5); after the factor
        // 0.05 the noise stays within 0.025.
        const double noise = static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5;
        const double t = static_cast<double>(i) / 16000.0;
        // The phase grows with t squared, so the pitch is its derivative, 200 + 80 * t Hz: 200 Hz
        // at the start and 1800 Hz at 20 s.
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 40 * t) * t) + 0.05 * noise);
    }
    return samples;
}

TEST(UnifiedProgramForm, BothFormsOfARandomWeightSetGiveTheSameTokens) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch");
    // One twin is expected for each of the three modules. An assertion, since the comparison would
    // mean nothing with an incomplete set.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 3);
    ASSERT_TRUE(fs::exists(dir / "program" / "parakeet_unified_decoder.mlmodelc" / "model.mil"));
    // Shows that the second run cannot fall back on TorchScript, which would compare one form with
    // itself.
    ASSERT_FALSE(fs::exists(dir / "program" / "parakeet_unified_decoder.mlmodelc" / "model.pt"));

    UnifiedConfig config = UnifiedConfig::defaults();
    // With the default blank of 1024 the joint's answer 12 would be taken for a token. The hidden
    // size must likewise match the 16 of h_in and c_in.
    config.blankIdx = kTokens;
    config.decoderHidden = kWidth;
    const auto samples = audio();
    // Each folder gets a manager of its own, so no loaded model or decoding state passes from one
    // form to the other.
    const auto transcribe = [&](const fs::path& folder) {
        UnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
        manager.loadModelsFrom(folder);
        return manager.transcribeWithTimings(samples);
    };
    const auto reference = transcribe(dir / "torch");
    const auto program = transcribe(dir / "program");
    // Two empty transcripts would also be equal, so the reference has to show real output first.
    ASSERT_GT(reference.tokenTimings.size(), 10u) << "the set must emit tokens to compare";
    EXPECT_EQ(program.text, reference.text);
    // Must stop the test on a mismatch: the loop indexes both lists by the reference's length.
    ASSERT_EQ(program.tokenTimings.size(), reference.tokenTimings.size());
    for (std::size_t i = 0; i < reference.tokenTimings.size(); ++i) {
        const auto& a = program.tokenTimings[i];
        const auto& b = reference.tokenTimings[i];
        EXPECT_EQ(a.tokenId, b.tokenId) << i;
        EXPECT_EQ(a.startTime, b.startTime) << i;
        // Ids and times follow from whole-number decisions and must match exactly. Confidences are
        // floating-point results of two implementations that may round differently, so they get a
        // small tolerance.
        EXPECT_NEAR(a.confidence, b.confidence, 1e-5) << i;
    }
}

}  // namespace
}  // namespace vd::speech::unified
