// The CAM++ embedder over a random-weight pair of the real interface (a
// strided-convolution log filterbank front end; a convolution, batch norm
// and pooled linear head), written once as TorchScript and once as Core ML
// programs from the same weights: both forms give the same embedding.

#include "speech/Speaker/CampPlusEmbedder.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

// Both model folders are filled from one run of seeds, so each tensor has its own values and a
// rerun gives the same ones. The folder names must match the keys the test uses for its example
// inputs.
void writeRandomSet(const fs::path& folder) {
    std::uint64_t seed = 60;
    // Each call takes the next seed, from 60 for the filter bank to 68 for the output bias. Braced
    // lists are evaluated left to right, so adding or reordering a tensor changes the values of
    // those after it.
    const auto w = [&](std::vector<std::int64_t> shape, double scale, double offset = 0) {
        auto spec = TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
        // An offset folds the values to positive and lifts them: with 0.5, a drawn -0.2 becomes
        // 0.7. The batch norm variance needs this, because its square root is taken.
        if (offset != 0) {
            auto values = vd::ml::test::tensorValues(spec);
            for (auto& v : values) v = std::fabs(v) + offset;
            spec.values = values;
        }
        return spec;
    };
    // With 400-sample filters, a step of 160 and no padding, n samples give floor((n - 400) / 160)
    // + 1 frames. Adding 0.001 keeps the logarithm finite where a filter answers 0, and the
    // transpose puts time before the 80 bins.
    vd::ml::test::saveModuleWithTensors(folder / "CamPlusPreprocessor_v2.mlmodelc" / "model.pt", R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    x = torch.conv1d(waveform.unsqueeze(1), self.bank, None, [160], [0], [1], 1)
    return {"features": torch.log(x * x + 0.001).transpose(1, 2)}
)",
                                        {{"bank", w({80, 1, 400}, 0.05)}});
    vd::ml::test::writeMetadata(folder / "CamPlusPreprocessor_v2.mlmodelc",
                                R"({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, -1]}]})");
    // Width 3 with padding 1 keeps the frame count. Batch norm runs with training off, so it uses
    // the stored mean and variance, and averaging over time makes the output size independent of
    // clip length.
    vd::ml::test::saveModuleWithTensors(folder / "CamPlusPlus_v2.mlmodelc" / "model.pt", R"(
def forward(self, feats: Tensor) -> Dict[str, Tensor]:
    h = torch.conv1d(feats.transpose(1, 2), self.c_w, self.c_b, [1], [1], [1], 1)
    h = torch.batch_norm(torch.relu(h), self.g, self.b, self.mean, self.var, False, 0.1, 1e-5, False)
    return {"embedding": torch.matmul(h.mean(2), self.o_w.t()) + self.o_b}
)",
                                        {{"c_w", w({32, 80, 3}, 0.05)},
                                         {"c_b", w({32}, 0.1)},
                                         {"g", w({32}, 0.2, 0.5)},
                                         {"b", w({32}, 0.2)},
                                         {"mean", w({32}, 0.5)},
                                         {"var", w({32}, 0.3, 0.5)},
                                         {"o_w", w({192, 32}, 0.3)},
                                         {"o_b", w({192}, 0.1)}});
    vd::ml::test::writeMetadata(folder / "CamPlusPlus_v2.mlmodelc",
                                R"({"inputs": [{"name": "feats", "dataType": "float32", "shape": [1, -1, 80]}]})");
}

TEST(CampPlusProgramForm, BothFormsOfARandomWeightPairGiveTheSameEmbedding) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch");
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray waveform({1, 1600}, vd::ml::DataType::float32);
    options.examples["CamPlusPreprocessor_v2.mlmodelc"][""].emplace("waveform", waveform);
    // Eight frames are what the front end makes of the 1,600-sample example: floor(1200 / 160) + 1
    // = 8.
    vd::ml::MultiArray feats({1, 8, 80}, vd::ml::DataType::float32);
    options.examples["CamPlusPlus_v2.mlmodelc"][""].emplace("feats", feats);
    // One twin is expected for each model folder. A smaller count stops the test before it loads
    // an incomplete set.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 2);

    // The 24,000 samples are much longer than the 1,600-sample example, so the twins are also
    // compared away from their example shapes.
    std::vector<float> clip(24000);
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = static_cast<float>(0.3 * std::sin(0.05 * i) * std::sin(0.0007 * i) + 0.05 * std::sin(1.3 * i));
    const auto reference = CampPlusEmbedder(CampPlusModels::load(dir / "torch")).embed(clip);
    const auto program = CampPlusEmbedder(CampPlusModels::load(dir / "program")).embed(clip);
    ASSERT_EQ(reference.size(), CampPlusEmbedder::embeddingDim);
    // The sizes must agree before the loop, which indexes both vectors by the length of the first.
    ASSERT_EQ(program.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_NEAR(program[i], reference[i], 1e-5) << i;
}

}  // namespace
}  // namespace vd::speech
