/*
 * Drives Supertonic3Manager from download to finished samples against a fake model hub, with tiny
 * models whose output can be worked out by hand. A chunk lasts 0.1 s for each capital letter in
 * it, so durations and sample counts show how a text was split and joined. The model set is
 * written once for the suite, while each test has its own hub and an empty download folder. A
 * manager has to be initialised before it can synthesize, and can be initialised again after
 * cleanup or after a failed attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "speech/Supertonic3.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"
#include "tests/speech/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace st3 = vd::test::supertonic3;
using vd::test::failureOf;

const std::string kEmpty = "Supertonic3 received empty text after normalization.";

// Two sentences, 71 characters: two chunks, of 12 and 8 capitals (1.2 s and 0.8 s).
const std::string kTwoChunks = "ABCDEF is where GHIJKL once sat by the sea. and MNOP came to QRST home.";

// The default build on the loopback hub, with one voice.
class Supertonic3ManagerTest : public ::testing::Test {
protected:
    // Runs once before the first test, as the set is the same for all of them. The tests change
    // files in their own hub or download folder and leave this one alone, so their order does not
    // matter.
    static void SetUpTestSuite() {
        source_ = new vd::test::TempDir();
        st3::writeModelSet(source_->path());
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    // Runs for each test, so a file that one test replaces on the hub is not seen by the next. The
    // two voices speak at different speeds, 0.1 and 0.3 s a capital, which tells them apart by
    // duration.
    Supertonic3ManagerTest() {
        hub_.putFolder(st3::kRepo, "", source_->path());
        hub_.put("dadez_styles/M1.json", st3::styleJson(0.1f));
        hub_.put("dadez_styles/F3.json", st3::styleJson(0.3f));
    }

    Supertonic3Manager::Options options() const {
        Supertonic3Manager::Options o;
        o.directory = root_.path();
        return o;
    }

    static inline vd::test::TempDir* source_ = nullptr;
    vd::test::FakeModelHub hub_{st3::kRepo};
    // Declared after hub_, which it is built from; members are destroyed in reverse, so it also
    // goes before the hub does.
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
};

// Where the samples are zero, as (start, length) runs.
std::vector<std::pair<std::size_t, std::size_t>> zeroRuns(const std::vector<float>& samples) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) continue;
        // A zero that directly follows the last run lengthens it, otherwise a new run begins: {0,
        // 0, 5, 0} gives (0, 2) and (3, 1).
        if (!runs.empty() && runs.back().first + runs.back().second == i) ++runs.back().second;
        else runs.emplace_back(i, 1);
    }
    return runs;
}

TEST_F(Supertonic3ManagerTest, InitialisesOnceAndJoinsChunksWithSilence) {
    Supertonic3Manager manager(options());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failureOf([&] { manager.synthesize("Hello.", "en", st3::style()); }), st3::kNotInitialized);
    // Cleanup is allowed before any initialisation.
    manager.cleanup();

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(environment_.log().hasMessage("Supertonic-3 ready (compute units: all)"));
    // The second initialize must neither ask the hub again nor load the models again; the request
    // count and the log line check one each.
    const auto requests = hub_.requestCount();
    manager.initialize();
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_EQ(environment_.log().count("Loaded TextEncoder_v2.mlmodelc"), 1u);

    // The sums below hold only if the text makes two chunks, so this is settled first.
    ASSERT_EQ(Supertonic3TextChunker::chunk(kTwoChunks, 70).size(), 2u);
    const auto joined = manager.synthesize(kTwoChunks, "en", st3::style(), 1, 1.0f, 0.05f);
    // 1.2 s + 0.05 s + 0.8 s. At 44,100 Hz that is 52,920 + 2,205 + 35,280 = 90,405 samples.
    EXPECT_NEAR(joined.duration, 2.05f, 1e-5f);
    ASSERT_EQ(joined.samples.size(), 52920u + 2205u + 35280u);
    // The models' own samples are above zero here, so the one run of zeros is the pause, right
    // after the first chunk.
    EXPECT_EQ(zeroRuns(joined.samples), (std::vector<std::pair<std::size_t, std::size_t>>{{52920, 2205}}));
    // After one step the pattern is 1 * 1 * 2 / 2 + 0 + 0.75 = 1.75. The second chunk starts with
    // the same value, directly behind the pause.
    EXPECT_EQ(joined.samples.front(), st3::patternValue(1, 0, 0));
    EXPECT_EQ(joined.samples[52920 + 2205], st3::patternValue(1, 0, 0));

    const auto together = manager.synthesize(kTwoChunks, "en", st3::style(), 1, 1.0f, 0.0f);
    EXPECT_NEAR(together.duration, 2.0f, 1e-5f);
    EXPECT_EQ(together.samples.size(), 52920u + 35280u);
    EXPECT_TRUE(zeroRuns(together.samples).empty());

    // One chunk: the chunk itself.
    const auto single = manager.synthesize("ABCDEFGHIJ", "en", st3::style(), 2, 1.0f, 0.05f);
    // Ten capitals give 1 s exactly: the 0.05 s pause goes between chunks and is not added after a
    // lone one.
    EXPECT_FLOAT_EQ(single.duration, 1.0f);
    EXPECT_EQ(single.samples.size(), 44100u);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failureOf([&] { manager.synthesize("Hello.", "en", st3::style()); }), st3::kNotInitialized);
    manager.initialize();
    // Cleanup drops the loaded models but not the downloaded files, so the second start loads
    // again (the log count rises to 2) without a request.
    EXPECT_EQ(hub_.requestCount(), requests);
    EXPECT_EQ(environment_.log().count("Loaded TextEncoder_v2.mlmodelc"), 2u);
    EXPECT_EQ(manager.synthesize(kTwoChunks, "en", st3::style(), 1, 1.0f, 0.05f).samples.size(), 90405u);
}

TEST_F(Supertonic3ManagerTest, ChunkLimitFollowsTheExactLanguageCode) {
    const auto manager = Supertonic3Manager::downloadAndCreate(root_.path());
    ASSERT_TRUE(manager->isAvailable());
    // 13 words of four capitals, 65 characters: one chunk at 70, two at 57.
    std::string text;
    // 52 capitals make 5.2 s of speech. Each split adds one pause of 0.05 s, so 5.25 s below means
    // two chunks.
    for (int i = 0; i < 13; ++i) text += std::string(i ? " " : "") + "ABCD";
    const auto english = manager->synthesize(text, "en", st3::style(), 1, 1.0f, 0.05f);
    const auto japanese = manager->synthesize(text, "ja", st3::style(), 1, 1.0f, 0.05f);
    const auto korean = manager->synthesize(text, "ko", st3::style(), 1, 1.0f, 0.05f);
    EXPECT_NEAR(english.duration, 5.2f, 1e-4f);
    EXPECT_NEAR(japanese.duration, 5.25f, 1e-4f);
    EXPECT_NEAR(korean.duration, 5.25f, 1e-4f);
    EXPECT_TRUE(zeroRuns(english.samples).empty());
    // A single run of zeros is a single pause, hence exactly two chunks.
    EXPECT_EQ(zeroRuns(japanese.samples).size(), 1u);

    const std::string unsupported = "Supertonic3 unsupported language '";
    // Codes are matched exactly: "JA" is refused and not read as "ja".
    EXPECT_TRUE(failureOf([&] { manager->synthesize(text, "JA", st3::style()); }).starts_with(unsupported + "JA'"));
    EXPECT_EQ(failureOf([&] { manager->synthesize("Hello there.", "xx", st3::style()); }),
              "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, "
              "hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    // Chunking comes first: nothing to say is said before the language is tested.
    EXPECT_EQ(failureOf([&] { manager->synthesize(" \n\t \n", "xx", st3::style()); }), kEmpty);
    EXPECT_EQ(failureOf([&] { manager->synthesize("", "en", st3::style()); }), kEmpty);
}

TEST_F(Supertonic3ManagerTest, ASilenceOrStepCountWithoutAUsableValueIsRefused) {
    Supertonic3Manager manager(options());
    manager.initialize();
    // Besides the values that are not finite, 1e9 s is refused too: it would ask for 4.41e13
    // samples of silence.
    for (const float silence : {INFINITY, -INFINITY, NAN, 1e9f}) {
        const std::string failure =
            failureOf([&] { manager.synthesize(kTwoChunks, "en", st3::style(), 1, 1.0f, silence); });
        // The message is checked from both ends because the offending value is printed between
        // them.
        EXPECT_TRUE(failure.starts_with("Supertonic3 silence inference failed: silence duration ")) << failure;
        EXPECT_TRUE(failure.ends_with(" s gives no usable sample count at 44100 Hz")) << failure;
    }
    // A negative pause is no pause.
    EXPECT_EQ(manager.synthesize(kTwoChunks, "en", st3::style(), 1, 1.0f, -1.0f).samples.size(), 88200u);
    // Zero steps are permitted by the message; a negative count is an error and is not raised to
    // 0.
    EXPECT_EQ(failureOf([&] { manager.synthesize(kTwoChunks, "en", st3::style(), -2); }),
              "Supertonic3 vector_estimator inference failed: total steps must be 0 or more (got -2)");

    // The token is cancelled before the call, so synthesize has to notice it and throw instead of
    // returning samples.
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager.synthesize(kTwoChunks, "en", st3::style(), 1, 1.0f, 0.05f, cancel), vd::exec::CancelledError);
}

TEST_F(Supertonic3ManagerTest, SpeaksWithAStoredVoiceFetchedAlone) {
    Supertonic3Manager manager(options());
    manager.initialize();
    // The loader is static and needs just the folder, not the manager. The hub offers two voices,
    // so a count of one below shows that neither this call nor initialize fetched the other.
    const auto style = Supertonic3Manager::loadDadezStyle(Supertonic3Dadez::f3, root_.path());
    EXPECT_EQ(style.name, "F3");
    const auto fetched = hub_.fetchedFiles();
    EXPECT_EQ(
        std::count_if(fetched.begin(), fetched.end(), [](const auto& f) { return f.starts_with("dadez_styles"); }), 1);
    // 0.3 s a capital.
    EXPECT_NEAR(manager.synthesize("ABCDEFGHIJ", "en", style, 1, 1.0f).duration, 3.0f, 1e-5f);
}

TEST_F(Supertonic3ManagerTest, BadRepositoryFilesLeaveItUninitialisedOrAtTheDefaults) {
    // Replaces the good indexer before the manager first asks for it. The content is valid JSON
    // but an object, so the refusal comes from its type.
    hub_.put("unicode_indexer.json", R"({"a": 1})");
    Supertonic3Manager manager(options());
    EXPECT_EQ(failureOf([&] { manager.initialize(); }),
              "Supertonic3 unicode_indexer.json load failed: not a JSON array");
    EXPECT_FALSE(manager.isAvailable());

    // The hub still holds the bad indexer, so the next initialize succeeds because it uses the
    // file already in the folder. The same manager is used again, which shows that a failed start
    // does not block a later one.
    vd::test::writeFile(root_.path() / "supertonic-3" / "unicode_indexer.json", st3::indexerJson());
    // This one lacks most of its keys. Unlike a bad indexer it does not stop the start: the
    // problem is logged and the defaults are used.
    vd::test::writeFile(root_.path() / "supertonic-3" / "tts.json", R"({"ae": {"sample_rate": 44100}})");
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(environment_.log().containsPrefix("Failed to decode tts.json ("));
    // Ten capitals still give 1 s at 44,100 Hz, as the default configuration says.
    EXPECT_EQ(manager.synthesize("ABCDEFGHIJ", "en", st3::style(), 1, 1.0f).samples.size(), 44100u);

    // Cancelled before the download: nothing is kept.
    vd::test::TempDir other;
    // A fresh folder, so the files downloaded above cannot affect the cancelled start.
    Supertonic3Manager::Options o = options();
    o.directory = other.path();
    Supertonic3Manager cancelled(o);
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(cancelled.initialize(cancel), vd::exec::CancelledError);
    EXPECT_FALSE(cancelled.isAvailable());
}

}  // namespace
}  // namespace vd::speech
