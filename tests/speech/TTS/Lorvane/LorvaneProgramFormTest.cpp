// Lorvane's micro set with random weights of real layers (a symbol
// embedding and convolution giving the latent's mean and scale, with the
// durations of LorvaneFixtures.hpp; synthesizers of a convolution and a
// per-frame linear synthesis), written again as Core ML programs: a chunk
// with noise gives the same samples from both forms.

#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSynthesizer.hpp"
#include "tests/speech/TTS/Lorvane/LorvaneFixtures.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/SampleCompare.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

// This has to equal the micro variant's latent width, since the synthesizer is run as micro on
// these models.
constexpr int kChannels = 192;
// These sizes become the model file names, so they must match the buckets the store looks for;
// with the encoder they make up the nine required models.
const std::vector<int> kBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};

// Fixed seeds make every run write the same weights. In the encoder, padding of 1 keeps the
// width-3 convolution at 512 positions, and positions masked to zero give m_p 0 and logs_p -1. The
// durations depend on the ids alone: 43 gives log(3.5) and thus 4 frames.
void writeRandomSet(const fs::path& folder) {
    vd::ml::test::saveModuleWithTensors(folder / "encoder.mlmodelc" / "model.pt", R"(
def forward(self, tokens: Tensor, x_mask: Tensor) -> Dict[str, Tensor]:
    h = torch.embedding(self.emb, tokens.long().clamp(0, 255)).transpose(1, 2)
    h = torch.tanh(torch.conv1d(h, self.conv, self.bias, 1, 1)) * x_mask
    t = tokens.float().reshape([1, 1, 512])
    return {"m_p": torch.conv1d(h, self.mean), "logs_p": torch.conv1d(h, self.scale) * 0.1 - 1.0,
            "logw": torch.log(torch.remainder(t, 4.0) + 0.5)}
)",
                                        {{"emb", TensorSpec{.shape = {256, 16}, .seed = 1, .scale = 1.0}},
                                         {"conv", TensorSpec{.shape = {16, 16, 3}, .seed = 2, .scale = 0.3}},
                                         {"bias", TensorSpec{.shape = {16}, .seed = 3, .scale = 0.1}},
                                         {"mean", TensorSpec{.shape = {kChannels, 16, 1}, .seed = 4, .scale = 0.5}},
                                         {"scale", TensorSpec{.shape = {kChannels, 16, 1}, .seed = 5, .scale = 0.5}}});
    // All buckets share the same seeds and weights and differ only in name. The matrix product
    // turns b frames of 8 values into b rows of 256 samples, so the reshape lays the frames end to
    // end.
    for (const int b : kBuckets)
        vd::ml::test::saveModuleWithTensors(folder / ("synthesizer_f" + std::to_string(b) + ".mlmodelc") / "model.pt",
                                            R"(
def forward(self, z_p: Tensor, y_mask: Tensor) -> Dict[str, Tensor]:
    h = torch.tanh(torch.conv1d(z_p, self.conv, self.bias, 1, 1)) * y_mask
    return {"audio": torch.matmul(h[0].t(), self.synth).reshape([1, -1]) * 0.1}
)",
                                            {{"conv", TensorSpec{.shape = {8, kChannels, 3}, .seed = 6, .scale = 0.1}},
                                             {"bias", TensorSpec{.shape = {8}, .seed = 7, .scale = 0.1}},
                                             {"synth", TensorSpec{.shape = {8, 256}, .seed = 8, .scale = 0.5}}});
}

TEST(LorvaneProgramForm, BothFormsOfTheRandomWeightSetSpeakAlike) {
    vd::test::TempDir dir;
    const fs::path torch = dir / "torch" / "lorvane-v2-coreml" / "micro";
    writeRandomSet(torch);
    vd::ml::test::ProgramTwinOptions options;
    using vd::ml::DataType;
    using vd::ml::MultiArray;
    // Examples are keyed by the model's path below the root and give each input's name, shape and
    // type. The tokens are int32, while the mask is float32.
    auto& encoder = options.examples["lorvane-v2-coreml/micro/encoder.mlmodelc"][""];
    encoder.emplace("tokens", MultiArray({1, 512}, DataType::int32));
    encoder.emplace("x_mask", MultiArray({1, 1, 512}, DataType::float32));
    // The frame axis has a fixed size in each synthesizer, so every bucket needs examples of its
    // own width.
    for (const int b : kBuckets) {
        auto& synthesizer =
            options.examples["lorvane-v2-coreml/micro/synthesizer_f" + std::to_string(b) + ".mlmodelc"][""];
        synthesizer.emplace("z_p", MultiArray({1, kChannels, b}, DataType::float32));
        synthesizer.emplace("y_mask", MultiArray({1, 1, b}, DataType::float32));
    }
    // Eight synthesizers and the encoder. The test stops here on any other count, as the second
    // store needs a complete set.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 9);

    // The tokens last 1 + 4 + 1 + 1 + 1 + 4 + 1 = 13 frames, so only the encoder and the 256-frame
    // synthesizer are run; the other buckets are converted but not compared.
    const std::vector<std::int32_t> ids{0, 43, 0, 44, 0, 51, 0};
    // Each form gets its own store, with the same ids and seed, so the models are the only
    // difference. The noise scale is not zero because otherwise logs_p would have no effect on the
    // samples.
    const auto speak = [&](const fs::path& root) {
        LorvaneModelStore store(LorvaneVariant::micro, root, vd::ml::ComputeUnits::all);
        store.loadIfNeeded();
        return LorvaneSynthesizer(store, LorvaneVariant::micro).synthesize(ids, 0.667f, 1.0f, 7);
    };
    const auto reference = speak(dir / "torch");
    const auto program = speak(dir / "program");
    EXPECT_TRUE(vd::test::sameSamples(program, reference));
}

}  // namespace
}  // namespace vd::speech
