/*
 * Drives LorvaneManager from download to samples against a loopback hub and tiny TorchScript
 * models. The suite writes the model folders once, and each test then serves them from its own hub
 * into its own root folder. Text passes through the lexicon or the G2P model to phonemes, while
 * IPA input enters after that step, so the two paths can be compared. Because the noise is seeded
 * and the tiny models echo their latent, whole sample vectors are compared for exact equality.
 * Calls depend on order: speech needs initialize() first, and cleanup() brings back the
 * uninitialized state.
 */
#include <gtest/gtest.h>

#include "platform/text/UnicodeText.hpp"
#include "speech/Lorvane.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/speech/TTS/Lorvane/LorvaneFixtures.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace lorvane = vd::test::lorvane;

const std::string kKokoroRepo = "CorvelInference/kokoro-82m-coreml";
const std::string kNotInitialized = "Lorvane backend is not initialized; call initialize() first.";

// The nano set, the G2P and a lexicon on the loopback hub, written once.
class LorvaneManagerTest : public ::testing::Test {
protected:
    // GoogleTest runs this once for each suite, so the derived fixture below writes its own copy.
    // The pointer is shared through the base class, which is why the teardown deletes it and sets
    // it to null before the next suite allocates again.
    static void SetUpTestSuite() {
        source_ = new vd::test::TempDir();
        lorvane::writeModelSet(source_->path() / "nano", 128);
        vd::test::TinyEnglishG2P g2p;
        for (char c = 'a'; c <= 'z'; ++c) g2p.graphemes.emplace_back(1, c);
        // "zork" is missing from the lexicon served below, so speaking it proves that the G2P
        // model was consulted.
        g2p.words = {{"zork", {"z", "\u02C8", "\u0254", "\u0279", "k"}}};
        g2p.write(source_->path() / "kokoro");
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // The default argument keeps the fixture default-constructible, as TEST_F requires; passing
    // false leaves the lexicon and G2P repository off the hub.
    explicit LorvaneManagerTest(bool frontEnd = true) {
        hub_.putFolder(lorvane::kRepo, "nano/", source_->path() / "nano");
        if (frontEnd) {
            hub_.putFolder(kKokoroRepo, "", source_->path() / "kokoro");
            hub_.put(kKokoroRepo, "us_lexicon_cache.json",
                     R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"]},
                         "caseSensitive": {}})");
        }
    }

    LorvaneManager::Options options() {
        LorvaneManager::Options o;
        o.variant = LorvaneVariant::nano;
        o.directory = root_.path();
        return o;
    }

    static inline vd::test::TempDir* source_ = nullptr;
    // environment_ is built from hub_, so hub_ has to be declared before it; members are
    // constructed in this order and destroyed in reverse.
    vd::test::FakeModelHub hub_{lorvane::kRepo};
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
};

TEST_F(LorvaneManagerTest, InitialisesOnceAndSpeaksTextAndIpa) {
    LorvaneManager manager(options());
    EXPECT_EQ(failureOf([&] { manager.synthesize("hello", 1); }), kNotInitialized);
    EXPECT_EQ(failureOf([&] { manager.synthesizeIpa("h\u0259", 1); }), kNotInitialized);
    // Cleaning up a manager that was never initialized must be harmless and must not prevent the
    // initialize() that follows.
    manager.cleanup();

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(root_ / "lorvane-v2-coreml" / "nano" / "encoder.mlmodelc" / "model.pt"));
    EXPECT_TRUE(environment_.log().hasMessage("Lorvane nano ready \u2014 lexicon 2 entries, compute all"));
    // An unchanged request count shows that a second initialize() does not go back to the hub.
    const auto requests = hub_.requestCount();
    manager.initialize();
    EXPECT_EQ(hub_.requestCount(), requests);

    const std::string ipa = "h\u0259l\u02C8o\u028A w\u02C8\u025C\u0279ld , z\u02C8\u0254\u0279k .";
    const auto spoken = manager.synthesize("Hello world, zork.", 5);
    EXPECT_EQ(manager.synthesizeIpa(ipa, 5), spoken);
    EXPECT_EQ(manager.synthesize("Hello world, zork.", 5), spoken);
    EXPECT_NE(manager.synthesize("Hello world, zork.", 6), spoken);
    EXPECT_EQ(failureOf([&] { manager.synthesize("qqq", 5); }),
              "Lorvane phonemization failed: StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
              "(input='qqq')");
    EXPECT_EQ(failureOf([&] { manager.synthesizeIpa(" \t ", 5); }),
              "Lorvane input processing failed: no speakable phonemes in input");
    // Unlike blank input, these characters pass the check for speakable input, but no known symbol
    // is left to synthesize, so the error is a different one.
    EXPECT_EQ(failureOf([&] { manager.synthesizeIpa("\u4F60\u597D", 5); }),
              "Lorvane input processing failed: synthesis produced no audio");

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failureOf([&] { manager.synthesizeIpa(ipa, 5); }), kNotInitialized);
    EXPECT_EQ(failureOf([&] { manager.synthesize("hello", 5); }), kNotInitialized);
    manager.initialize();
    EXPECT_EQ(manager.synthesizeIpa(ipa, 5), spoken);
}

TEST_F(LorvaneManagerTest, JoinsChunksWithPausesByTheirLastCharacter) {
    LorvaneManager manager(options());
    manager.initialize();
    std::string ipa;
    // Each word has 7 characters with its mark, so the text has 48 * 7 + 47 = 383, well over the
    // chunk limit of 240. Characters are counted, not bytes, because the IPA letters take several
    // bytes in UTF-8. The two endings make the last character of a chunk matter.
    for (int i = 0; i < 48; ++i)
        ipa += std::string(i ? " " : "") + (i % 3 == 2 ? "h\u0259l\u02C8o\u028A?" : "w\u02C8\u025C\u0279ld.");
    ASSERT_GE(vd::unicode::characters(ipa).size(), 300u);
    const auto chunks = PhonemeChunker::chunk(ipa, 240);
    ASSERT_GE(chunks.size(), 2u);
    // Chunk i alone, with seed + i, and the pause of chunk i - 1 before it.
    const std::uint64_t seed = ~std::uint64_t{0};
    std::vector<float> expected;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(vd::unicode::characters(chunks[i]).size(), 240u);
        // The pause goes before a chunk and depends on the chunk it follows, so nothing is added
        // ahead of the first or after the last.
        if (i > 0) expected.resize(expected.size() + LorvaneConstants::pauseSamples(chunks[i - 1]), 0.0f);
        const auto part = manager.synthesizeIpa(chunks[i], seed + i);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(manager.synthesizeIpa(ipa, seed), expected);
    // Seed 2^64 - 1 gives chunk 1 the seed 0, which the noise takes as its increment.
    EXPECT_EQ(manager.synthesizeIpa(chunks[1], 0), manager.synthesizeIpa(chunks[1], 0x9E3779B97F4A7C15ull));

    // A chunk with no known symbol speaks nothing, and its pause (1,920, not
    // the comma's 2,160) comes before the next.
    std::string skipped;
    // The lengths force three chunks: 29 * 8 = 232 characters of words, then 236 unknown ones that
    // cannot join them within 240, then 7 more, which would make 243.
    for (int i = 0; i < 29; ++i) skipped += "w\u02C8\u025C\u0279ld, ";
    for (int i = 0; i < 236; ++i) skipped += "\u4F60";
    skipped += " h\u0259l\u02C8o\u028A";
    const auto parts = PhonemeChunker::chunk(skipped, 240);
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_TRUE(parts[1].starts_with("\u4F60"));
    auto joined = manager.synthesizeIpa(parts[0], 1);
    joined.resize(joined.size() + 1920, 0.0f);
    // The silent chunk still uses up its index, so the third chunk speaks with seed 1 + 2 = 3 and
    // not 2.
    const auto last = manager.synthesizeIpa(parts[2], 3);
    joined.insert(joined.end(), last.begin(), last.end());
    EXPECT_EQ(manager.synthesizeIpa(skipped, 1), joined);

    // The token is cancelled before the call, so the test does not depend on timing.
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager.synthesizeIpa(ipa, 1, cancel), vd::exec::CancelledError);
}

class LorvaneManagerWithoutFrontEndTest : public LorvaneManagerTest {
protected:
    LorvaneManagerWithoutFrontEndTest() : LorvaneManagerTest(false) {}
};

TEST_F(LorvaneManagerWithoutFrontEndTest, StillSpeaksIpa) {
    LorvaneManager manager(options());
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    std::vector<std::string> warnings;
    for (const auto& message : environment_.log().messages())
        if (message.starts_with("English frontend load failed (")) warnings.push_back(message);
    // Exactly one warning is expected: the missing front end is reported, yet initialize()
    // succeeds and the manager stays available.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("); text is spoken without the lexicon: words the G2P model cannot read are "
                                    "spoken letter by letter as written; use synthesizeIpa() for their pronunciation. "
                                    "Detail: "),
              std::string::npos)
        << warnings.front();
    EXPECT_FALSE(manager.synthesizeIpa("h\u0259l\u02C8o\u028A", 1).empty());
    // A lone word that nothing can resolve ends in an error, whereas the sentence below is
    // accepted and its letters are taken as phonemes.
    const std::string text = failureOf([&] { manager.synthesize("hello", 1); });
    EXPECT_TRUE(text.starts_with("Lorvane phonemization failed: ")) << text;
    // As the warning says: a sentence is spoken, its words as their letters.
    EXPECT_EQ(manager.synthesize("hello, world.", 1), manager.synthesizeIpa("hello , world .", 1));

    // Models the hub does not have: the download error, and nothing kept.
    LorvaneManager::Options micro = options();
    // The hub holds files under "nano/" only, so the micro variant finds nothing to download even
    // though it shares the same root folder.
    micro.variant = LorvaneVariant::micro;
    LorvaneManager missing(micro);
    const std::string failure = failureOf([&] { missing.initialize(); });
    EXPECT_TRUE(failure.starts_with("Lorvane model download failed: ")) << failure;
    EXPECT_FALSE(missing.isAvailable());
}

}  // namespace
}  // namespace vd::speech
