/*
 * Tests the Nano model set in two layers. The first fixture writes tiny auxiliary files and marker
 * folders and passes in a loader that only records which folders are opened, so it can check
 * downloads, repair and errors without running a model. The second uses a repository with small
 * working models and drives the manager through loading, synthesis, cancellation and recovery.
 * Both serve their files from a fake hub made anew for each test, and both judge the result by the
 * cache folder, the hub's records and the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "speech/Chatterbox.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModelFiles.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxNanoFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::chatterbox;
namespace Names = ModelNames::ChatterboxNano;
using Capacity = ChatterboxNanoOutputCapacity;

using fixture::kNanoRepo;
// A path here, while the fixture namespace has a constant of the same name that holds the text of
// a merges file. Only kNanoRepo is brought in from there, so the two do not clash; a using
// directive for the whole namespace would make the plain name ambiguous.
const std::string kNanoMerges = "tokenizer/merges.txt";
const std::string kNanoTables = "tables/tables.safetensors";

// The Nano repository at the small geometry on the loopback hub; the model
// folders hold a marker the test's loader reads.
class ChatterboxNanoModelsTest : public ::testing::Test {
protected:
    // Writes a complete repository into source_ and hands it to the hub last, once every file is
    // in place.
    ChatterboxNanoModelsTest() {
        // Each model folder gets one file containing the folder's own name. That is enough, as the
        // loader passed in by load() never parses it.
        for (const auto name : {Names::prefillFile, Names::decodeFile, Names::flowFile, Names::vocoderFile,
                                Names::flowFileExtended, Names::vocoderFileExtended})
            vd::test::writeFile(source_ / std::string(name) / "model.pt", std::string(name));
        vd::test::SafetensorsWriter tables;
        // A table of r rows is 16 values wide, matching the shapes given below: 3 rows would take
        // 48 floats.
        const auto rows = [](std::int64_t r) { return std::vector<float>(static_cast<std::size_t>(r * 16), 0.5f); };
        tables.addFloats("text_emb", {g_.textVocabSize, 16}, rows(g_.textVocabSize))
            .addFloats("speech_emb", {g_.outputVocabSize, 16}, rows(g_.outputVocabSize));
        tables.write(source_ / kNanoTables);
        fixture::writeDadez(source_ / "tables" / "dadez-default.safetensors", g_, 3, 4, 2);
        // Together with the single merge rule and the added token below, this vocabulary is just
        // large enough to show merging and added tokens in one short text.
        vd::test::writeFile(source_ / "tokenizer" / "vocab.json", R"({"a": 1, "b": 2, "ab": 3})");
        vd::test::writeFile(source_ / kNanoMerges, "#version: 0.2\na b\n");
        vd::test::writeFile(source_ / "tokenizer" / "added_tokens.json", R"({"<x>": 5})");
        hub_.putFolder(kNanoRepo, "", source_.path());
    }

    ChatterboxNanoModels load(Capacity capacity = Capacity::standard) {
        const auto loader = [this](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            // Runs for each model opened, so one model asked for with other compute units fails
            // the test.
            EXPECT_EQ(configuration.computeUnits, vd::ml::ComputeUnits::cpuAndGPU);
            opened_.push_back(folder.filename().string());
            return std::make_shared<fixture::FunctionModel>(
                [](const auto&) { return vd::ml::DictionaryFeatureProvider(); });
        };
        return ChatterboxNanoModels::load(root_.path(), capacity, {}, {}, loader, g_);
    }
    fs::path repo() const { return root_.path() / "chatterbox-nano"; }

    // The tables and the voice are written from this same geometry that load() passes on, which
    // keeps files and expected sizes in step.
    ChatterboxGeometry g_ = fixture::smallGeometry();
    vd::test::TempDir source_;
    // Filled from source_ in the constructor and referred to by environment_, so the order of
    // these declarations matters.
    vd::test::FakeModelHub hub_{kNanoRepo};
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
    // Grows over all loads of a test; clear it before looking at one load by index.
    std::vector<std::string> opened_;
};

TEST_F(ChatterboxNanoModelsTest, LoadsEachCapacityDownloadingOnlyWhatIsMissing) {
    const auto standard = load();
    EXPECT_EQ(standard.capacity, Capacity::standard);
    EXPECT_EQ(standard.repoDir, repo());
    // The order is prefill, decode, flow, vocoder, and the index checks further down rely on it.
    EXPECT_EQ(opened_, (std::vector<std::string>{std::string(Names::prefillFile), std::string(Names::decodeFile),
                                                 std::string(Names::flowFile), std::string(Names::vocoderFile)}));
    // The added token "<x>" is taken whole as 5, and the merge rule joins "a" and "b" into "ab",
    // which is 3. Without the merge the result would be 1, 2, 5.
    EXPECT_EQ(standard.tokenizer->encode("ab<x>"), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(standard.tables->speechEmb.rows, g_.outputVocabSize);
    EXPECT_FALSE(fs::exists(repo() / Names::flowFileExtended));
    EXPECT_TRUE(environment_.log().containsPrefix("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));

    // A complete cache: no request at all.
    const auto requests = hub_.requestCount();
    load();
    EXPECT_EQ(hub_.requestCount(), requests);
    // Only the second load found everything in place; the first one logged the download instead.
    EXPECT_EQ(environment_.log().count("Chatterbox Nano assets found in cache at " + repo().string()), 1u);

    // The extended capacity on a standard cache fetches its own pair.
    opened_.clear();
    const auto extended = load(Capacity::extended);
    EXPECT_EQ(extended.capacity, Capacity::extended);
    EXPECT_EQ(opened_[2], std::string(Names::flowFileExtended));
    EXPECT_EQ(opened_[3], std::string(Names::vocoderFileExtended));
    EXPECT_TRUE(fs::exists(repo() / Names::vocoderFileExtended / "model.pt"));
    // Asking without a variant gives the standard set.
    EXPECT_EQ(chatterboxNanoModelFamily().required(), Names::requiredModels());
    // The names are spelled out and not built from the constants, so a change to a constant shows
    // up here.
    EXPECT_EQ(
        chatterboxNanoModelFamily().required("extended"),
        (ModelFamily::NameSet{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                              "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
}

TEST_F(ChatterboxNanoModelsTest, RepairsOnceUnlessOfflineAndReportsA404) {
    load();
    const std::string whole = vd::test::readFile(repo() / kNanoTables);
    // Seven bytes are one short of the eight-byte length that opens a safetensors file, so the
    // reader fails before any tensor is looked up.
    vd::test::writeFile(repo() / kNanoTables, whole.substr(0, 7));
    HFClient::setOfflineMode(true);
    EXPECT_EQ(failureOf([&] { load(); }), "Chatterbox asset is malformed: tables.safetensors: truncated header");
    HFClient::setOfflineMode(false);
    // Still the damaged bytes: the offline attempt neither removed nor replaced the file, so the
    // online load below meets the same damage.
    EXPECT_EQ(vd::test::readFile(repo() / kNanoTables), whole.substr(0, 7));
    EXPECT_EQ(environment_.log().withPrefix("Offline mode: aux assets failed to load and re-fetch blocked. ").size(),
              1u);

    // This record includes model files too. The slice after it must equal the auxiliary list
    // exactly, which also shows that the repair fetched no model again.
    const auto before = hub_.fetchedFiles().size();
    load();
    const auto fetched = hub_.fetchedFiles();
    EXPECT_EQ(std::vector<std::string>(fetched.begin() + static_cast<std::ptrdiff_t>(before), fetched.end()),
              std::vector<std::string>(Names::auxFiles.begin(), Names::auxFiles.end()));
    EXPECT_EQ(vd::test::readFile(repo() / kNanoTables), whole);
    EXPECT_EQ(environment_.log().withPrefix("Aux assets failed to load (").size(), 1u);

    // A voice the tables do not fit fails after the one repair.
    vd::test::writeFile(repo() / "tables" / "dadez-default.safetensors", "");
    hub_.put(kNanoRepo, "tables/dadez-default.safetensors", vd::test::readFile(source_ / kNanoTables));
    EXPECT_EQ(failureOf([&] { load(); }), "Chatterbox asset is malformed: missing tensor 't3_cond_emb'");

    // A 404 for a tokenizer file, nothing written.
    fs::remove_all(repo());
    hub_.remove(kNanoRepo, kNanoMerges);
    try {
        load();
        // FAIL returns from the test at once, so the check after the try block is skipped when the
        // load wrongly succeeds.
        FAIL() << "loaded without merges";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "chatterbox-nano " + kNanoMerges);
    }
    EXPECT_FALSE(fs::exists(repo() / kNanoMerges));
}

// The small Nano repository, real TorchScript models included, on the
// loopback hub; the managers load into the default cache below the home.
class ChatterboxNanoManagerTest : public ::testing::Test {
protected:
    // Written once for the suite, as the tests only read this folder; what they remove or restore
    // is on their own hub.
    static void SetUpTestSuite() {
        source_ = new vd::test::TempDir();
        fixture::writeNanoRepository(source_->path(), fixture::smallNanoGeometry());
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    ChatterboxNanoManagerTest() { hub_.putFolder(kNanoRepo, "", source_->path()); }

    // Only the geometry differs from the defaults. It has to match the one the repository was
    // written with.
    ChatterboxNanoManager::Options options() const {
        ChatterboxNanoManager::Options o;
        o.geometry = fixture::smallNanoGeometry();
        return o;
    }
    // Spells out the default cache path by hand, so the tests also pin down where the manager puts
    // its files.
    fs::path repo() const { return environment_.home() / ".cache" / "corvelaudio" / "Models" / "chatterbox-nano"; }
    std::vector<std::string> ready() const { return environment_.log().withPrefix("Chatterbox Nano models ready ("); }

    static inline vd::test::TempDir* source_ = nullptr;
    vd::test::FakeModelHub hub_{kNanoRepo};
    vd::test::HubEnvironment environment_{hub_};
};

TEST_F(ChatterboxNanoManagerTest, LoadsOnceOnFirstUseAndLogsEachSynthesis) {
    ChatterboxNanoManager manager(Capacity::standard, options());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.outputCapacity(), Capacity::standard);
    const ChatterboxNanoRequest request{.topK = 12, .seed = 3};
    // Two first calls at once: one load, both speak alike.
    std::vector<float> a, b;
    // Both calls use the same text and seed, so whichever thread gets to load first, the samples
    // must agree. The join below has to come before a is read.
    std::thread other([&] { a = manager.synthesize("the cat", request).samples; });
    b = manager.synthesize("the cat", request).samples;
    other.join();
    EXPECT_EQ(a, b);
    ASSERT_GT(a.size(), 960u);
    EXPECT_EQ(ready(), (std::vector<std::string>{"Chatterbox Nano models ready (standard capacity)"}));
    EXPECT_TRUE(fs::exists(repo() / Names::tablesFile));
    EXPECT_TRUE(fs::exists(repo() / Names::decodeFile / "model.pt"));
    // The standard capacity must not fetch the extended flow, although the hub offers it.
    EXPECT_FALSE(fs::exists(repo() / Names::flowFileExtended));

    // Loaded: initialize neither logs nor reports progress.
    int progress = 0;
    const auto requests = hub_.requestCount();
    // The callback counts into a local by reference, so a single report would show in the next
    // check.
    manager.initialize([&](const DownloadProgress&) { ++progress; });
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(ready().size(), 1u);
    const auto audio = manager.synthesize("the cat", request);
    EXPECT_EQ(audio.samples, a);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_NE(manager.synthesize("the cat", {.topK = 12, .seed = 4}).samples, a);

    const auto lines = environment_.log().withPrefix("Synthesized ");
    // Two threaded calls, the repeat and the one with seed 4. Lines are indexed below, hence an
    // assertion that ends the test.
    ASSERT_EQ(lines.size(), 4u);
    const std::regex timing(
        R"(Synthesized (\d+\.\d\d)s \((\d+) tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[2], match, timing)) << lines[2];
    char seconds[32];
    // Rebuilds the logged text from the sample count with two decimals: 36000 samples at 24000 a
    // second would read "1.50".
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(a.size()) / 24000.0);
    EXPECT_EQ(match[1].str(), seconds);
    // The count includes the three silence tokens: the samples are at most
    // two frames of 480 per token.
    EXPECT_LE(a.size(), static_cast<std::size_t>(2 * std::stoi(match[2].str()) * 480));

    // A refused request changes nothing; a cancelled call ends between decode steps.
    EXPECT_TRUE(failureOf([&] {
                    // NaN compares false with everything, so a plain range check written as two
                    // comparisons could let it through; the message shows that finiteness is
                    // tested by itself.
                    manager.synthesize("the cat", {.topP = NAN});
                }).starts_with("Chatterbox synthesis failed: topP must be finite"));
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager.synthesize("the cat", request, cancel), vd::exec::CancelledError);
    EXPECT_TRUE(manager.isAvailable());
    // The same samples as at the start show that neither the refused nor the cancelled call left
    // anything behind in the loaded models.
    EXPECT_EQ(manager.synthesize("the cat", request).samples, a);
    EXPECT_EQ(environment_.log().withPrefix("Synthesized ").size(), 5u);
}

TEST_F(ChatterboxNanoManagerTest, TheExtendedCapacityLoadsItsOwnPair) {
    ChatterboxNanoManager standard(Capacity::standard, options());
    // Loads the standard set into the cache that both managers share, leaving the extended one
    // only its own pair to fetch.
    standard.initialize();
    ChatterboxNanoManager extended(Capacity::extended, options());
    int progress = 0;
    extended.initialize([&](const DownloadProgress&) { ++progress; });
    // More than zero and not an exact number: how often progress is reported is left open.
    EXPECT_GT(progress, 0);
    EXPECT_EQ(ready().back(), "Chatterbox Nano models ready (extended capacity)");
    EXPECT_TRUE(fs::exists(repo() / Names::flowFileExtended / "model.pt"));
    EXPECT_TRUE(fs::exists(repo() / Names::vocoderFileExtended / "model.pt"));
    const auto audio = extended.synthesize("the cat", {.seed = 8});
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_FALSE(audio.samples.empty());
}

TEST_F(ChatterboxNanoManagerTest, AFailedOrCancelledLoadLeavesTheManagerEmptyForTheNextTry) {
    ChatterboxNanoManager manager(Capacity::standard, options());
    // The caller's token reaches the download: nothing is fetched.
    vd::exec::CancelToken cancel;
    cancel.cancel();
    try {
        // The first argument is the progress callback, left empty here.
        manager.initialize({}, cancel);
        ADD_FAILURE() << "loaded with a cancelled token";
    } catch (...) {
        // Accepts whatever form the cancellation takes on its way out of the download, as long as
        // RetryPolicy recognises it.
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(fs::exists(repo() / Names::prefillFile));

    // Offline with an empty cache: no request at all.
    const auto requests = hub_.requestCount();
    HFClient::setOfflineMode(true);
    EXPECT_EQ(failureOf([&] { manager.synthesize("the cat"); }),
              "CorvelAudio offline mode: download(chatterbox-nano) blocked");
    // Has to be switched back before the next step, which needs the hub to answer with a 404.
    HFClient::setOfflineMode(false);
    EXPECT_EQ(hub_.requestCount(), requests);

    // A file the hub lacks: its 404.
    hub_.remove(kNanoRepo, std::string(Names::addedTokensFile));
    EXPECT_EQ(
        failureOf([&] { manager.synthesize("the cat"); }),
        "Unexpected response (status 404) while downloading chatterbox-nano " + std::string(Names::addedTokensFile));
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(fs::exists(repo() / Names::addedTokensFile));
    EXPECT_TRUE(ready().empty());

    hub_.putFolder(kNanoRepo, "", source_->path());
    EXPECT_FALSE(manager.synthesize("the cat").samples.empty());
    EXPECT_TRUE(manager.isAvailable());
    // One ready line after four attempts: three failed ones and the synthesis that loaded at last.
    EXPECT_EQ(ready().size(), 1u);
}

}  // namespace
}  // namespace vd::speech
