/*
 * Drives `prepareModels` against a fake hub and judges the outcome by three things: the files left
 * in the cache folder, the hub's request count and the captured log lines. gtest builds the
 * fixture anew for each test, so the constructor fills a fresh hub before the test body runs.
 * Tests that need a cache already on disk install one first; the others let the manager download
 * it. The log gathers over a whole test, so a check at the end covers every manager used in it.
 */
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include <gtest/gtest.h>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/speech/Diarizer/Offline/OfflineTestSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/speech/Diarizer/CategoryLog.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
constexpr const char* kRepository = "CorvelInference/speaker-diarization-coreml";

// The diarization models served by a loopback hub; the models root lies in
// a private home.
class ModelPreparation : public ::testing::Test {
protected:
    ModelPreparation() { hub.putAll(kRepository, test::tinyDiarizerFiles()); }

    fs::path root() const { return OfflineDiarizerModels::defaultModelsDirectory(); }
    fs::path folder() const { return root() / "speaker-diarization"; }

    // A current cache whose PLDA parameters are damaged: the model hub
    // loads the models, the parameters fail to decode.
    void installDamagedCache() {
        // The order matters: the install writes good parameters, which the next line replaces. The
        // replacement is valid JSON with no `psi` entry, so parsing works and the decoding after
        // it fails.
        test::installTinyDiarizer(root());
        test::writeFiles(folder(), {{"plda-parameters.json", R"({"tensors": {}})"}});
    }

    std::vector<std::string> messages(vd::sys::LogType type) {
        return test::categoryLines(log, "OfflineDiarizer", type);
    }

    // Matches the start of a line only, since `rfind` with position 0 looks nowhere else. Messages
    // that end in a duration or an error text can thus be checked by their fixed part.
    bool logged(vd::sys::LogType type, const std::string& prefix) {
        for (const auto& line : messages(type)) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    vd::test::FakeModelHub hub;
    // Built from `hub`, so it must stay declared after it; members are destroyed in reverse order,
    // which keeps the hub alive for as long as the environment.
    vd::test::HubEnvironment environment{hub};
    vd::test::LogCapture log;
};

TEST_F(ModelPreparation, DownloadsWhatIsMissingAndWarmsTheModelsUp) {
    OfflineDiarizerManager manager;
    manager.prepareModels();
    EXPECT_TRUE(manager.hasModels());
    EXPECT_TRUE(fs::exists(folder() / "Embedding.mlmodelc" / "model.pt"));
    EXPECT_TRUE(logged(vd::sys::LogType::info, "Offline diarizer models loaded from " + root().string()));
    EXPECT_TRUE(logged(vd::sys::LogType::debug, "Segmentation model prewarmed in "));
    EXPECT_TRUE(logged(vd::sys::LogType::debug, "Embedding stack prewarmed in "));

    // Already prepared: nothing more happens.
    const std::size_t requests = hub.requestCount();
    // The same manager must be used again: the skip rests on the models it already holds. An equal
    // request count shows that it did not even ask the hub whether the files are current.
    manager.prepareModels();
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(logged(vd::sys::LogType::debug, "Offline diarizer models already prepared; skipping load"));
}

TEST_F(ModelPreparation, RepairsADamagedCacheOnce) {
    installDamagedCache();
    OfflineDiarizerManager manager;
    manager.prepareModels();
    EXPECT_TRUE(manager.hasModels());
    // Compares the whole list of errors, so a second failed load would show as an extra line.
    EXPECT_EQ(
        messages(vd::sys::LogType::error),
        std::vector<std::string>{"Initial offline diarizer model load failed: Processing failed: Failed to decode "
                                 "PLDA psi parameters"});
    EXPECT_TRUE(logged(vd::sys::LogType::info, "Attempting fallback download and compilation"));
    EXPECT_TRUE(logged(vd::sys::LogType::info, "Fallback download + compile completed in "));
    // Reads the file from disk instead of asking the manager, which proves that the hub's good
    // copy replaced the damaged one.
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root()), std::vector<double>(128, 1.0));
}

TEST_F(ModelPreparation, AFailedRepairIsReportedAndLeavesNoModels) {
    installDamagedCache();
    // The hub's copy is now undecodable too, so the fallback downloads it and fails in the same
    // way as the first load.
    hub.putAll(kRepository, {{"plda-parameters.json", "{}"}});
    OfflineDiarizerManager manager;
    EXPECT_EQ(test::failureOf([&] { manager.prepareModels(); }),
              "Processing failed: Failed to decode PLDA psi parameters");
    EXPECT_FALSE(manager.hasModels());
    EXPECT_TRUE(logged(vd::sys::LogType::error, "Fallback offline diarizer model load failed: "));
}

TEST_F(ModelPreparation, KeepsTheCacheWhenOfflineCancelledOrTheNetworkFails) {
    // Acts as the probe for all three failures: clearing the cache would delete this file.
    const fs::path damaged = folder() / "plda-parameters.json";

    installDamagedCache();
    // A static setting, so it outlives this manager and must be reset before the cases that need
    // the network. `EXPECT_THROW` lets the test reach that reset even when the expectation fails.
    HFClient::setOfflineMode(true);
    OfflineDiarizerManager offline;
    EXPECT_THROW(offline.prepareModels(), OfflineDiarizationError);
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(fs::exists(damaged));

    // A missing model must be downloaded; the download is cancelled.
    fs::remove_all(folder() / "Embedding.mlmodelc");
    {
        // Cancelled before the manager starts, so the outcome does not depend on timing. The
        // enclosing block ends the scope before the next case.
        vd::exec::CancelToken token;
        token.cancel();
        vd::exec::CancelScope scope(token);
        OfflineDiarizerManager cancelled;
        EXPECT_ANY_THROW(cancelled.prepareModels());
    }
    EXPECT_TRUE(fs::exists(damaged));

    // The hub is unavailable for the missing model.
    for (int i = 0; i < 8; ++i) {
        // Scripted repeatedly so that a download which tries again still meets a 503.
        hub.scriptFile(kRepository, "Embedding.mlmodelc/model.pt", vd::test::ScriptedResponse::text(503, "busy"));
    }
    OfflineDiarizerManager unreachable;
    EXPECT_ANY_THROW(unreachable.prepareModels());
    EXPECT_TRUE(fs::exists(damaged));
    EXPECT_FALSE(logged(vd::sys::LogType::info, "Attempting fallback download and compilation"));
}

TEST_F(ModelPreparation, ForcedReloadPurgesAndFetchesAgain) {
    OfflineDiarizerManager manager;
    // No cache folder yet: the purge has nothing to remove.
    manager.prepareModels(root() / "unused" / "..", std::nullopt, true);
    // Fetching the files again would leave this one in place; its absence later shows that the
    // folder was cleared first.
    test::writeFiles(folder(), {{"stale.bin", "x"}});
    manager.prepareModels(std::nullopt, std::nullopt, true);
    EXPECT_FALSE(fs::exists(folder() / "stale.bin"));
    // Each comparison adds 0 or 1, as `+=` binds last. Both forced calls must load, the second
    // although the manager already holds models.
    int loaded = 0;
    for (const auto& line : messages(vd::sys::LogType::info))
        loaded += line == "Offline diarizer models loaded from " + root().string();
    EXPECT_EQ(loaded, 2);
}

TEST_F(ModelPreparation, AFailingWarmUpIsOnlyLogged) {
    test::TinyModelOptions broken;
    // The model set still loads; the fault appears only when the embedding warm-up runs, after the
    // segmentation model has been warmed up.
    broken.failingRho = true;
    test::installTinyDiarizer(root(), broken);
    OfflineDiarizerManager manager;
    manager.prepareModels();
    EXPECT_TRUE(manager.hasModels());
    EXPECT_TRUE(logged(vd::sys::LogType::debug, "Segmentation model prewarmed in "));
    EXPECT_TRUE(logged(vd::sys::LogType::debug, "Embedding prewarm skipped: "));
}

}  // namespace
}  // namespace vd::speech
