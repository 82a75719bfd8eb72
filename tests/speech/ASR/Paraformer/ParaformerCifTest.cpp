// Integrate-and-fire on hand-worked weights, the encoder buckets, and the
// model set's files and loading from real folders.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/ASR/Paraformer/ParaformerConfig.hpp"
#include "speech/ASR/Paraformer/ParaformerModels.hpp"
#include "speech/Shared/ASRError.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

void expectRow(const std::vector<float>& actual, const std::vector<float>& expected) {
    // The size check is fatal, so the loop below cannot index past a shorter actual row.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

TEST(ParaformerCif, FiresOnHandWorkedWeights) {
    // The rows are unit vectors, so each expected embedding reads directly as the share taken from
    // frame 0 and from frame 1.
    const std::vector<std::vector<float>> rows = {{1, 0}, {0, 1}};
    struct Case {
        std::vector<float> alphas;
        std::vector<std::vector<float>> embeds;
        std::vector<int> fireFrames;
    };
    // Weights add up frame by frame, and a sum of at least 1 fires, carrying the excess over. A
    // closing tail of 0.45 with no row of its own may fire once more: 0.3 + 0.3 + 0.45 = 1.05
    // gives frame 2. In the third case 2.2 leaves 1.2, so frame 1 contributes 1 - 1.2 = -0.2.
    const std::vector<Case> cases = {
        // The remaining 0.1 plus the tail stays below 1.
        {{0.5f, 0.6f}, {{0.5f, 0.5f}}, {1}},
        // Only the tail fires, one past the last frame.
        {{0.3f, 0.3f}, {{0.3f, 0.3f}}, {2}},
        // The excess of frame 0 fires frame 1 at once, with a negative share.
        {{2.2f, 0.3f}, {{1.0f, 0.0f}, {1.2f, -0.2f}}, {0, 1}},
        // Exactly 1 fires; 0 then 0.45 stays below.
        {{1.0f, 0.0f}, {{1.0f, 0.0f}}, {0}},
        // A weight that is not a number adds nothing.
        {{NAN, 0.6f}, {{0.0f, 0.6f}}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.alphas));
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(rows, c.alphas);
        EXPECT_EQ(result.fireFrames, c.fireFrames);
        // Stops before the loop indexes embeddings that are not there.
        ASSERT_EQ(result.embeds.size(), c.embeds.size());
        for (std::size_t i = 0; i < c.embeds.size(); ++i) expectRow(result.embeds[i], c.embeds[i]);
    }
}

TEST(ParaformerCif, NoRowsGiveNothingAndEmptyRowsStillFire) {
    const auto none = ParaformerCif::integrateAndFireWithFireFrames({}, std::vector<float>{});
    EXPECT_TRUE(none.embeds.empty());
    EXPECT_TRUE(none.fireFrames.empty());
    // Rows without values leave the firing to the weights alone: 1.5 fires frame 0 and leaves 0.5,
    // then 0.5 + 0.1 + 0.45 = 1.05 fires at index 2, one past the last frame.
    const auto empty = ParaformerCif::integrateAndFireWithFireFrames({{}, {}}, std::vector<float>{1.5f, 0.1f});
    EXPECT_EQ(empty.fireFrames, (std::vector<int>{0, 2}));
    ASSERT_EQ(empty.embeds.size(), 2u);
    EXPECT_TRUE(empty.embeds[0].empty());
}

TEST(ParaformerConfig, PicksTheSmallestFittingBucket) {
    // A length equal to a bucket stays in it and one more frame moves up. Lengths beyond the
    // largest bucket get 1800, so the caller has to cut them.
    const std::vector<std::pair<int, int>> cases = {{1, 128}, {128, 128}, {129, 256}, {600, 1024}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

void writeModel(const fs::path& bundle) {
    // An identity module is enough here, since the test loads the models but never runs them.
    vd::ml::test::saveModule(bundle / "model.pt", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x}
)");
    vd::ml::test::writeMetadata(bundle, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, -1]}]})");
}

TEST(ParaformerModels, NamesTheFilesOfEachPrecisionAndLoadsThem) {
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (ModelFamily::NameSet{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                    "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ParaformerModels::family().folderName(), "paraformer-large-zh");

    vd::test::TempDir dir;
    const fs::path folder = dir.path();
    writeModel(folder / "ParaformerPreprocessor.mlmodelc");
    writeModel(folder / "ParaformerCifAlphas.mlmodelc");
    writeModel(folder / "ParaformerDecoder.mlmodelc");
    // The temporary stream closes at the end of the statement, so the vocabulary is on disk before
    // load reads it. A piece's position in the array is its id, which puts "你" at 3.
    std::ofstream(folder / "vocab.json") << R"(["<blank>", "<s>", "</s>", "你"])";
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    try {
        ParaformerModels::load(folder, ParaformerPrecision::fp16);
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::string(error.what()).ends_with("Paraformer model not found: ParaformerEncoder"))
            << error.what();
    }
    // The encoder only as a package: compiled on load.
    writeModel(folder / "ParaformerEncoder.mlpackage" / "Data" / "com.apple.CoreML");
    const ParaformerModels models = ParaformerModels::load(folder, ParaformerPrecision::fp16);
    EXPECT_TRUE(models.encoder);
    EXPECT_EQ(models.vocabulary.at(3), "你");
    // The folder still lacks the int8 encoder and decoder, and load does not fall back to the fp16
    // ones.
    EXPECT_THROW(ParaformerModels::load(folder, ParaformerPrecision::int8), ASRError);

    // With the compiled encoder in place the fp16 set is complete, while int8 stays incomplete
    // because its file names differ.
    writeModel(folder / "ParaformerEncoder.mlmodelc");
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
}

}  // namespace
}  // namespace vd::speech
