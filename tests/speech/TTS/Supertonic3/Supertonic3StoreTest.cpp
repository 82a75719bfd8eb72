/*
 * Checks which files a build of the model set needs, how they are fetched and how a store loads
 * them. The download tests run the downloader against a fake hub filled from one model set written
 * for the suite, and tell fetching from caching by the hub's request count. The store tests write
 * a model set straight into a cache folder of their own and count loads through the captured log.
 * A store must go through loadIfNeeded before its models can be asked for; the bucketed vector
 * estimators then load on demand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelFiles.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "tests/speech/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace st3 = vd::test::supertonic3;
using vd::ml::ComputeUnits;
using vd::test::failureOf;

TEST(Supertonic3ModelFiles, CompleteSetPerDownloadVariant) {
    const ModelNames::NameSet base = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                                      "tts.json", "unicode_indexer.json"};
    // Copies the five shared files before adding to them, so one case's estimator does not leak
    // into the next.
    const auto with = [&](std::initializer_list<std::string> extra) {
        auto s = base;
        s.insert(extra.begin(), extra.end());
        return s;
    };
    struct Case {
        std::optional<std::string> variant;
        ModelNames::NameSet expected;
    };
    const Case cases[] = {
        {std::nullopt, with({"VectorEstimator_v2.mlmodelc"})},
        {"ane-int4", with({"VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc",
                           "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc",
                           "VectorEstimatorVariants/VectorEstimator_v2_L512_int4.mlmodelc"})},
        {"dyn-int6", with({"VectorEstimatorVariants/VectorEstimator_v2_int6.mlmodelc"})},
        {"fp16", with({"VectorEstimator_v2.mlmodelc"})},
    };
    const ModelFamily& family = supertonic3ModelFamily();
    // Compares addresses: the registry must hand out the very object that supertonic3ModelFamily
    // returns, not an equal copy.
    EXPECT_EQ(&ModelFamilies::of(Repo::supertonic3), &family);
    EXPECT_EQ(family.folderName(), "supertonic-3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant.value_or("(none)"));
        const auto variant = c.variant ? ModelNames::VariantText(*c.variant) : std::nullopt;
        EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(variant), c.expected);
        EXPECT_EQ(family.required(variant), c.expected);
    }
    // A quantization or length that is absent leaves its part out of the name.
    EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorName(std::nullopt, 256), "VectorEstimator_v2_L256");
    EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorName("int8", std::nullopt), "VectorEstimator_v2_int8");
}

// The hub holds every build, two voices and a folder of notes.
class Supertonic3DownloadTest : public ::testing::Test {
protected:
    // The set is written once because the tests here read it without changing it. The hub and the
    // empty cache are ordinary members, so each test starts with new ones.
    static void SetUpTestSuite() {
        source_ = new vd::test::TempDir();
        st3::writeModelSet(source_->path(), {.buckets = true, .dynamicInt8 = true, .fp16 = true});
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    // The hub gets M1 and F1 but no F2, which the check of a missing voice relies on. The two
    // styles carry different duration values, 0.2 and 0.3, so one voice can be told from the
    // other.
    Supertonic3DownloadTest() {
        hub_.putFolder(st3::kRepo, "", source_->path());
        hub_.put("dadez_styles/M1.json", st3::styleJson(0.2f));
        hub_.put("dadez_styles/F1.json", st3::styleJson(0.3f));
    }

    fs::path folder() const { return root_.path() / "supertonic-3"; }

    static inline vd::test::TempDir* source_ = nullptr;
    // Declared before environment_, which is built from a reference to it, and so destroyed after
    // it.
    vd::test::FakeModelHub hub_{st3::kRepo};
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
};

TEST_F(Supertonic3DownloadTest, FetchesTheChosenBuildOnceAndNoOtherVoice) {
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(root_.path(), "ane-int4"), folder());
    const auto fetched = hub_.fetchedFiles();
    const auto has = [&](const std::string& part) {
        return std::any_of(fetched.begin(), fetched.end(), [&](const auto& f) { return f.find(part) != f.npos; });
    };
    EXPECT_TRUE(has("VectorEstimator_v2_L512_int4.mlmodelc/model.pt"));
    EXPECT_TRUE(has("unicode_indexer.json"));
    EXPECT_FALSE(has("_int8")) << "another build was fetched";
    EXPECT_FALSE(has("dadez_styles")) << "voices are fetched one at a time";
    EXPECT_TRUE(environment_.log().hasMessage("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));

    const auto requests = hub_.requestCount();
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(root_.path(), "ane-int4"), folder());
    // An unchanged count means the cached folder was accepted without asking the hub again.
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_TRUE(environment_.log().hasMessage("Supertonic-3 assets found in cache at " + folder().string()));

    // A build the hub does not publish.
    const std::string failure =
        failureOf([&] { Supertonic3ResourceDownloader::ensureModels(root_.path(), "dyn-int6"); });
    EXPECT_TRUE(failure.starts_with("Supertonic3 download failed: ")) << failure;
}

// Takes one voice through download and cache, then two that fail: one that the hub does not hold
// and one whose listing is refused.
TEST_F(Supertonic3DownloadTest, FetchesOneVoiceAtATime) {
    const auto style = Supertonic3ResourceDownloader::loadDadezStyle(Supertonic3Dadez::m1, root_.path());
    EXPECT_EQ(style.name, "M1");
    EXPECT_FLOAT_EQ(style.dpValues.at(0), 0.2f);
    EXPECT_EQ(hub_.fetchedFiles(), std::vector<std::string>{"dadez_styles/M1.json"});
    EXPECT_TRUE(fs::exists(folder() / "dadez_styles" / "M1.json"));
    EXPECT_TRUE(environment_.log().hasMessage("Downloading Supertonic-3 dadez M1 from HuggingFace\u2026"));

    const auto requests = hub_.requestCount();
    // downloadDadezStyle gives the path where loadDadezStyle gives the parsed style. Both use the
    // same cached file, so nothing is fetched again.
    EXPECT_EQ(Supertonic3ResourceDownloader::downloadDadezStyle(Supertonic3Dadez::m1, root_.path()),
              folder() / "dadez_styles" / "M1.json");
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_TRUE(environment_.log().hasMessage("Supertonic-3 dadez M1 found in cache"));

    // The hub answers but has no F2, so the gap shows up as a file missing after the download.
    EXPECT_EQ(failureOf([&] { Supertonic3ResourceDownloader::downloadDadezStyle(Supertonic3Dadez::f2, root_.path()); }),
              "Supertonic3 download failed: dadez F2 missing after download");
    // F1 is on the hub and not yet cached, so the scripted 404 is what makes it fail. M1 would be
    // answered from the cache without reaching the listing.
    hub_.scriptTree("dadez_styles", vd::test::ScriptedResponse{.status = 404, .body = "gone"});
    const std::string failure =
        failureOf([&] { Supertonic3ResourceDownloader::downloadDadezStyle(Supertonic3Dadez::f1, root_.path()); });
    EXPECT_TRUE(failure.starts_with("Supertonic3 download failed: dadez F1: ")) << failure;
}

// A store over a cache folder written in place: no download.
class Supertonic3StoreTest : public ::testing::Test {
protected:
    // Written again for each test, since tests below delete model folders and overwrite tts.json.
    Supertonic3StoreTest() {
        st3::writeModelSet(root_.path() / "supertonic-3", {.buckets = true, .dynamicInt8 = true, .fp16 = true});
    }
    fs::path folder() const { return root_.path() / "supertonic-3"; }
    // Counts load messages for a path relative to the model folder, which tells a model kept in
    // memory from one loaded again.
    std::size_t loads(const std::string& file) const { return log_.count("Loaded " + file); }

    vd::test::TempDir root_;
    vd::test::SpeechLogCapture log_;
};

TEST_F(Supertonic3StoreTest, BucketsLoadOnFirstNeedAndAgainAfterUnload) {
    Supertonic3ModelStore store(root_.path(), ComputeUnits::all, Supertonic3VectorEstimator::defaults());
    EXPECT_EQ(failureOf([&] { store.repoDir(); }), st3::kNotInitialized);
    EXPECT_EQ(failureOf([&] { store.vectorEstimator(1); }), st3::kNotInitialized);
    store.loadIfNeeded();
    EXPECT_EQ(store.repoDir(), folder());
    EXPECT_EQ(store.unicodeIndexerURL(), folder() / "unicode_indexer.json");
    EXPECT_EQ(store.vocoder()->configuration().computeUnits, ComputeUnits::all);
    EXPECT_TRUE(log_.containsPrefix("Supertonic-3 models loaded in "));
    EXPECT_TRUE(log_.withPrefix("Loaded VectorEstimator").empty()) << "buckets load on first need";

    // Both ends of each range: 128 still fits the first bucket and 129 moves to the second.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 128},   {128, 128}, {129, 256},
                                                           {256, 256}, {257, 512}, {512, 512}};
    for (const auto& [length, bucket] : cases) {
        const auto chosen = store.vectorEstimator(length);
        EXPECT_EQ(chosen.paddedLength, bucket) << length;
        // The store was given all units, yet the bucketed build is narrowed to the CPU and the
        // Neural Engine, while the vocoder above keeps the store's choice.
        EXPECT_EQ(chosen.model->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    }
    // Lengths 129 and 256 both used this bucket, and the second was served from memory.
    EXPECT_EQ(loads("VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc"), 1u);
    EXPECT_EQ(failureOf([&] { store.vectorEstimator(513); }),
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use "
              "a dynamic VectorEstimator");

    store.unload();
    EXPECT_EQ(failureOf([&] { store.textEncoder(); }), st3::kNotInitialized);
    // The text encoder is refused after unload, but a bucket loads again without a new
    // loadIfNeeded. The load in the loop above and this one make two.
    EXPECT_EQ(store.vectorEstimator(100).paddedLength, 128);
    EXPECT_EQ(loads("VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc"), 2u);
}

TEST_F(Supertonic3StoreTest, ComputeUnitsPerBuild) {
    struct Case {
        Supertonic3VectorEstimator option;
        ComputeUnits store;
        ComputeUnits estimator;
        std::int64_t padded;  // for a latent of 700 frames
    };
    // The dynamic int8 build turns all units into CPU and GPU, but a narrower choice such as
    // cpuOnly is passed on unchanged, for buckets too.
    const Case cases[] = {
        {Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8), ComputeUnits::all, ComputeUnits::cpuAndGPU,
         700},
        {Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8), ComputeUnits::cpuOnly,
         ComputeUnits::cpuOnly, 700},
        {Supertonic3VectorEstimator::fp16Dynamic(), ComputeUnits::cpuAndNeuralEngine, ComputeUnits::cpuAndNeuralEngine,
         700},
        {Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4), ComputeUnits::cpuOnly,
         ComputeUnits::cpuOnly, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.downloadVariant().value_or("fp16"));
        Supertonic3ModelStore store(root_.path(), c.store, c.option);
        store.loadIfNeeded();
        EXPECT_EQ(store.textEncoder()->configuration().computeUnits, c.store);
        // A padded value of 0 marks the bucketed case: 700 frames exceed its largest bucket of
        // 512, so it is asked for 20 instead. A dynamic build gives the length back unchanged.
        const auto chosen = store.vectorEstimator(c.padded ? 700 : 20);
        EXPECT_EQ(chosen.model->configuration().computeUnits, c.estimator);
        if (c.padded) { EXPECT_EQ(chosen.paddedLength, 700); }
    }
    EXPECT_EQ(loads("VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"), 2u);
    EXPECT_EQ(loads("VectorEstimator_v2.mlmodelc"), 1u);
}

TEST_F(Supertonic3StoreTest, AnUnusableConfigurationKeepsTheDefaults) {
    // In turn: a missing base_chunk_size, text that is not JSON, a rate of zero, and a product of
    // 65,536 x 65,536 = 2^32, one more than an unsigned 32-bit number can hold.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"ae": {"sample_rate": 22050}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})", "missing key"},
        {"not json", "not JSON"},
        {R"({"ae": {"sample_rate": 0, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.sample_rate must be above 0 (got 0)"},
        {R"({"ae": {"sample_rate": 8000, "base_chunk_size": 65536}, "ttl": {"chunk_compress_factor": 65536,
            "latent_dim": 24}})",
         "ae.base_chunk_size x ttl.chunk_compress_factor is too large"},
    };
    for (const auto& [text, why] : bad) {
        SCOPED_TRACE(why);
        vd::test::writeFile(folder() / "tts.json", text);
        Supertonic3ModelStore store(root_.path(), ComputeUnits::all, Supertonic3VectorEstimator::defaults());
        store.loadIfNeeded();
        EXPECT_EQ(store.config(), Supertonic3Config::defaults());
        // The log spans the whole test and gathers a warning from each case, so the newest is at
        // the back.
        const auto warnings = log_.withPrefix("Failed to decode tts.json (");
        ASSERT_FALSE(warnings.empty());
        EXPECT_TRUE(warnings.back().ends_with("); using compile-time defaults")) << warnings.back();
    }
    EXPECT_NE(log_.withPrefix("Failed to decode tts.json (").back().find("too large"), std::string::npos);

    // Unknown keys such as x and other do not spoil a usable file; its own values replace the
    // defaults.
    vd::test::writeFile(folder() / "tts.json", R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "x": 1},
        "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}, "other": []})");
    Supertonic3ModelStore store(root_.path(), ComputeUnits::all, Supertonic3VectorEstimator::defaults());
    store.loadIfNeeded();
    EXPECT_EQ(store.config().ae.sampleRate, 22050);
    EXPECT_EQ(store.config().ttl.latentDim, 16);
}

TEST_F(Supertonic3StoreTest, AModelThatDoesNotLoadEndsTheLoadAfterThoseBefore) {
    fs::remove_all(folder() / "Vocoder.mlmodelc");
    // An empty folder still passes for a model that exists, so the failure comes from loading it
    // and reads as corrupted rather than not found.
    fs::create_directories(folder() / "Vocoder.mlmodelc");
    Supertonic3ModelStore store(root_.path(), ComputeUnits::all, Supertonic3VectorEstimator::defaults());
    const std::string failure = failureOf([&] { store.loadIfNeeded(); });
    EXPECT_TRUE(failure.starts_with("Supertonic3 model appears corrupted: Vocoder.mlmodelc (")) << failure;
    EXPECT_EQ(loads("TextEncoder_v2.mlmodelc"), 1u);
    EXPECT_EQ(loads("DurationPredictor_v2.mlmodelc"), 1u);
    // The text encoder marks a store loaded: the manager never reuses one
    // whose load failed.
    store.loadIfNeeded();
    // The second loadIfNeeded returned without trying the vocoder again, so asking for it still
    // fails.
    EXPECT_EQ(failureOf([&] { store.vocoder(); }), st3::kNotInitialized);

    // A file gone between the cache check and the load.
    int calls = 0;
    Supertonic3ModelStore vanishing(root_.path(), ComputeUnits::all, Supertonic3VectorEstimator::defaults(),
                                    [&](const fs::path& path, const vd::ml::ModelConfiguration& configuration) {
                                        // Deletes the predictor while the text encoder, the first
                                        // model, is being loaded. The check of the files has
                                        // passed by then, and the predictor's turn comes before
                                        // the empty vocoder folder is reached.
                                        if (++calls == 1) fs::remove_all(folder() / "DurationPredictor_v2.mlmodelc");
                                        return vd::ml::loadModel(path, configuration);
                                    });
    EXPECT_EQ(failureOf([&] { vanishing.loadIfNeeded(); }),
              "Supertonic3 model file not found: DurationPredictor_v2.mlmodelc");
}

}  // namespace
}  // namespace vd::speech
