/*
 * Runs the Nano manager end to end with small working models: first use loads the set from a fake
 * hub into the default cache, and later calls reuse it. The tests follow one manager through
 * concurrent first calls, refused, cancelled and repeated requests, then a second capacity on a
 * shared cache, then a chain of failed loads that ends in a good one. Equal seeds must give equal
 * samples, which is how the tests tell that a manager is unharmed. Log lines and hub requests are
 * counted across a whole test, so an added call shifts the later numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "speech/Chatterbox.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxNanoFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::chatterbox;
namespace Names = ModelNames::ChatterboxNano;
using Capacity = ChatterboxNanoOutputCapacity;

// The small Nano repository, real TorchScript models included, on the
// loopback hub; the managers load into the default cache below the home.
class ChatterboxNanoManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = new vd::test::TempDir();
        fixture::writeNanoRepository(source_->path(), fixture::smallNanoGeometry());
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // The members are complete before this body runs, so the hub can be filled here. Each test
    // gets a fresh hub with the whole repository.
    ChatterboxNanoManagerTest() { hub_.putFolder(fixture::kNanoRepo, "", source_->path()); }

    // Leaves the directory unset, which sends the managers to the default cache that repo() spells
    // out.
    ChatterboxNanoManager::Options options() const {
        ChatterboxNanoManager::Options o;
        o.geometry = fixture::smallNanoGeometry();
        return o;
    }
    fs::path repo() const { return environment_.home() / ".cache" / "corvelaudio" / "Models" / "chatterbox-nano"; }
    // The prefix stops before the capacity, so lines of both capacities are returned in the order
    // they were logged.
    std::vector<std::string> ready() const { return environment_.log().withPrefix("Chatterbox Nano models ready ("); }

    static inline vd::test::TempDir* source_ = nullptr;
    vd::test::FakeModelHub hub_{fixture::kNanoRepo};
    vd::test::HubEnvironment environment_{hub_};
};

TEST_F(ChatterboxNanoManagerTest, LoadsOnceOnFirstUseAndLogsEachSynthesis) {
    ChatterboxNanoManager manager(Capacity::standard, options());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.outputCapacity(), Capacity::standard);
    const ChatterboxNanoRequest request{.topK = 12, .seed = 3};
    // Two first calls at once: one load, both speak alike.
    std::vector<float> a, b;
    std::thread other([&] { a = manager.synthesize("the cat", request).samples; });
    b = manager.synthesize("the cat", request).samples;
    other.join();
    EXPECT_EQ(a, b);
    // By the bound of two frames of 480 per token further down, 960 samples are the most a single
    // token can give; more means that decoding went past the first one.
    ASSERT_GT(a.size(), 960u);
    EXPECT_EQ(ready(), (std::vector<std::string>{"Chatterbox Nano models ready (standard capacity)"}));
    EXPECT_TRUE(fs::exists(repo() / Names::tablesFile));
    EXPECT_TRUE(fs::exists(repo() / Names::decodeFile / "model.pt"));
    EXPECT_FALSE(fs::exists(repo() / Names::flowFileExtended));

    // Loaded: initialize neither logs nor reports progress.
    int progress = 0;
    // Taken after the load, so the comparison below covers both initialize and the repeated
    // synthesis.
    const auto requests = hub_.requestCount();
    manager.initialize([&](const DownloadProgress&) { ++progress; });
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(ready().size(), 1u);
    const auto audio = manager.synthesize("the cat", request);
    EXPECT_EQ(audio.samples, a);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(hub_.requestCount(), requests);
    // Another seed with the same text and topK must change the samples, or the equalities above
    // would prove little. This is also the fourth synthesis in the log.
    EXPECT_NE(manager.synthesize("the cat", {.topK = 12, .seed = 4}).samples, a);

    const auto lines = environment_.log().withPrefix("Synthesized ");
    ASSERT_EQ(lines.size(), 4u);
    const std::regex timing(
        R"(Synthesized (\d+\.\d\d)s \((\d+) tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)");
    std::smatch match;
    // Index 2 is the repeated call after the two threads, whose samples equal a. The last line
    // belongs to seed 4, whose length may differ from a's.
    ASSERT_TRUE(std::regex_match(lines[2], match, timing)) << lines[2];
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(a.size()) / 24000.0);
    EXPECT_EQ(match[1].str(), seconds);
    // The count includes the three silence tokens: the samples are at most
    // two frames of 480 per token.
    EXPECT_LE(a.size(), static_cast<std::size_t>(2 * std::stoi(match[2].str()) * 480));

    // A refused request changes nothing; a cancelled call ends between decode steps.
    EXPECT_TRUE(failureOf([&] {
                    manager.synthesize("the cat", {.topP = NAN});
                }).starts_with("Chatterbox synthesis failed: topP must be finite"));
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager.synthesize("the cat", request, cancel), vd::exec::CancelledError);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.synthesize("the cat", request).samples, a);
    // Four from before and the one just made: the refused and the cancelled call log no synthesis.
    EXPECT_EQ(environment_.log().withPrefix("Synthesized ").size(), 5u);
}

TEST_F(ChatterboxNanoManagerTest, TheExtendedCapacityLoadsItsOwnPair) {
    ChatterboxNanoManager standard(Capacity::standard, options());
    // Fills the shared cache with the standard set first, so the extended manager starts from a
    // cache that lacks its own flow and vocoder.
    standard.initialize();
    ChatterboxNanoManager extended(Capacity::extended, options());
    int progress = 0;
    extended.initialize([&](const DownloadProgress&) { ++progress; });
    // Progress is reported here because files are still missing, unlike a call on a manager that
    // is already loaded.
    EXPECT_GT(progress, 0);
    // Both managers write to one log, so the extended line is the last and not the only one.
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
    // The exception's type is left open: anything that RetryPolicy counts as a cancellation will
    // do. ADD_FAILURE records a failure without throwing or returning, so the rest of the test
    // would still run.
    try {
        manager.initialize({}, cancel);
        ADD_FAILURE() << "loaded with a cancelled token";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(fs::exists(repo() / Names::prefillFile));

    // Offline with an empty cache: no request at all.
    const auto requests = hub_.requestCount();
    HFClient::setOfflineMode(true);
    EXPECT_EQ(failureOf([&] { manager.synthesize("the cat"); }),
              "CorvelAudio offline mode: download(chatterbox-nano) blocked");
    HFClient::setOfflineMode(false);
    EXPECT_EQ(hub_.requestCount(), requests);

    // A file the hub lacks: its 404.
    hub_.remove(fixture::kNanoRepo, std::string(Names::addedTokensFile));
    EXPECT_EQ(
        failureOf([&] { manager.synthesize("the cat"); }),
        "Unexpected response (status 404) while downloading chatterbox-nano " + std::string(Names::addedTokensFile));
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(fs::exists(repo() / Names::addedTokensFile));
    // Three attempts have failed by now, and none of them may have announced ready models.
    EXPECT_TRUE(ready().empty());

    // Puts the removed file back. The same manager must then load on its next call, with no reset.
    hub_.putFolder(fixture::kNanoRepo, "", source_->path());
    EXPECT_FALSE(manager.synthesize("the cat").samples.empty());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(ready().size(), 1u);
}

}  // namespace
}  // namespace vd::speech
