// Loading with recovery, the size diagnosis and cache clearing.

#include <gtest/gtest.h>

#include "platform/paths/Paths.hpp"
#include "speech/Shared/Download/ModelCachePreservingError.hpp"
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "tests/support/TinyModels.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;
using vd::test::readFile;
using vd::test::ScriptedResponse;
using vd::test::writeFile;

const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// The activity detector's and the classifier's models, as their families
// describe them.
const ModelFamily& vadFamily() {
    static const ModelFamily family{
        .name = "test VAD", .repo = Repo::vad, .requiredFiles = [](ModelFamily::VariantText) -> ModelFamily::NameSet {
            return {kVadModel};
        }};
    return family;
}

const ModelFamily& optarixFamily() {
    static const ModelFamily family{.name = "test Optarix",
                                    .repo = Repo::optarix,
                                    .requiredFiles = [](ModelFamily::VariantText) -> ModelFamily::NameSet {
                                        return {"optarix_fp16_options32.mlmodelc"};
                                    }};
    return family;
}

// A failure that has nothing to do with the cached files.
class DiskFullError : public std::runtime_error, public ModelCachePreservingError {
public:
    DiskFullError() : std::runtime_error("disk full") {}
    bool preservesModelCache() const override { return true; }
};

// A real TorchScript module, as the hub would serve it inside a model folder.
const std::string& tinyModuleBytes() {
    static const std::string bytes = [] {
        vd::test::TempDir dir;
        vd::ml::test::saveModule(dir / "model.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x * 2\n");
        return readFile(dir / "model.pt");
    }();
    return bytes;
}

class LoadWithRecoveryTest : public ::testing::Test {
protected:
    FakeModelHub hub{"CorvelInference/silero-vad-coreml"};
    vd::test::HubEnvironment env{hub};
    fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    fs::path folder = root / "silero-vad";
    const ModelHub::NameSet required = vadFamily().required();

    void SetUp() override {
        hub.put(kVadModel + "/model.pt", vd::test::bytesOf(300));
        hub.put(kVadModel + "/metadata.json", FakeModelHub::File{"{}", false});
    }

    template <typename Load>
    auto load(Load&& step) {
        return ModelHub::loadWithRecovery({vadFamily(), root}, required, std::nullopt, DownloadConfig(), {},
                                          std::forward<Load>(step));
    }
};

TEST_F(LoadWithRecoveryTest, DownloadsWhatIsMissingThenLoads) {
    EXPECT_EQ(load([] { return 7; }), 7);
    EXPECT_TRUE(fs::exists(folder / kVadModel / "model.pt"));
    EXPECT_TRUE(env.log().hasMessage("Models missing or incomplete in cache at " + folder.string() + ": [\"" +
                                     kVadModel + "\"]"));
    const auto requests = hub.server().requestCount();

    // Complete and unmarked for "main": no request at all.
    load([] {});
    EXPECT_EQ(hub.server().requestCount(), requests);
    EXPECT_TRUE(env.log().hasMessage("Found silero-vad locally, no download needed"));
}

TEST_F(LoadWithRecoveryTest, AFailedFirstLoadPurgesDownloadsAndLoadsAgain) {
    writeFile(folder / kVadModel / "model.pt", "broken");
    writeFile(folder / kVadModel / "metadata.json", "{}");
    int calls = 0;
    const int value = load([&] {
        if (++calls == 1) throw std::runtime_error("cannot build plan");
        return readFile(folder / kVadModel / "model.pt") == vd::test::bytesOf(300) ? 1 : 0;
    });
    EXPECT_EQ(value, 1);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(env.log().hasMessage("First load failed: cannot build plan"));
    EXPECT_TRUE(env.log().hasMessage("Deleting cache and re-downloading…"));
    EXPECT_TRUE(env.log().hasMessage("Successfully deleted corrupted cache at " + folder.string()));
}

TEST_F(LoadWithRecoveryTest, FailuresThatKeepTheCache) {
    writeFile(folder / kVadModel / "model.pt", "kept");
    struct Case {
        std::exception_ptr error;
        std::string line;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(CancellationError()),
         "Load cancelled; preserving model cache. The operation was cancelled."},
        {std::make_exception_ptr(vd::net::NetError(vd::net::NetErrorCode::timedOut, "idle")),
         "Load failed with transient network error; preserving model cache for resume. " +
             std::string(vd::net::NetError(vd::net::NetErrorCode::timedOut, "idle").what())},
        {std::make_exception_ptr(DiskFullError()),
         "Load failed for a reason outside the model cache; preserving it. disk full"},
    };
    for (const auto& c : cases) {
        int calls = 0;
        EXPECT_ANY_THROW(load([&] {
            ++calls;
            std::rethrow_exception(c.error);
        }));
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(env.log().hasMessage(c.line)) << c.line;
        EXPECT_EQ(readFile(folder / kVadModel / "model.pt"), "kept");
    }
    EXPECT_EQ(hub.server().requestCount(), 0u);
}

TEST_F(LoadWithRecoveryTest, OfflineModeNeverDeletesOrFetches) {
    writeFile(folder / "unrelated.bin", "x");
    HFClient::setOfflineMode(true);
    try {
        load([] {});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::modelMissing);
        EXPECT_EQ(e.repo(), "silero-vad");
        EXPECT_EQ(e.missing(), std::vector<std::string>{kVadModel});
    }
    writeFile(folder / kVadModel / "model.pt", "present");
    EXPECT_THROW(load([]() -> int { throw std::runtime_error("bad"); }), std::runtime_error);
    EXPECT_TRUE(env.log().hasMessage("Offline mode: load failed and re-download blocked. bad"));
    EXPECT_TRUE(fs::exists(folder / kVadModel / "model.pt"));
    EXPECT_EQ(hub.server().requestCount(), 0u);
}

TEST_F(LoadWithRecoveryTest, ASecondFailureLogsTheSizeDiagnosisAndIsThrown) {
    int calls = 0;
    try {
        load([&]() -> int { throw std::runtime_error("failure " + std::to_string(++calls)); });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failure 2");
    }
    EXPECT_TRUE(env.log().hasMessage(
        "Load still failing but all 2 required silero-vad files match their published HuggingFace sizes \u2014 the "
        "download is intact and re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see "
        "issue #828); try a different precision or variant."));
}

TEST_F(LoadWithRecoveryTest, TheDiagnosisNamesTruncatedFiles) {
    writeFile(folder / kVadModel / "model.pt", std::string(120, 'x'));
    hub.put("unrelated.bin", "x");
    ModelHub::logLoadFailureSizeDiagnosis({vadFamily(), root}, required);
    EXPECT_TRUE(env.log().hasMessage(
        "Load still failing and 2 silero-vad file(s) are smaller than their published HuggingFace size \u2014 the "
        "cache is truncated; clear it (ModelHub.clearCache) and re-download: " +
        kVadModel + "/metadata.json (0/2 bytes), " + kVadModel + "/model.pt (120/300 bytes)"));
    for (const auto& r : hub.server().requests()) EXPECT_EQ(r.path.find("unrelated"), std::string::npos);

    hub.scriptTree("", ScriptedResponse::text(429, "[]"));
    ModelHub::logLoadFailureSizeDiagnosis({vadFamily(), root}, required);
    EXPECT_TRUE(env.log().hasMessage("Load-failure size diagnosis unavailable: Rate limit encountered at " +
                                     hub.baseUrl().substr(std::string("http://").size()) +
                                     ": Rate limited while listing files (HTTP 429)"));

    const auto before = env.log().messages().size();
    HFClient::setOfflineMode(true);
    ModelHub::logLoadFailureSizeDiagnosis({vadFamily(), root}, required);
    EXPECT_EQ(env.log().messages().size(), before);
}

TEST_F(LoadWithRecoveryTest, ClearingCaches) {
    writeFile(folder / kVadModel / "model.pt", "x");
    writeFile(vd::paths::homeDirectory() / ".cache" / "corvelaudio" / "voice.bin", "v");
    ModelHub::clearCache({optarixFamily(), root});  // never downloaded: nothing happens
    ModelHub::clearCache({vadFamily(), root});
    EXPECT_FALSE(fs::exists(folder));
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(vd::paths::homeDirectory() / ".cache" / "corvelaudio"));
    ModelHub::clearAllCaches();
    EXPECT_EQ(env.log().count("All model caches cleared"), 2u);
}

class LoadModelsTest : public ::testing::Test {
protected:
    FakeModelHub hub{"CorvelInference/optarix-coreml"};
    vd::test::HubEnvironment env{hub};
    fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string name = "optarix_fp16_options32.mlmodelc";
    std::vector<DownloadProgress> progress;

    void SetUp() override { hub.put(name + "/model.pt", tinyModuleBytes()); }

    ModelHub::LoadedModels loadModels() {
        return ModelHub::loadModels({optarixFamily(), root}, {name}, vd::ml::ComputeUnits::cpuOnly, std::nullopt,
                                    DownloadConfig(), [this](const DownloadProgress& p) { progress.push_back(p); });
    }
};

TEST_F(LoadModelsTest, DownloadsLoadsAndReportsTheWholeScale) {
    const auto models = loadModels();
    ASSERT_EQ(models.size(), 1u);
    ASSERT_TRUE(models.at(name));
    EXPECT_EQ(models.at(name)->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_TRUE(models.at(name)->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(progress.front().phase, DownloadPhase::listing());
    EXPECT_EQ(progress[progress.size() - 2], (DownloadProgress{0.5, DownloadPhase::compiling(name)}));
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
    EXPECT_TRUE(env.log().containsPrefix("Compiled model " + name + " in "));

    progress.clear();
    loadModels();
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], (DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}));
}

TEST_F(LoadModelsTest, ABrokenModelIsDeletedAndFetchedAgain) {
    writeFile(root / "optarix" / name / "model.pt", "not a module");
    writeFile(root / "optarix" / "keep.json", "{}");
    const auto models = loadModels();
    EXPECT_EQ(models.size(), 1u);
    EXPECT_TRUE(env.log().containsPrefix("First load failed: "));
    EXPECT_TRUE(env.log().hasMessage("Deleting " + name + " and re-downloading…"));
    EXPECT_TRUE(fs::exists(root / "optarix" / "keep.json"));
    EXPECT_EQ(hub.fileRequests().size(), 1u);
}

}  // namespace
}  // namespace vd::speech
