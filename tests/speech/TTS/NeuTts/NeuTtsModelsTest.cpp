/*
 * Runs the loading of models and the manager on top of it against a loopback hub, checking what is
 * fetched, what comes from the cache and how failures surface. The fixture publishes the suite's
 * small repository on the hub and gives each test its own target folder, so a test starts with
 * nothing downloaded. Tests then remove or restore files on the hub or in the cache and compare
 * the hub's request records before and after a load. Manager tests take the same path through
 * initialize and synthesize.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "speech/NeuTts.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/TTS/NeuTts/NeuTtsModelFiles.hpp"
#include "speech/TTS/NeuTts/NeuTtsModels.hpp"
#include "tests/speech/TTS/NeuTts/NeuTtsFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::neutts;

std::vector<std::string> allReferences() {
    return {"samples/emily.json", "samples/paul.json", "samples/sophie.json", "samples/steven.json"};
}

// The small repository on the loopback hub.
class NeuTtsModelsTest : public fixture::WrittenRepository {
protected:
    // The suite's folder already exists here, because gtest sets up the suite before it constructs
    // a fixture. Tests call putFolder again to restore files they removed from the hub.
    NeuTtsModelsTest() { hub_.putFolder(fixture::kRepo, "", written()); }

    NeuTtsModels load(const NeuTtsModels::Loader& loader = {}) {
        return NeuTtsModels::load(root_.path(), {}, {}, loader);
    }
    fs::path repo() const { return root_.path() / "neutts-2e"; }
    std::vector<std::string> fetchedReferences() const {
        std::vector<std::string> out;
        for (const auto& path : hub_.fetchedFiles())
            if (path.starts_with("samples/")) out.push_back(path);
        return out;
    }
    // The list of fetched files only grows, so with the size noted before a load this returns just
    // what that load fetched. A count above the present size would be out of range.
    std::vector<std::string> since(std::size_t count) const {
        const auto all = fetchedReferences();
        return {all.begin() + static_cast<std::ptrdiff_t>(count), all.end()};
    }

    NeuTtsGeometry g_ = fixture::smallGeometry();
    // Declared before environment_, which is built from it; members are destroyed in reverse
    // order, so the environment goes first.
    vd::test::FakeModelHub hub_{fixture::kRepo};
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
};

TEST_F(NeuTtsModelsTest, DownloadsTheRepositoryAndEachReferenceThenStaysOffTheNetwork) {
    std::vector<std::pair<std::string, vd::ml::ComputeUnits>> loaded;
    // Records each call and passes it on to the real loader, so the models do load while their
    // order and compute units can be checked.
    const auto models = load([&](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
        loaded.emplace_back(folder.filename().string(), configuration.computeUnits);
        return vd::ml::loadModel(folder, configuration);
    });
    EXPECT_EQ(models.repoDir, repo());
    EXPECT_EQ(models.tokenizer->tokenId("<|speech_0|>"), fixture::ids::speech0);
    EXPECT_EQ(loaded, (std::vector<std::pair<std::string, vd::ml::ComputeUnits>>{
                          {fixture::kPrefill, vd::ml::ComputeUnits::all},
                          {fixture::kDecode, vd::ml::ComputeUnits::cpuAndGPU},
                          {fixture::kCodec, vd::ml::ComputeUnits::cpuAndNeuralEngine}}));
    EXPECT_TRUE(environment_.log().containsPrefix("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    // The references one by one, in speaker order, with the bytes the hub holds.
    EXPECT_EQ(fetchedReferences(), allReferences());
    for (const auto& file : allReferences())
        EXPECT_EQ(vd::test::readFile(repo() / file), vd::test::readFile(written() / file)) << file;
    EXPECT_EQ(vd::test::readFile(repo() / "tokenizer.json"), vd::test::readFile(written() / "tokenizer.json"));

    // A complete cache: one log line and no request, whatever the hub does.
    const auto requests = hub_.requestCount();
    // With this file gone from the hub, a load that asked for it again would fail; the unchanged
    // request count below shows that nothing was asked at all.
    hub_.remove(fixture::kRepo, "tokenizer.json");
    load();
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_EQ(environment_.log().count("NeuTTS-2E assets found in cache at " + repo().string()), 1u);
    // Offline, too.
    HFClient::setOfflineMode(true);
    EXPECT_NO_THROW(load());
    // The switch is static and so holds for the whole process; left on, it would reach the loads
    // that follow and other tests.
    HFClient::setOfflineMode(false);
    EXPECT_EQ(hub_.requestCount(), requests);

    // One reference gone: the repository is checked and that one alone fetched.
    hub_.putFolder(fixture::kRepo, "", written());
    // Removed from the cache only, while the hub is whole again, so the repair can succeed.
    fs::remove(repo() / "samples" / "sophie.json");
    const auto before = fetchedReferences().size();
    load();
    EXPECT_EQ(since(before), std::vector<std::string>{"samples/sophie.json"});
    EXPECT_EQ(vd::test::readFile(repo() / "samples" / "sophie.json"),
              vd::test::readFile(written() / "samples" / "sophie.json"));
    // The first download accounts for one listing of the tree and the repair for a further one;
    // the loads from the cache in between made no request.
    EXPECT_GT(hub_.treeRequests().size(), 1u);

    // Offline with a reference gone: no request, the hub's offline error.
    fs::remove(repo() / "samples" / "paul.json");
    // EXPECT_THROW records a failure without leaving the test, so the switch is set back even if
    // the load does not throw.
    HFClient::setOfflineMode(true);
    const auto offline = hub_.requestCount();
    EXPECT_THROW(load(), DownloadError);
    HFClient::setOfflineMode(false);
    EXPECT_EQ(hub_.requestCount(), offline);
    EXPECT_FALSE(fs::exists(repo() / "samples" / "paul.json"));
}

TEST_F(NeuTtsModelsTest, AReferenceTheHubLacksFailsWithItsStatusAndKeepsTheOnesBefore) {
    // sophie is third in speaker order: emily and paul are already stored when the 404 stops the
    // loop, and steven is not reached.
    hub_.remove(fixture::kRepo, "samples/sophie.json");
    try {
        load();
        FAIL() << "loaded without sophie's reference";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "neutts samples/sophie.json");
        EXPECT_EQ(std::string(e.what()),
                  "Unexpected response (status 404) while downloading neutts samples/sophie.json");
    }
    EXPECT_TRUE(fs::exists(repo() / "samples" / "emily.json"));
    EXPECT_TRUE(fs::exists(repo() / "samples" / "paul.json"));
    EXPECT_FALSE(fs::exists(repo() / "samples" / "sophie.json"));
    EXPECT_FALSE(fs::exists(repo() / "samples" / "steven.json"));
    // A later load completes the cache.
    hub_.putFolder(fixture::kRepo, "", written());
    // Counting from here leaves out what the failed load fetched, so the comparison shows only the
    // two files that were still absent.
    const auto before = fetchedReferences().size();
    load();
    EXPECT_EQ(since(before), (std::vector<std::string>{"samples/sophie.json", "samples/steven.json"}));

    // The same step on its own, for a folder that lacks them.
    vd::test::TempDir other;
    // The folder is empty, which shows that this step needs neither the models nor the tokenizer
    // beside it.
    NeuTtsModels::ensureSpeakerReferences(other.path());
    for (const auto& file : allReferences()) EXPECT_TRUE(fs::exists(other / file)) << file;
}

TEST_F(NeuTtsModelsTest, ABadTokenizerFailsTheLoadAsItIs) {
    // Fills the cache first. The tokenizer.json written next is valid JSON and present, so the
    // cache counts as complete and the load gets as far as the parser, which misses model.merges.
    load();
    vd::test::writeFile(repo() / "tokenizer.json", R"({"model": {"vocab": {}}})");
    EXPECT_EQ(failureOf([&] { load(); }), "Malformed tokenizer.json: missing model.merges");
    // Nothing is repaired: the file stays as it was.
    EXPECT_EQ(vd::test::readFile(repo() / "tokenizer.json"), R"({"model": {"vocab": {}}})");
}

TEST_F(NeuTtsModelsTest, ManagerLoadsOnceForConcurrentCallersAndLogsEachSynthesis) {
    // No directory is set, so the manager uses its default below the home folder, which the path
    // check further down relies on.
    NeuTtsManager::Options options;
    // Must be the geometry the models were written with, since their inputs and caches have
    // exactly these sizes.
    options.geometry = g_;
    NeuTtsManager manager(options);
    EXPECT_FALSE(manager.isAvailable());
    // Two first calls at once: one load, both speak.
    std::vector<float> a, b;
    // Each thread writes only its own vector, and both are read after the join. The shared seed is
    // what makes the two results comparable sample by sample.
    std::thread other([&] { a = manager.synthesize("we", {.seed = 3}).samples; });
    b = manager.synthesize("we", {.seed = 3}).samples;
    other.join();
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
    // The codec gives 480 samples a code, so the audio is a whole number of codes.
    EXPECT_EQ(a.size() % 480, 0u);
    EXPECT_EQ(environment_.log().count("NeuTTS-2E models ready"), 1u);
    // Four fetches and not eight: the second caller did not download the references again.
    EXPECT_EQ(fetchedReferences().size(), 4u);
    // The default cache below the home folder.
    EXPECT_TRUE(fs::exists(environment_.home() / ".cache" / "corvelaudio" / "Models" / "neutts-2e" / "samples" /
                           "steven.json"));

    // On a manager that has loaded already this adds no second "ready" line, so nothing is loaded
    // again.
    manager.initialize();
    EXPECT_EQ(environment_.log().count("NeuTTS-2E models ready"), 1u);
    const auto audio = manager.synthesize("we", {.seed = 3});
    EXPECT_EQ(audio.samples, a);
    EXPECT_EQ(audio.sampleRate, 24000);
    const auto lines = environment_.log().withPrefix("Synthesized ");
    // Two lines from the threads and one from the call just made; initialize writes none.
    ASSERT_EQ(lines.size(), 3u);
    const std::regex timing(
        R"(Synthesized (\d+\.\d\d)s \((\d+) codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines.back(), match, timing)) << lines.back();
    char seconds[32];
    // One code lasts 480 / 24000 = 0.02 s, so 40 codes would be logged as 0.80.
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(a.size()) / 24000.0);
    EXPECT_EQ(match[1].str(), seconds);
    // Only a lower bound: the logged number of codes may be higher than the number heard in the
    // audio.
    EXPECT_GE(std::stoul(match[2].str()), a.size() / 480);

    // A refused request keeps the models; the next one speaks.
    EXPECT_EQ(failureOf([&] { manager.synthesize("we", {.speaker = "narrator"}); }),
              "Unknown speaker 'narrator'. Available: emily, paul, sophie, steven");
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.synthesize("we", {.speaker = "paul", .emotion = "sad", .seed = 1}).sampleRate, 24000);
    EXPECT_EQ(environment_.log().count("NeuTTS-2E models ready"), 1u);
    vd::exec::CancelToken cancel;
    // The models are loaded by now, so the cancellation is met by the synthesis and not by a
    // download.
    cancel.cancel();
    EXPECT_THROW(manager.synthesize("we", {}, cancel), vd::exec::CancelledError);
}

TEST_F(NeuTtsModelsTest, AFailedLoadLeavesTheManagerEmptyForTheNextTry) {
    NeuTtsManager::Options options;
    options.directory = root_.path();
    options.geometry = g_;
    NeuTtsManager manager(options);
    // A cancelled caller's token stops the download before anything arrives.
    vd::exec::CancelToken cancelled;
    cancelled.cancel();
    // Holds whatever type is thrown, so that isCancellation can judge it. It stays null if
    // initialize returns normally, which the check below tests first.
    std::exception_ptr stopped;
    try {
        manager.initialize({}, cancelled);
    } catch (...) {
        stopped = std::current_exception();
    }
    EXPECT_TRUE(stopped && RetryPolicy::isCancellation(stopped));
    EXPECT_TRUE(fetchedReferences().empty());
    EXPECT_FALSE(manager.isAvailable());

    // steven comes last in speaker order, so the load fails with the other three references
    // already stored, and the manager must still not count as available.
    hub_.remove(fixture::kRepo, "samples/steven.json");
    EXPECT_EQ(failureOf([&] { manager.initialize(); }),
              "Unexpected response (status 404) while downloading neutts samples/steven.json");
    EXPECT_FALSE(manager.isAvailable());
    hub_.putFolder(fixture::kRepo, "", written());
    // No initialize is needed after the failure: synthesize starts the load again itself and finds
    // the restored file.
    EXPECT_FALSE(manager.synthesize("we", {.speaker = "steven"}).samples.empty());
    EXPECT_TRUE(manager.isAvailable());
}

}  // namespace
}  // namespace vd::speech
