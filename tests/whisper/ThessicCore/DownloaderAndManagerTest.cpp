// The core module's model downloader over a loopback hub, and the model
// manager's lifecycle with a scripted loader.

#include "tests/whisper/support/LogCapture.hpp"
#include "tests/whisper/support/LoopbackHub.hpp"
#include "whisper/ThessicCore/ModelDownloader.hpp"
#include "whisper/ThessicCore/ModelManager.hpp"
#include "whisper/ThessicCore/ThessicCoreError.hpp"

#include "platform/exec/TaskGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vd::whisper {
namespace {

namespace fs = std::filesystem;

// Two fixtures drive the code under test. The downloader tests fill a loopback hub and point a
// ModelDownloader at it and at a temporary directory, then compare returned paths, reported states
// and the hub's request count. The manager tests give a ModelManager a loader whose counters and
// failure switches replace real model work, and record state changes through a callback. Steps
// inside a test build on each other through the cache folder, the counters and the recorded lists,
// so their order matters, while gtest creates a new fixture object for each test.
const std::string kRepo = "owner/models";

TEST(ModelInfoTest, PatternsNamesAndBaseFolders) {
    // The constructor takes version, variant, then name, but paths run name, version, variant:
    // {"beta", "fast", "decoder"} becomes decoder/beta/fast.
    const ModelInfo full{"beta", "fast", "decoder", vd::ml::ComputeUnits::cpuAndGPU};
    EXPECT_EQ(full.description(), "decoder/beta/fast");
    EXPECT_EQ(full.downloadPattern(), "decoder/beta/fast/*");
    EXPECT_EQ(full.debugDescription(),
              "ModelInfo(name: decoder, version: beta, variant: fast, computeUnit: cpuAndGPU)");
    EXPECT_EQ(full.modelURL("/base"), fs::path("/base/decoder/beta/fast"));
    const ModelInfo bare{std::nullopt, std::nullopt, "encoder"};
    EXPECT_EQ(bare.description(), "encoder");
    // A missing version or variant becomes a wildcard level in the pattern, yet is simply dropped
    // from the description and from modelURL.
    EXPECT_EQ(bare.downloadPattern(), "encoder/*/*/*");
    EXPECT_EQ(bare.modelURL("/base"), fs::path("/base/encoder"));
    // The base is the part of the path before name/version/variant; whatever follows, here "file",
    // is ignored. A path without that sequence gives nullopt.
    EXPECT_EQ(full.findBaseFolder("/x/models/decoder/beta/fast/file"), std::optional<fs::path>("/x/models"));
    EXPECT_EQ(full.findBaseFolder("/x/y/z"), std::nullopt);
}

class DownloaderTest : public ::testing::Test {
protected:
    // The hub and the directory must be declared before the downloader: members are initialized in
    // declaration order, and its configuration reads both.
    test::LoopbackHub hub;
    vd::test::TempDir dir;
    ModelDownloader downloader{
        ModelDownloadConfig{(dir / "base").string(), kRepo, std::nullopt, std::nullopt, false, hub.baseUrl(), "main"}};
    const ModelInfo info{"v1", std::nullopt, "coder"};
    std::vector<ModelState> states;
    ModelStateCallbackFunction record = [this](ModelState s) { states.push_back(s); };

    void SetUp() override {
        // The two files under coder/v1/x form one model. The third lies outside every "coder"
        // pattern, so a count of fetched files shows whether the filter worked.
        hub.put(kRepo, "coder/v1/x/TextDecoder.mlmodelc/model.pt", "weights");
        hub.put(kRepo, "coder/v1/x/TextDecoder.mlmodelc/metadata.json", "{}");
        hub.put(kRepo, "other/v1/y/Other.mlmodelc/model.pt", "other");
    }
};

TEST_F(DownloaderTest, AModelFolderAnswersFirstWithoutTheHub) {
    // The info has no variant, so the expected local path goes straight from v1 to the model
    // folder. An empty directory is enough to be found.
    fs::create_directories(dir / "local/coder/v1/TextDecoder.mlmodelc");
    const auto found = downloader.resolveModel("TextDecoder", info, dir / "local", std::nullopt, true, record);
    EXPECT_EQ(found, dir / "local/coder/v1/TextDecoder.mlmodelc");
    // Downloads are allowed in this call, so zero requests prove that the given folder is looked
    // at before the hub. No state is reported either.
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(states.empty());
}

TEST_F(DownloaderTest, DownloadsOnceThenFindsTheCache) {
    const ModelInfo variant{"v1", "x", "coder"};
    const auto first = downloader.resolveModel("TextDecoder", variant, dir / "empty", std::nullopt, true, record);
    EXPECT_EQ(first, dir / "base/models" / kRepo / "coder/v1/x/TextDecoder.mlmodelc");
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
    EXPECT_EQ(hub.fetchedFiles().size(), 2u);
    states.clear();
    const auto requests = hub.requestCount();
    // With downloads disabled the cached copy must answer. It reports "downloaded" without
    // "downloading" and sends no request, not even for a file listing.
    EXPECT_EQ(downloader.resolveModel("TextDecoder", variant, std::nullopt, std::nullopt, false, record), first);
    EXPECT_EQ(states, std::vector<ModelState>{ModelState::downloaded});
    EXPECT_EQ(hub.requestCount(), requests);
    // A file lost from the cache: the copy no longer counts.
    fs::remove(first / "metadata.json");
    // model.pt is still in the folder, so this shows that the folder's existence alone does not
    // satisfy the check.
    EXPECT_THROW(downloader.downloadModel(variant, std::nullopt, true), ModelDownloaderError);
}

TEST_F(DownloaderTest, RefusalsWithoutDownloadsAndAfterUselessOnes) {
    // EXPECT_THROW cannot look at the message, hence the try block; FAIL() ends the test if
    // nothing is thrown.
    try {
        downloader.resolveModel("TextDecoder", info, std::nullopt, std::nullopt, false, record);
        FAIL();
    } catch (const ModelDownloaderError& e) {
        EXPECT_EQ(e.errorDescription(), "No model found for TextDecoder (download disabled)");
    }
    // The refusal comes before any state is reported.
    EXPECT_TRUE(states.empty());
    try {
        // The hub has files for coder/v1 but no Encoder among them, so the download runs and the
        // search still fails. "downloaded" is therefore not reported, and the message lacks the
        // "download disabled" note.
        downloader.resolveModel("Encoder", info, std::nullopt, std::nullopt, true, record);
        FAIL();
    } catch (const ModelDownloaderError& e) {
        EXPECT_EQ(e.errorDescription(), "No model found for Encoder");
    }
    EXPECT_EQ(states, std::vector<ModelState>{ModelState::downloading});
    // Created after the calls above, so the searched line has to come from the next call, which
    // logs its pattern before it throws.
    test::LogCapture capture;
    EXPECT_THROW(downloader.downloadModel(ModelInfo{std::nullopt, std::nullopt, "none"}, std::nullopt, true),
                 ModelDownloaderError);
    EXPECT_TRUE(capture.contains("[ModelDownloader] Searching for models matching \"none/*/*/*\""));
}

TEST_F(DownloaderTest, RepositoryPatternsCountOnlyWhenFullyDownloaded) {
    const fs::path local = downloader.localRepoLocation();
    // An empty pattern list leaves nothing to verify, so the location comes back although nothing
    // has been downloaded. One pattern is enough to turn the same call into a refusal.
    EXPECT_EQ(downloader.resolveRepo({}, std::nullopt, false), local);
    EXPECT_THROW(downloader.resolveRepo({"coder/v1/*"}, std::nullopt, false), ModelDownloaderError);
    std::vector<double> fractions;
    downloader.resolveRepo({"coder/v1/*"}, std::nullopt, true,
                           [&](const HubProgress& p) { fractions.push_back(p.fractionCompleted()); });
    // Only the presence of progress reports is checked, since their number is not part of what the
    // test fixes.
    EXPECT_FALSE(fractions.empty());
    const auto requests = hub.requestCount();
    EXPECT_EQ(downloader.resolveRepo({"coder/v1/*"}, std::nullopt, false), local);
    EXPECT_EQ(hub.requestCount(), requests);
    // A folder that is there but incomplete is not taken for the download.
    fs::remove(local / "coder/v1/x/TextDecoder.mlmodelc/model.pt");
    // metadata.json still matches the pattern here, but one matching file is not enough.
    EXPECT_FALSE(downloader.patternsExistLocally({"coder/v1/*"}, local));
    // A pattern starting with a wildcard is never found locally.
    EXPECT_FALSE(downloader.patternsExistLocally({"*-large/*"}, local));
    // Names come back relative to the repository root, and the coder files are filtered out.
    EXPECT_EQ(downloader.fetchFilenames({"other/*"}), std::vector<std::string>{"other/v1/y/Other.mlmodelc/model.pt"});
}

// Stands in for real model work. The counters are atomic because the manager may call the loader
// from a task's thread. The other fields are plain, so a test must set them before it starts
// tasks.
class ScriptedLoader : public ModelLoader {
public:
    // Left empty, this makes the manager ask for a download; a value is used in place of one.
    std::optional<std::string> folder;
    std::atomic<int> downloads{0}, loads{0}, prewarms{0}, unloads{0};
    bool failDownload = false, failLoad = false;
    std::chrono::milliseconds loadTime{0};
    std::optional<std::string> modelFolder() const override { return folder; }
    std::string downloadModels(const ModelDownloader&, const std::function<void(const HubProgress&)>&) override {
        // Counted before the possible throw, so failed attempts are included.
        ++downloads;
        if (failDownload) throw std::runtime_error("offline");
        return "/models/downloaded";
    }
    void loadModels(const std::string&, bool prewarm) override {
        // The delay keeps a load running long enough for other callers to arrive, and it also
        // precedes a failure.
        std::this_thread::sleep_for(loadTime);
        if (failLoad) throw std::runtime_error("broken model");
        // Reached only when the load succeeds, so a broken load raises neither counter.
        ++(prewarm ? prewarms : loads);
    }
    void unloadModels() override { ++unloads; }
};

class ManagerTest : public ::testing::Test {
protected:
    // Ownership is shared with the manager, so a test can change the script and read the counters
    // while the manager uses the same object.
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
    // The downloader is only handed through: ScriptedLoader ignores that argument, so no hub has
    // to run.
    ModelManager manager{loader,
                         std::make_shared<ModelDownloader>("http://127.0.0.1:1", kRepo, std::nullopt, "main", false)};
    // Each pair holds the state left and the state entered, in the order reported.
    std::vector<std::pair<ModelState, ModelState>> changes;
    void SetUp() override {
        manager.setModelStateCallback([this](ModelState a, ModelState b) { changes.emplace_back(a, b); });
    }
};

TEST_F(ManagerTest, ConcurrentRequestsShareOneRun) {
    loader->loadTime = std::chrono::milliseconds(50);
    vd::exec::TaskGroup<int> group;
    for (int i = 0; i < 3; ++i)
        group.spawn([&] {
            manager.ensureModelsLoaded();
            return 0;
        });
    // The tasks capture locals by reference, and the counters are final only once every task has
    // ended, so collect() must come before the checks.
    group.collect();
    EXPECT_EQ(loader->downloads.load(), 1);
    EXPECT_EQ(loader->loads.load(), 1);
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_EQ(manager.modelPath(), std::optional<fs::path>("/models/downloaded"));
    changes.clear();
    // A request in the loaded state returns without passing through any other state.
    manager.ensureModelsLoaded();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(manager.loggerName(), "ModelManager");
}

TEST_F(ManagerTest, AFailureReachesEveryWaiterAndLeavesUnloaded) {
    loader->failLoad = true;
    loader->loadTime = std::chrono::milliseconds(50);
    vd::exec::TaskGroup<std::string> group;
    for (int i = 0; i < 2; ++i)
        group.spawn([&]() -> std::string {
            // The exception is turned into its text inside the task, so that both callers'
            // outcomes can be compared as plain values.
            try {
                manager.ensureModelsLoaded();
                return "loaded";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
    for (const auto& outcome : group.collect()) EXPECT_EQ(outcome, "broken model");
    // The state falls back to unloaded, not to downloaded, even though the download itself
    // succeeded.
    EXPECT_EQ(manager.modelState(), ModelState::unloaded);
}

TEST_F(ManagerTest, TheLoadersFolderSkipsTheDownload) {
    loader->folder = "/local/models";
    manager.downloadModels();
    EXPECT_EQ(loader->downloads.load(), 0);
    // With a local folder the state jumps from unloaded to downloaded, without a "downloading"
    // step between.
    EXPECT_EQ(changes,
              (std::vector<std::pair<ModelState, ModelState>>{{ModelState::unloaded, ModelState::downloaded}}));
    // Prewarming is accepted from downloaded, and loading from prewarmed. Once the models are
    // loaded, prewarming is refused with the state's display text in the message.
    manager.prewarmModels();
    manager.loadModels();
    EXPECT_EQ(manager.modelState(), ModelState::loaded);
    try {
        manager.prewarmModels();
        FAIL();
    } catch (const ThessicCoreError& e) {
        EXPECT_EQ(e.errorDescription(), "Cannot prewarm in state: Loaded");
    }
    manager.unloadModels();
    EXPECT_EQ(loader->unloads.load(), 1);
}

TEST_F(ManagerTest, AFailedDownloadStopsTheLoad) {
    loader->failDownload = true;
    // The loader's own exception type reaches the caller, and the load is not attempted.
    EXPECT_THROW(manager.loadModels(), std::runtime_error);
    EXPECT_EQ(loader->loads.load(), 0);
    EXPECT_EQ(manager.modelState(), ModelState::unloaded);
    EXPECT_FALSE(manager.isAvailable());
    // A failure is not remembered: the next download runs again and makes the models available.
    loader->failDownload = false;
    manager.downloadModels();
    EXPECT_TRUE(manager.isAvailable());
    changes.clear();
    manager.unloadModels();  // nothing to unload in "downloaded"
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace vd::whisper
