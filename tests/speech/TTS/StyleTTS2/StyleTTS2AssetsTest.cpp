/*
 * Checks how the StyleTTS2 files reach the disk and how the store loads them, without a network or
 * a real model. A fake hub serves small files and counts requests, and the downloader writes them
 * below a temporary root. The store gets a loader that records each load and returns a stub, so
 * the tests can compare load order, compute units and object identity. Most tests first call
 * writeDefaults(), which puts the default set in place as if it had been fetched earlier.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "speech/StyleTts2.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;
using CU = vd::ml::ComputeUnits;

const std::string kRepo = "CorvelInference/StyleTTS-2-coreml";
// Part of the path on the hub only: the tests expect the files directly under "styletts2", without
// this prefix.
const std::string kPrefix = "iteration_3/compiled/";

// Stands in for a loaded model whose output nobody reads. Each load makes a new object, so equal
// pointers from the store mean that it reused one.
class StubModel : public vd::ml::Model {
public:
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        return {};
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

class StyleTTS2AssetsTest : public ::testing::Test {
protected:
    StyleTTS2AssetsTest() {
        // The hub offers all models, buckets included, while writeDefaults() writes only the
        // required ones; the difference is what the bucket test has to fetch.
        for (const auto& file : names::allModels())
            hub_.put(kRepo, kPrefix + file + "/coremldata.bin", "model " + file);
        hub_.put("CorvelInference/kokoro-82m-coreml", "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
    }

    // One small file per model folder is enough for the set to count as present. The content
    // "local" differs from the hub's "model ..." text.
    void writeDefaults() {
        for (const auto& file : names::requiredModels()) {
            fs::create_directories(root_ / "styletts2" / file);
            std::ofstream(root_ / "styletts2" / file / "coremldata.bin") << "local";
        }
    }

    // The returned loader writes to this fixture's loads_, so a store that holds it must not load
    // after the fixture is gone.
    StyleTTS2ModelStore::Loader recordingLoader() {
        return [this](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            loads_.emplace_back(folder.filename().string(), configuration.computeUnits);
            return std::make_shared<StubModel>();
        };
    }

    // Declared before the environment, which is built from a reference to it; members are
    // destroyed in reverse, so the hub also outlives its user.
    vd::test::FakeModelHub hub_{kRepo};
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
    std::vector<std::pair<std::string, CU>> loads_;
};

TEST_F(StyleTTS2AssetsTest, FetchesTheDefaultSetOnlyWhenAFileIsMissing) {
    writeDefaults();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(root_.path()), root_ / "styletts2");
    // A complete set must cause no download at all, and the check below shows that no stray
    // "Models" folder is left either.
    EXPECT_TRUE(hub_.fetchedFiles().empty());
    EXPECT_TRUE(
        environment_.log().hasMessage("StyleTTS2 default models found in cache at " + (root_ / "styletts2").string()));
    EXPECT_FALSE(fs::exists(root_ / "Models"));

    // One missing folder is enough to start the download again.
    fs::remove_all(root_ / "styletts2" / std::string(names::durationPredictorFile));
    StyleTTS2ResourceDownloader::ensureDefaultModels(root_.path());
    EXPECT_TRUE(fs::exists(root_ / "styletts2" / std::string(names::durationPredictorFile) / "coremldata.bin"));
    EXPECT_TRUE(
        environment_.log().hasMessage("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
}

TEST_F(StyleTTS2AssetsTest, FetchesABucketsMissingFiles) {
    writeDefaults();
    const fs::path repo = root_ / "styletts2";
    try {
        // Only exact bucket sizes are taken here: 100 is refused, not rounded up to 128. The
        // refusal comes before any folder is made, as the check after the catch shows.
        StyleTTS2ResourceDownloader::ensureBucket(100, root_ / "nowhere");
        ADD_FAILURE();
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.code(), StyleTTS2ErrorCode::noBucketAvailable);
        EXPECT_STREQ(e.what(), "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    }
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    // An empty folder already counts as a present bundle, so of the two for this bucket only the
    // sampler is left to fetch, hence "1 bundles" in the log.
    fs::create_directories(repo / std::string(names::bertT128File));
    StyleTTS2ResourceDownloader::ensureBucket(128, repo);
    EXPECT_TRUE(environment_.log().hasMessage("Fetching StyleTTS2 bucket T=128 (1 bundles)"));
    EXPECT_TRUE(fs::exists(repo / std::string(names::fusedDiffusionSamplerT128File) / "coremldata.bin"));
    const auto fetched = hub_.fetchedFiles();
    // No other bucket may come along. An empty list would pass this check too; the sampler's file
    // found above proves that something was fetched.
    EXPECT_TRUE(std::all_of(fetched.begin(), fetched.end(),
                            [](const std::string& path) { return path.find("t128") != std::string::npos; }));
}

TEST_F(StyleTTS2AssetsTest, FetchesTheG2PFilesBesideTheLexicon) {
    const std::string kokoro = "CorvelInference/kokoro-82m-coreml";
    hub_.put(kokoro, "G2PEncoder.mlmodelc/coremldata.bin", "encoder");
    hub_.put(kokoro, "G2PDecoder.mlmodelc/coremldata.bin", "decoder");
    hub_.put(kokoro, "g2p_vocab.json", "{}");
    StyleTTS2ResourceDownloader::ensureG2PAssets(root_.path());
    EXPECT_TRUE(fs::exists(root_ / "kokoro" / "G2PDecoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(root_ / "kokoro" / "g2p_vocab.json"));
    // The count is taken after the first call, so the second must find everything on disk without
    // asking the hub even once.
    const auto count = hub_.requestCount();
    StyleTTS2ResourceDownloader::ensureG2PAssets(root_.path());
    EXPECT_EQ(hub_.requestCount(), count);
}

TEST_F(StyleTTS2AssetsTest, FetchesTheLexiconCacheIntoTheKokoroFolder) {
    const fs::path folder = StyleTTS2ResourceDownloader::ensureLexiconCache(root_.path());
    EXPECT_EQ(folder, root_ / "kokoro");
    std::ifstream in(folder / "us_lexicon_cache.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"lower": {}, "caseSensitive": {}})");
    const auto count = hub_.requestCount();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(root_.path()), folder);
    EXPECT_EQ(hub_.requestCount(), count);

    hub_.remove("CorvelInference/kokoro-82m-coreml", "us_lexicon_cache.json");
    // A fresh root is needed: the first one holds the lexicon already and would succeed without
    // the hub.
    vd::test::TempDir other;
    try {
        StyleTTS2ResourceDownloader::ensureLexiconCache(other.path());
        ADD_FAILURE();
    } catch (const StyleTTS2Error& e) {
        // Only the start is compared, since the rest of the message is the reason given by the
        // failed download.
        EXPECT_TRUE(std::string(e.what()).starts_with("StyleTTS2 download failed: us_lexicon_cache.json: "))
            << e.what();
    }
    // The folder is made before the download and stays after a failure, so its presence does not
    // prove that the lexicon is there.
    EXPECT_TRUE(fs::is_directory(other / "kokoro"));
}

TEST_F(StyleTTS2AssetsTest, StoreLoadsStagesWithTheirUnitsAndBucketsOnDemand) {
    writeDefaults();
    StyleTTS2ModelStore store(root_.path(), CU::cpuAndGPU, recordingLoader());
    // A stage asked for before loadIfNeeded() throws; the store does not load it silently.
    EXPECT_THROW(store.stage(StyleTTS2ModelStore::Stage::textEncoder), StyleTTS2Error);
    store.loadIfNeeded();
    // The order is the load order. Only the reference encoder gets the cpuAndGPU asked for; the
    // other stages keep units of their own, such as the CPU for the text encoder.
    const std::vector<std::pair<std::string, CU>> expected = {
        {"text_encoder_fp16.mlmodelc", CU::cpuOnly},           {"bert_fp16.mlmodelc", CU::all},
        {"ref_encoder_fp16.mlmodelc", CU::cpuAndGPU},          {"fused_diffusion_sampler_fp16.mlmodelc", CU::all},
        {"duration_predictor_fp16.mlmodelc", CU::cpuOnly},     {"fused_f0n_har_source.mlmodelc", CU::cpuOnly},
        {"decoder_pre_fp16.mlmodelc", CU::cpuAndNeuralEngine}, {"decoder_upsample_fp16.mlmodelc", CU::cpuOnly}};
    EXPECT_EQ(loads_, expected);
    // A second call loads nothing: the count stays at eight.
    store.loadIfNeeded();
    EXPECT_EQ(loads_.size(), 8u);

    // Up to 57 tokens the default bundle serves; from 58 on a bucket is loaded at its first use
    // and kept, so 58 and 64 give the same object.
    EXPECT_EQ(store.bert(57), store.stage(StyleTTS2ModelStore::Stage::bert));
    EXPECT_EQ(store.sampler(0), store.stage(StyleTTS2ModelStore::Stage::fusedDiffusionSampler));
    const auto t64 = store.bert(58);
    EXPECT_EQ(loads_.back(), std::make_pair(std::string("bert_fp16_t64.mlmodelc"), CU::all));
    EXPECT_EQ(store.bert(64), t64);
    store.sampler(60);
    EXPECT_EQ(loads_.back().first, "fused_diffusion_sampler_fp16_t64.mlmodelc");
    // Rounds up to the smallest of 64, 128 and 256 that fits: 65 gives 128. It does not know the
    // default bundle, so 10 gives 64 although bert(10) would need no bucket.
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(10), 64);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(65), 128);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(256), 256);
    EXPECT_THROW(StyleTTS2ModelStore::resolveBucket(257), StyleTTS2Error);
    EXPECT_THROW(store.bert(257), StyleTTS2Error);

    // Unloading drops the stages but not the folder, which repoDir() still gives.
    store.unload();
    EXPECT_THROW(store.stage(StyleTTS2ModelStore::Stage::decoderPre), StyleTTS2Error);
    EXPECT_EQ(store.repoDir(), root_ / "styletts2");

    // The recorder only appends, so the first store's loads must go before the next store is
    // checked.
    loads_.clear();
    StyleTTS2ModelStore cpu(root_.path(), CU::cpuOnly, recordingLoader());
    cpu.loadIfNeeded();
    // Brings a bucket into the list as well: asking for the CPU alone must override every stage's
    // own units, also for bundles loaded later.
    cpu.sampler(200);
    for (const auto& [file, units] : loads_) EXPECT_EQ(units, CU::cpuOnly) << file;

    // A stage that does not load names its file.
    StyleTTS2ModelStore broken(
        root_.path(), CU::all,
        [](const fs::path& folder, const vd::ml::ModelConfiguration&) -> std::shared_ptr<vd::ml::Model> {
            // The third stage in load order fails with a plain runtime_error; the store must turn
            // it into its own error, with the file's name and the reason in brackets.
            if (folder.filename() == "ref_encoder_fp16.mlmodelc") throw std::runtime_error("truncated");
            return std::make_shared<StubModel>();
        });
    try {
        broken.loadIfNeeded();
        ADD_FAILURE();
    } catch (const StyleTTS2Error& e) {
        EXPECT_STREQ(e.what(), "StyleTTS2 model appears corrupted: ref_encoder_fp16.mlmodelc (truncated)");
    }
}

}  // namespace
}  // namespace vd::speech
