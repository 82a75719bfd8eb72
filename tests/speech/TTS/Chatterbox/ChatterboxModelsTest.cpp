/*
 * Checks the multilingual model set and its manager against a fake hub: what is downloaded into an
 * empty, partial or damaged cache, which errors come out and what is logged. One folder holds the
 * repository for the whole suite, and each test fills its own hub from it, so a file removed or
 * replaced on the hub does not affect the next test. The first tests call the loader directly on a
 * temporary cache root, the later ones go through the manager, which loads on first use. Hub
 * records and log lines pile up within a test, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "speech/Chatterbox.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModelFiles.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::chatterbox;

// Paths relative to the repository root, used alike as names on the hub, below the source folder
// and below the cache folder.
const std::string kTokenizer = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const std::string kTables = "tables/tables.safetensors";
const std::string kDadez = "tables/dadez-default.safetensors";

// The small repository on the loopback hub, written once.
class ChatterboxModelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GoogleTest calls this once before the first test of the suite, while a new fixture
        // object is made for each test. The folder therefore hangs on a static pointer that
        // TearDownTestSuite has to delete.
        source_ = new vd::test::TempDir();
        fixture::writeRepository(source_->path(), fixture::smallGeometry());
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    ChatterboxModelsTest() { hub_.putFolder(fixture::kRepo, "", source_->path()); }

    // Reads the files from disk anew on each call and keeps no models between calls, so a second
    // call in a test sees the cache as the first one, or the test itself, left it.
    ChatterboxModels load(const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        return ChatterboxModels::load(root_.path(), {}, cancel, {}, g_);
    }
    fs::path repo() const { return root_.path() / "chatterbox-multilingual"; }
    // Keeps the order of fetching and any repeats, and drops the files of the model folders. Tests
    // remember the size before a step and look at the entries after it.
    std::vector<std::string> fetchedAux() const {
        std::vector<std::string> out;
        for (const auto& path : hub_.fetchedFiles())
            if (path.starts_with("tables/") || path.starts_with("tokenizer/")) out.push_back(path);
        return out;
    }

    static inline vd::test::TempDir* source_ = nullptr;
    ChatterboxGeometry g_ = fixture::smallGeometry();
    vd::test::FakeModelHub hub_{fixture::kRepo};
    // Built from hub_, so it has to be declared after it; members are constructed in this order
    // and destroyed in reverse.
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
};

TEST_F(ChatterboxModelsTest, DownloadsWhatIsMissingAndThenStaysOffTheNetwork) {
    const auto models = load();
    EXPECT_EQ(models.repoDir, repo());
    EXPECT_EQ(models.tables->textEmb.rows, g_.textVocabSize);
    EXPECT_EQ(models.dadez->condEmb.rows, 3);
    EXPECT_EQ(vd::test::readFile(repo() / kTokenizer), vd::test::readFile(source_->path() / kTokenizer));
    EXPECT_TRUE(
        environment_.log().containsPrefix("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    // Compared as a vector: the order tables, voice, tokenizer and a single fetch of each are part
    // of the expectation.
    EXPECT_EQ(fetchedAux(), (std::vector<std::string>{kTables, kDadez, kTokenizer}));

    // A complete cache: one log line and no request, whatever the hub does.
    const auto requests = hub_.requestCount();
    // With the tables gone from the hub, a load that asked for them again would fail, not just
    // raise the count.
    hub_.remove(fixture::kRepo, kTables);
    load();
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_EQ(environment_.log().count("Chatterbox assets found in cache at " + repo().string()), 1u);

    // Only the tokenizer missing: the repository is checked and that file alone fetched.
    fs::remove(repo() / kTokenizer);
    hub_.putFolder(fixture::kRepo, "", source_->path());
    // Three files were fetched so far, so the slice below starts at index 3 and holds what this
    // load alone added.
    const auto before = fetchedAux().size();
    load();
    const auto after = fetchedAux();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              (std::vector<std::string>{kTokenizer}));
}

TEST_F(ChatterboxModelsTest, RepairsDamagedTablesOnceUnlessOfflineOrCancelled) {
    load();
    const std::string whole = vd::test::readFile(repo() / kTables);
    // A safetensors file opens with an eight-byte header length, so five bytes cannot even hold
    // that. The file still exists, which means the damage only shows when it is read.
    vd::test::writeFile(repo() / kTables, whole.substr(0, 5));
    const auto fetched = fetchedAux().size();
    const auto models = load();
    EXPECT_EQ(models.tables->speechEmb.rows, g_.outputVocabSize);
    EXPECT_EQ(vd::test::readFile(repo() / kTables), whole);
    const auto after = fetchedAux();
    // The repair fetches all three auxiliary files again, not just the damaged one.
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(fetched), after.end()),
              (std::vector<std::string>{kTables, kDadez, kTokenizer}));
    EXPECT_EQ(environment_.log().withPrefix("Aux assets failed to load (").size(), 1u);

    // Offline: the reader's error, nothing deleted.
    vd::test::writeFile(repo() / kTables, whole.substr(0, 5));
    // The mode is set on the class and not on an instance, so it lasts until switched back.
    // failureOf hands the error back as text, which lets the reset below run.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(failureOf([&] { load(); }), "Chatterbox asset is malformed: tables.safetensors: truncated header");
    HFClient::setOfflineMode(false);
    EXPECT_EQ(vd::test::readFile(repo() / kTables), whole.substr(0, 5));
    EXPECT_TRUE(fs::exists(repo() / kTokenizer));
    EXPECT_EQ(environment_.log()
                  .withPrefix("Offline mode: aux assets failed to load and re-fetch blocked. Chatterbox asset is "
                              "malformed: tables.safetensors: truncated header")
                  .size(),
              1u);

    // A second failure is final: the hub serves a voice that does not fit.
    hub_.put(fixture::kRepo, kDadez, vd::test::readFile(source_->path() / kTables));
    // The cache still holds the five-byte tables, so the first read fails and the files are
    // fetched again. That brings whole tables, but also the tables' bytes under the voice's name:
    // a readable file without the voice's tensors. The message is about the missing tensor and no
    // longer the truncated header, which shows that the second read's error is the one reported.
    const std::string failure = failureOf([&] { load(); });
    EXPECT_EQ(failure, "Chatterbox asset is malformed: missing tensor 't3_cond_emb'");
}

TEST_F(ChatterboxModelsTest, AnAuxiliaryFileTheHubLacksFailsWithItsStatus) {
    hub_.remove(fixture::kRepo, kTokenizer);
    try {
        load();
        FAIL() << "loaded without a tokenizer";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "chatterbox " + kTokenizer);
        EXPECT_EQ(std::string(e.what()), "Unexpected response (status 404) while downloading chatterbox " + kTokenizer);
    }
    EXPECT_FALSE(fs::exists(repo() / kTokenizer));
    // The tables come before the tokenizer in the fetch order, so they have already arrived and
    // stay in the cache when the 404 ends the load.
    EXPECT_TRUE(fs::exists(repo() / kTables));
}

TEST_F(ChatterboxModelsTest, ManagerLoadsOnceForConcurrentCallersAndLogsEachSynthesis) {
    ChatterboxManager::Options options;
    // No directory is set, so the manager uses its default cache below the home of environment_
    // and not root_.
    options.geometry = g_;
    ChatterboxManager manager(options);
    EXPECT_FALSE(manager.isAvailable());
    // Two first calls at once: one load, both speak.
    std::vector<float> a, b;
    std::thread other([&] { a = manager.synthesize("a", {.seed = 3}).samples; });
    b = manager.synthesize("a", {.seed = 3}).samples;
    // The other thread writes a through a reference, so a may only be read after the join.
    other.join();
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(environment_.log().count("Chatterbox Multilingual models ready"), 1u);
    EXPECT_EQ(fetchedAux().size(), 3u);
    // The default cache below the home folder.
    EXPECT_TRUE(
        fs::exists(environment_.home() / ".cache" / "corvelaudio" / "Models" / "chatterbox-multilingual" / kTables));

    manager.initialize();
    EXPECT_EQ(environment_.log().count("Chatterbox Multilingual models ready"), 1u);
    const auto audio = manager.synthesize("a", {.language = "EN", .seed = 3});
    // Neither the spelling "EN" nor naming the language at all changes the samples of the earlier
    // calls, which left it unset.
    EXPECT_EQ(audio.samples, a);
    EXPECT_EQ(audio.sampleRate, 24000);
    const auto lines = environment_.log().withPrefix("Synthesized ");
    // Two calls from the threads and one after them. The assertion stops the test here, as back()
    // on an empty vector is undefined.
    ASSERT_EQ(lines.size(), 3u);
    const std::regex timing(
        R"(Synthesized (\d+\.\d\d)s \((\d+) tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines.back(), match, timing)) << lines.back();
    char seconds[32];
    // The logged length is samples over the rate: 12000 samples would print as "0.50".
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(a.size()) / 24000.0);
    EXPECT_EQ(match[1].str(), seconds);

    // A refused language still loads first, and keeps the models.
    EXPECT_EQ(failureOf([&] { manager.synthesize("a", {.language = "ja"}); }),
              ChatterboxError::unsupportedLanguage("ja").what());
    EXPECT_TRUE(manager.isAvailable());
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager.synthesize("a", {}, cancel), vd::exec::CancelledError);
}

TEST_F(ChatterboxModelsTest, AFailedLoadLeavesTheManagerEmptyForTheNextTry) {
    ChatterboxManager::Options options;
    // An explicit directory this time, which keeps the cache in root_.
    options.directory = root_.path();
    options.geometry = g_;
    ChatterboxManager manager(options);
    hub_.remove(fixture::kRepo, kDadez);
    EXPECT_EQ(failureOf([&] { manager.initialize(); }),
              "Unexpected response (status 404) while downloading chatterbox " + kDadez);
    EXPECT_FALSE(manager.isAvailable());
    hub_.putFolder(fixture::kRepo, "", source_->path());
    // No initialize in between: synthesize starts a new load by itself, so the earlier failure is
    // not remembered.
    EXPECT_FALSE(manager.synthesize("a").samples.empty());
    EXPECT_TRUE(manager.isAvailable());
}

}  // namespace
}  // namespace vd::speech
