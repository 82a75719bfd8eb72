// Getting the online diarizer's model pair: download through a loopback
// model hub, the cache, one purge and retry, the folder rule, the default
// configuration and loading from given folders.

#include "TinyDiarizerModels.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vd::speech::test {
namespace {

namespace fs = std::filesystem;

// Runs the model download, cache and recovery paths against a fake hub that serves a tiny model
// pair. The fixture fills the hub before a test starts; the test then calls the static functions
// of DiarizerModels and judges them by the loaded models, the files on disk, the hub's record of
// fetches and the captured log. Members are built in the order they are declared, so the hub
// exists before the environment made from it, and the default folder is computed after both.
class DiarizerModelsTest : public ::testing::Test {
protected:
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    vd::test::LogCapture log;
    const std::string repo = Repo(Repo::diarizer).remotePath();
    const fs::path folder = DiarizerModels::defaultModelsDirectory();

    void SetUp() override { hub.putAll(repo, tinyDiarizerRepository()); }
};

TEST_F(DiarizerModelsTest, DownloadsOnceThenLoadsFromTheCache) {
    EXPECT_EQ(folder.filename(), "speaker-diarization");
    EXPECT_EQ(folder.parent_path().filename(), "Models");

    std::vector<double> progress;
    const auto models = DiarizerModels::download(
        std::nullopt, std::nullopt, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    ASSERT_TRUE(models.segmentationModel);
    ASSERT_TRUE(models.embeddingModel);
    EXPECT_GT(models.compilationDuration, 0.0);
    EXPECT_NE(models.segmentationModel->description().output("segments"), nullptr);
    EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc" / "model.pt"));
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(log.hasMessage("Checking for diarizer models..."));

    // Equal counts before and after load() show that the second pair came from disk. Checking only
    // that a model is present would also pass after another fetch.
    const auto fetched = hub.fetchedFiles().size();
    const auto again = DiarizerModels::load();
    EXPECT_TRUE(again.embeddingModel);
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
}

TEST_F(DiarizerModelsTest, ACachedModelThatWillNotLoadIsPurgedAndFetchedAgain) {
    DiarizerModels::download();
    {
        // Truncating keeps the file in place with wrong content, so it still exists and only
        // loading it can fail. The inner block closes the stream, which writes the junk out before
        // the next load.
        std::ofstream junk(folder / "pyannote_segmentation.mlmodelc" / "model.pt", std::ios::trunc);
        junk << "not a module";
    }
    const auto fetched = hub.fetchedFiles().size();
    const auto models = DiarizerModels::downloadIfNeeded();
    EXPECT_TRUE(models.segmentationModel);
    EXPECT_GT(hub.fetchedFiles().size(), fetched);
    EXPECT_TRUE(log.contains("First load failed: "));
    // Only the segmentation model was damaged, yet the purge takes both folders of the pair.
    EXPECT_TRUE(log.hasMessage("Deleting pyannote_segmentation.mlmodelc, wespeaker_v2.mlmodelc and re-downloading…"));
}

TEST_F(DiarizerModelsTest, AMissingModelFailsTheDownload) {
    // The segmentation model stays on the hub, so half a pair must be enough to fail.
    hub.remove(repo, "wespeaker_v2.mlmodelc/model.pt");
    hub.remove(repo, "wespeaker_v2.mlmodelc/metadata.json");
    EXPECT_ANY_THROW(DiarizerModels::download());
}

TEST_F(DiarizerModelsTest, AGivenFolderNamesOnlyTheModelsRoot) {
    // The last path component is replaced, not extended: home/models/custom puts the pair under
    // home/models/speaker-diarization, and custom itself is not created.
    const fs::path custom = env.home() / "models" / "custom";
    DiarizerModels::download(custom);
    EXPECT_TRUE(fs::exists(custom.parent_path() / "speaker-diarization" / "pyannote_segmentation.mlmodelc"));
    EXPECT_FALSE(fs::exists(custom));
}

TEST_F(DiarizerModelsTest, TheDefaultConfigurationDependsOnCI) {
    {
        vd::test::ScopedEnv ci("CI", "");
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    }
    {
        // The machine running the tests may have CI set itself, so this case has to override the
        // variable too.
        vd::test::ScopedEnv ci("CI", nullptr);
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, vd::ml::ComputeUnits::all);
    }
    EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

TEST(DiarizerModelFamilyTest, TheOfflineVariantNamesTheOfflinePipelinesFiles) {
    const std::set<std::string> online{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
    const std::set<std::string> offline{"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                        "PldaRho.mlmodelc", "plda-parameters.json"};
    const ModelFamily& family = DiarizerModels::family();
    EXPECT_EQ(family.repo, Repo::diarizer);
    EXPECT_EQ(family.required(), online);
    // An unmatched variant name falls back to the online set instead of failing or giving an empty
    // one.
    EXPECT_EQ(family.required("Offline"), online);  // the variant is matched exactly
    EXPECT_EQ(family.required("offline"), offline);
}

TEST_F(DiarizerModelsTest, LoadsFromGivenFoldersWithoutTheHub) {
    const fs::path local = env.home() / "local";
    writeTinySegmentationModel(local / "seg.mlmodelc");
    writeTinyEmbeddingModel(local / "emb.mlmodelc");
    const auto models = DiarizerModels::load(ModelPaths{local / "seg.mlmodelc", local / "emb.mlmodelc"});
    EXPECT_TRUE(models.segmentationModel);
    EXPECT_TRUE(models.embeddingModel);
    EXPECT_TRUE(log.hasMessage("Loading predownloaded models"));
    // SetUp has filled the hub here as well, so zero requests means that load() did not ask, not
    // that nothing was on offer.
    EXPECT_EQ(hub.requestCount(), 0u);

    EXPECT_THROW(DiarizerModels::load(ModelPaths{local / "missing.mlmodelc", local / "emb.mlmodelc"}),
                 vd::ml::ModelError);
}

}  // namespace
}  // namespace vd::speech::test
