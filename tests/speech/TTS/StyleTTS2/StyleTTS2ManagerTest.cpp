/*
 * Drives the speech manager end to end against a loopback hub that serves tiny models, a lexicon
 * and a small G2P. The model files are written once per suite, while each test builds its own hub,
 * log capture, root folder and spoken clip. The central checks compare routes to the same samples:
 * text, IPA, token ids and a ready mel must agree exactly when the clip, the run settings and the
 * seed agree. Speaking needs initialize first and fails again after cleanup, but referenceMel
 * works without it. The last suite serves a lexicon that does not parse and expects the G2P to
 * carry on alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/text/UnicodeText.hpp"
#include "speech/StyleTts2.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/speech/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::styletts2;
using Ids = std::vector<std::int32_t>;

// Single-character pieces, as the lexicon cache keeps only symbols of the
// table ("O" is Misaki's shorthand for oʊ).
const char* const kLexicon = R"({
  "lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"]},
  "caseSensitive": {"A": ["ˈ", "A"], "I": ["ˈ", "I"]}
})";

// The tiny stages, buckets and G2P on the loopback hub, written once.
class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    // gtest runs this once per suite. The derived suite inherits it, so the set is written again
    // there after the first suite's teardown has deleted its own.
    static void SetUpTestSuite() {
        source_ = new vd::test::TempDir();
        vd::test::styletts2::writeModelSet(source_->path() / "styletts2");
        vd::test::TinyEnglishG2P g2p;
        for (char c = 'a'; c <= 'z'; ++c) g2p.graphemes.emplace_back(1, c);
        // "zork" is absent from kLexicon, so reading it shows that the G2P was asked. "hello" and
        // "world" are the reverse: the lexicon has them and this G2P is not given them.
        g2p.words = {{"zork", {"z", "\u02C8", "\u0254", "\u0279", "k"}}};
        g2p.write(source_->path() / "kokoro");
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // The lexicon text is a parameter so that a derived fixture can serve something else under the
    // same file name. The clip is written last, into root_, which exists by then because members
    // are initialized before the constructor body runs.
    explicit StyleTTS2ManagerTest(const std::string& lexicon = kLexicon) {
        hub_.putFolder(fixture::kRepo, fixture::kRepoPrefix, source_->path() / "styletts2");
        hub_.putFolder(fixture::kKokoroRepo, "", source_->path() / "kokoro");
        hub_.put(fixture::kKokoroRepo, "us_lexicon_cache.json", lexicon);
        clip_ = vd::test::espeakWrite("hello world", root_ / "voice.wav");
    }

    // Every manager built in one test gets the same directory, so a second one works over the
    // files the first has fetched.
    StyleTTS2Manager::Options options() {
        StyleTTS2Manager::Options o;
        o.directory = root_.path();
        return o;
    }

    static inline vd::test::TempDir* source_ = nullptr;
    vd::test::FakeModelHub hub_{fixture::kRepo};
    // Must stay declared after hub_: it is constructed from the hub and, in reverse order,
    // destroyed before it.
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir root_;
    fs::path clip_;
};

TEST_F(StyleTTS2ManagerTest, InitialisesFromTheHubOnceAndSpeaksTextIpaAndIds) {
    StyleTTS2Manager manager(options());
    const std::string notInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";
    EXPECT_EQ(failureOf([&] { manager.synthesize("hello", clip_); }), notInitialized);
    EXPECT_EQ(failureOf([&] { manager.synthesizeIpa("h\u0259", clip_); }), notInitialized);
    EXPECT_EQ(failureOf([&] { manager.synthesizeTokenIds({1}, clip_); }), notInitialized);
    // The mel is well formed, 80 values for 1 frame, so the refusal can only come from the missing
    // initialize.
    EXPECT_EQ(failureOf([&] {
                  manager.synthesizeTokenIds({1}, StyleTTS2ReferenceMel{std::vector<float>(80), 1});
              }),
              notInitialized);
    // Cleaning up a manager that never started is allowed and leaves it unavailable.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(root_ / "styletts2" / "decoder_upsample_fp16.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(root_ / "kokoro" / "us_lexicon_cache.json"));
    // The counts mirror kLexicon: "hello" and "world" are the lower entries, "A" and "I" the
    // case-sensitive ones. Change the two together.
    EXPECT_TRUE(
        environment_.log().hasMessage("Loaded Misaki lexicon cache: 2 lower entries, 2 case-sensitive entries"));
    EXPECT_TRUE(environment_.log().hasMessage("StyleTTS2 ready (compute units: all)"));
    // The count is taken after the first initialize; the second must leave it unchanged, so it may
    // not even ask the hub whether files are current.
    const auto requests = hub_.requestCount();
    manager.initialize();
    EXPECT_EQ(hub_.requestCount(), requests);

    // Lexicon words and a G2P word, punctuation as its own item.
    const std::string ipa = "h\u0259l\u02C8o\u028A w\u02C8\u025C\u0279ld , z\u02C8\u0254\u0279k .";
    // The lexicon pieces h, ə, l, ˈ, O join to "həlˈoʊ", with O written out, and the comma and
    // full stop become items set off by spaces. That gives the IPA above. The seed is passed
    // explicitly because the comparisons below are exact.
    const auto spoken = manager.synthesize("Hello world, zork.", clip_, 0.3f, 0.7f, 9);
    const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(manager.synthesizeIpa(ipa, clip_, 0.3f, 0.7f, 9), spoken);
    EXPECT_EQ(manager.synthesizeTokenIds(ids, clip_, 0.3f, 0.7f, 9), spoken);
    // One mel serves many calls.
    const auto mel = manager.referenceMel(clip_);
    EXPECT_EQ(mel.values.size(), 80u * static_cast<std::size_t>(mel.frames));
    EXPECT_EQ(manager.synthesizeTokenIds(ids, mel, 0.3f, 0.7f, 9), spoken);
    // The first sample is the pad's frame: 2 x 0 + the blended first style value.
    EXPECT_NE(manager.synthesizeTokenIds(ids, mel, 0.3f, 0.7f, 10), spoken);

    // A text nothing can read fails; nothing else changes.
    EXPECT_EQ(failureOf([&] { manager.synthesize("qqq", clip_); }),
              "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='qqq')");
    EXPECT_EQ(failureOf([&] { manager.synthesizeTokenIds({}, mel); }),
              "StyleTTS2 tokens tensor shape mismatch: expected at least 1 id, got 0 ids");
    EXPECT_EQ(manager.synthesize("Hello world, zork.", clip_, 0.3f, 0.7f, 9), spoken);

    // The mel was computed before this cleanup and is used again after the restart: it belongs to
    // the caller and does not depend on the loaded models.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failureOf([&] { manager.synthesizeTokenIds(ids, mel); }), notInitialized);
    manager.initialize();
    EXPECT_EQ(manager.synthesizeTokenIds(ids, mel, 0.3f, 0.7f, 9), spoken);
}

TEST_F(StyleTTS2ManagerTest, CutsLongTextsIntoChunksJoinedEndToEnd) {
    StyleTTS2Manager manager(options());
    manager.initialize();
    std::string text;
    for (int i = 0; i < 40; ++i) text += "hello world, ";
    // The phonemes expected for the whole text. One repeat has 6 + 1 + 6 + 1 + 1 = 15 characters,
    // and 39 joining spaces bring 40 repeats to 639. At 255 a chunk that needs at least three
    // chunks.
    const std::string ipa = [&] {
        std::string out;
        for (int i = 0; i < 40; ++i) out += std::string(i ? " " : "") + "h\u0259l\u02C8o\u028A w\u02C8\u025C\u0279ld ,";
        return out;
    }();
    ASSERT_GT(vd::unicode::characters(ipa).size(), 600u);
    // The limit is 255 and not 256 because the pad id takes one place in the largest bucket.
    const auto chunks = PhonemeChunker::chunk(ipa, 255);
    ASSERT_GE(chunks.size(), 3u);
    std::vector<float> joined;
    // Each chunk is spoken with seed 4 again, so the equality below holds only if the manager
    // starts every chunk from the same seed and adds no gap or crossfade at the joins.
    for (const auto& chunk : chunks) {
        EXPECT_LE(vd::unicode::characters(chunk).size(), 255u);
        const auto part = manager.synthesizeIpa(chunk, clip_, 0.3f, 0.7f, 4);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    const auto spoken = manager.synthesize(text, clip_, 0.3f, 0.7f, 4);
    EXPECT_EQ(spoken, joined);
    EXPECT_EQ(manager.synthesize(text, clip_, 0.3f, 0.7f, 4), spoken);

    // The IPA call never chunks: 255 symbols and the pad fill the largest
    // bucket, one more does not fit.
    EXPECT_FALSE(manager.synthesizeIpa(std::string(255, 'a'), clip_).empty());
    EXPECT_EQ(failureOf([&] { manager.synthesizeIpa(std::string(256, 'a'), clip_); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // A text that phonemises to nothing runs once on the pad alone.
    EXPECT_EQ(manager.synthesize(" \n ", clip_, 0.3f, 0.7f, 4), manager.synthesizeTokenIds({0}, clip_, 0.3f, 0.7f, 4));

    vd::exec::CancelToken cancel;
    // The token is cancelled before the call starts, so the long text must end in CancelledError
    // and not in samples.
    cancel.cancel();
    EXPECT_THROW(manager.synthesize(text, clip_, 0.3f, 0.7f, 4, cancel), vd::exec::CancelledError);
}

TEST_F(StyleTTS2ManagerTest, ReadsClipsOfAnyFormatAndRefusesBadOnes) {
    StyleTTS2Manager manager(options());
    manager.initialize();
    const std::string prefix = "StyleTTS2 reference audio could not be loaded: ";
    const std::string missing = failureOf([&] { manager.synthesizeIpa("a", root_ / "missing.wav"); });
    EXPECT_TRUE(missing.starts_with(prefix)) << missing;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // clip is read.
    std::ofstream(root_ / "junk.wav") << "RIFF not really";
    const std::string junk = failureOf([&] { manager.referenceMel(root_ / "junk.wav"); });
    EXPECT_TRUE(junk.starts_with(prefix)) << junk;

    // One second at 48 kHz in stereo FLAC: 24,000 samples at 24 kHz, 81 frames.
    std::vector<float> tone(48000);
    // A quiet sine at 48 kHz. The 81 frames expected below fit one frame per 300 samples at 24 kHz
    // plus one: 24,000 / 300 + 1. By the same count an empty clip has one frame.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(i * 0.05f);
    const auto flac = vd::test::soxWrite(tone, root_ / "tone.flac", "channels 2", 48000);
    EXPECT_EQ(manager.referenceMel(flac).frames, 81);
    // An empty clip is one frame of silence.
    const auto silent = vd::test::soxWrite({}, root_ / "empty.wav", {}, 24000);
    const auto mel = manager.referenceMel(silent);
    ASSERT_EQ(mel.frames, 1);
    // Silence sits on the floor of the log scale: log(1e-5) is about -11.513, and (-11.513 + 4) /
    // 4 gives about -1.878 in all 80 values.
    for (const float v : mel.values) EXPECT_NEAR(v, (std::log(1e-5f) + 4) / 4, 1e-5);
    EXPECT_FALSE(manager.synthesizeTokenIds({0, 43}, silent).empty());
    // A ready mel of the wrong size is refused, never read past.
    EXPECT_EQ(failureOf([&] {
                  manager.synthesizeTokenIds({43}, StyleTTS2ReferenceMel{std::vector<float>(81), 1});
              }),
              "StyleTTS2 reference_mel tensor shape mismatch: expected 80 x 1 values (at least one frame), got 81 "
              "values");
    // referenceMel needs no models.
    StyleTTS2Manager idle(options());
    // idle is never initialized, yet must compute the same values as the running manager.
    EXPECT_EQ(idle.referenceMel(flac).values, manager.referenceMel(flac).values);
}

// The base constructor serves "not json" as the lexicon file, so the file can still be fetched and
// the failure comes from reading its content.
class StyleTTS2ManagerWithoutLexiconTest : public StyleTTS2ManagerTest {
protected:
    StyleTTS2ManagerWithoutLexiconTest() : StyleTTS2ManagerTest("not json") {}
};

TEST_F(StyleTTS2ManagerWithoutLexiconTest, FallsBackToTheG2PAlone) {
    StyleTTS2Manager manager(options());
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    std::vector<std::string> warnings;
    // Only the fixed start and end of the warning are compared; the reason between them is left
    // open. Exactly one warning may appear.
    for (const auto& message : environment_.log().messages())
        if (message.starts_with("Lexicon cache load failed (")) warnings.push_back(message);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings.front().ends_with("); falling back to G2P-only path")) << warnings.front();
    EXPECT_EQ(manager.synthesize("zork", clip_, 0.3f, 0.7f, 1),
              manager.synthesizeIpa("z\u02C8\u0254\u0279k", clip_, 0.3f, 0.7f, 1));
    // "hello" is no longer known: it passes on as its letters beside zork.
    EXPECT_EQ(manager.synthesize("hello zork", clip_, 0.3f, 0.7f, 1),
              manager.synthesizeIpa("hello z\u02C8\u0254\u0279k", clip_, 0.3f, 0.7f, 1));
}

}  // namespace
}  // namespace vd::speech
