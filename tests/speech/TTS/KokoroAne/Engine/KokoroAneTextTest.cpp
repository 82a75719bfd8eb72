/*
 * Follows text from the caller to the samples for English, Spanish, French, Mandarin and Japanese.
 * A manager normalises the text, turns it into phonemes with lexicons, dictionaries or a small
 * neural model, cuts the phonemes into pieces and has its store speak them. The tests serve those
 * assets from a scripted hub, take them away or damage them, and check which failures end the call
 * and which only leave a warning. Request counts and files changed on disk reveal what is kept in
 * memory. cleanup() drops what is in memory and leaves the files, so tests that need a fresh
 * download delete the files as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneModelStore.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroTextHub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using namespace std::chrono_literals;
using vd::speech::test::kKokoroRepo;
using vd::speech::test::kokoroFailure;
using vd::speech::test::KokoroTextHub;

// Sums in long long, which also matches the type used for frame positions further down.
long long frames(const std::vector<std::int32_t>& durations) {
    return std::accumulate(durations.begin(), durations.end(), 0LL);
}

using vd::speech::test::le32;

// A result whose every phoneme reached the model and whose samples are its
// frames; its WAV form holds the same samples.
void expectSpoken(const KokoroAneSynthesisResult& result, const std::vector<std::uint8_t>& wav) {
    // The two extra ids are the boundaries of a single piece. Text that is cut gets a pair for
    // each piece, so this helper suits short texts only.
    EXPECT_EQ(result.inputIds.size(), vd::text::codePoints(result.phonemes).size() + 2) << result.phonemes;
    EXPECT_EQ(result.acousticFrames, frames(result.predictedDurations));
    // 600 samples a frame.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * result.acousticFrames));
    // A failed ASSERT leaves this helper and not the calling test; it protects the header reads
    // below.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wav.data()), 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 24000u);
    // Two bytes a sample. The WAV comes from a separate call, so equal sizes also show that a
    // repeated synthesis has the same length.
    EXPECT_EQ(le32(wav, 40), result.samples.size() * 2);
    EXPECT_EQ(wav.size(), 44u + result.samples.size() * 2);
}

// English: "hello" and "world" in the lexicon (with a case-sensitive entry,
// which makes a loaded lexicon final), "zed" known to the neural model
// only, with a flap.
void serveEnglish(KokoroTextHub& fixture) {
    // The set is served with the default English voice, which a load fetches as well.
    fixture.serveModelSet("ANE", {"af_heart.bin"});
    // The last symbol is a flap, which the tests expect to see as "T" in the finished phonemes.
    vd::speech::test::serveEnglishG2P(fixture.hub, {{"zed", {"z", "\u02C8", "\u025B", "\u027E"}}});
    fixture.serveLexicon(
        "us_lexicon_cache.json",
        {{"hello", {"h", "\u0259", "l", "\u02C8", "O"}}, {"world", {"w", "\u02C8", "\u025C", "\u0279", "l", "d"}}},
        {{"NATO", {"n", "\u02C8", "A", "T", "O"}}});
}

// Covers the whole English path and then its caching: after initialize() neither speaking nor a
// changed pronunciation may cause a request.
TEST(KokoroAneTextTest, EnglishTextIsNormalisedPhonemisedAndSpoken) {
    KokoroTextHub fixture;
    serveEnglish(fixture);
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // Fetches the models, the voice, the lexicon and the neural model up front; the count taken
    // next is the baseline for the rest of the test.
    manager.initialize();
    const auto requests = fixture.hub.requestCount();
    // A second initialisation finds everything in place.
    manager.initialize();
    EXPECT_EQ(fixture.hub.requestCount(), requests);

    const auto front = manager.resolveFrontend("Hello world, zed.");
    EXPECT_EQ(front.normalizedText, "Hello world, zed.");
    // The three words come from two sources: "hello" and "world" from the lexicon, "zed" from the
    // neural model. Blanks and punctuation pass through in place.
    EXPECT_EQ(front.phonemes, "h\u0259l\u02C8O w\u02C8\u025C\u0279ld, z\u02C8\u025BT.");
    // English keeps no map from phonemes back to the original punctuation; the Mandarin front end
    // further down does.
    EXPECT_EQ(front.punctuationSources, std::nullopt);
    EXPECT_EQ(manager.phonemes("Hello world, zed."), front.phonemes);

    const auto result = manager.synthesizeDetailed("Hello world, zed.");
    EXPECT_EQ(result.normalizedText, front.normalizedText);
    EXPECT_EQ(result.phonemes, front.phonemes);
    // The text goes through once as a detailed result and once as WAV, and the helper checks one
    // against the other.
    expectSpoken(result, manager.synthesize("Hello world, zed."));
    EXPECT_EQ(fixture.hub.requestCount(), requests);

    // The caller's pronunciation wins; the lexicon is not read again (the
    // file now would not load).
    vd::test::writeFile(fixture.root() / "kokoro" / "us_lexicon_cache.json", "not a lexicon");
    manager.setEnglishCustomLexicon({{"world", "wbd"}});
    // The custom entry is taken letter by letter as it stands, while "hello" still has its lexicon
    // reading. That shows the lexicon survived the change although its file is now unreadable.
    EXPECT_EQ(manager.phonemes("hello world"), "h\u0259l\u02C8O wbd");
    EXPECT_EQ(fixture.hub.requestCount(), requests);
    EXPECT_FALSE(fixture.env.log().containsPrefix("English lexicon unavailable ("));
}

// No number of an English sentence vanishes: grouped digits, money and a
// clock time reach the phonemiser as the words of their reading. Every
// word here is in the lexicon, spelled as its letters.
TEST(KokoroAneTextTest, EnglishNumbersAreSpokenWhole) {
    KokoroTextHub fixture;
    fixture.serveModelSet("ANE", {"af_heart.bin"});
    vd::speech::test::serveEnglishG2P(fixture.hub, {});
    std::map<std::string, std::vector<std::string>> lexicon;
    // The words of the three readings and of the sentence around them. A word missing here would
    // go to the neural model, which was given no words.
    for (const std::string word : {"i", "bought", "one", "thousand", "two", "hundred", "fifty", "shares", "for",
                                   "forty", "five", "dollars", "ninety", "nine", "cents", "at", "seven"}) {
        auto& tokens = lexicon[word];
        // One token for each letter, so the phonemes of a word are its spelling and the result can
        // be read as plain English.
        for (const char c : word) tokens.emplace_back(1, c);
    }
    // The upper-case entry serves the pronoun at the start and also supplies the case-sensitive
    // entry that makes the lexicon final.
    fixture.serveLexicon("us_lexicon_cache.json", lexicon, {{"I", {"i"}}});
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    const std::string phonemes = manager.phonemes("I bought 1,250 shares for $45.99 at 7:45.");
    // Comparing with the written-out sentence covers the text between the numbers too.
    EXPECT_EQ(phonemes, manager.phonemes("I bought one thousand two hundred fifty shares for forty five dollars "
                                         "ninety nine cents at seven forty five."));
    // These searches guard against a comparison in which both sides had lost the same words.
    EXPECT_NE(phonemes.find("one thousand two hundred fifty shares"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("forty five dollars ninety nine cents"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("seven forty five."), std::string::npos) << phonemes;
}

// A text within the limit whose numbers spell out to more phonemes than a
// call speaks is refused naming that limit, before any model runs.
TEST(KokoroAneTextTest, NumbersThatSpellOutPastThePhonemeLimitAreRefused) {
    KokoroTextHub fixture;
    fixture.serveModelSet("ANE", {"af_heart.bin"});
    vd::speech::test::serveEnglishG2P(fixture.hub, {});
    std::map<std::string, std::vector<std::string>> lexicon;
    for (const std::string word : {"one", "thousand", "two", "hundred", "fifty"}) {
        // operator[] creates the empty token list on the first letter of a word and extends it
        // after that.
        for (const char c : word) lexicon[word].emplace_back(1, c);
    }
    fixture.serveLexicon("us_lexicon_cache.json", lexicon, {{"One", {"o"}}});
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // The loop adds six bytes at a time and stops at 9000, which is 1500 numbers. Each is read as
    // "one thousand two hundred fifty", 26 letters and 4 blanks, so with the separating blank
    // about 46,500 phonemes come out, well over 20,000.
    std::string text;
    while (text.size() < 9000) text += "1,250 ";
    const std::string message = kokoroFailure([&] { manager.synthesizeDetailed(text); });
    EXPECT_TRUE(message.starts_with("KokoroAne input processing failed: ")) << message;
    // The exact count in front of this phrase is left open, so only the limit and the wording are
    // fixed.
    EXPECT_NE(message.find(" phonemes are more than the 20000 one call speaks"), std::string::npos) << message;
}

// A lexicon entry written whole instead of as single symbols is not said as
// nothing: the neural model reads the word, and the log names it once.
TEST(KokoroAneTextTest, AnUnsplitLexiconEntryGoesToTheNeuralModel) {
    KokoroTextHub fixture;
    fixture.serveModelSet("ANE", {"af_heart.bin"});
    // This reading has no length mark, unlike the lexicon's entry for the same word. The mark's
    // absence in the result therefore tells which source was used.
    vd::speech::test::serveEnglishG2P(fixture.hub, {{"world", {"w", "\u02C8", "\u025C", "l", "d"}}});
    fixture.serveLexicon("us_lexicon_cache.json",
                         {{"hello", {"h", "\u0259", "l", "\u02C8", "O"}}, {"world", {"w\u02C8\u025C\u02D0ld"}}},
                         {{"NATO", {"n", "\u02C8", "A", "T", "O"}}});
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // Builds the English front end without loading the speech models.
    manager.prepareEnglishFrontend();
    EXPECT_EQ(manager.phonemes("hello world"), "h\u0259l\u02C8O w\u02C8\u025Cld");
    // Asks for the word a second time, so that a warning issued on every use would be counted
    // twice below.
    EXPECT_EQ(manager.phonemes("world"), "w\u02C8\u025Cld");
    const auto warnings = fixture.env.log().withPrefix("Lexicon entry \"world\" in us_lexicon_cache.json is not split");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(KokoroAneTextTest, EnglishPhonemesComeFromAnyVariant) {
    KokoroTextHub fixture;
    serveEnglish(fixture);
    KokoroAneManager spanish(KokoroAneVariant::spanish, std::nullopt, fixture.root());
    // The manager's own language is Spanish and nothing was initialised, yet the English front end
    // is built on demand, with the neural model's flap rule included.
    EXPECT_EQ(spanish.englishPhonemes("zed"), "z\u02C8\u025BT");
}

TEST(KokoroAneTextTest, AnEnglishLexiconThatCannotBeHadLeavesTheNeuralModel) {
    KokoroTextHub fixture;
    serveEnglish(fixture);
    // Removed after everything was served, so just this one file answers with 404.
    fixture.hub.remove(kKokoroRepo, "us_lexicon_cache.json");
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // Must not throw: for English the lexicon is an aid, and the neural model can stand alone.
    manager.prepareEnglishFrontend();
    const auto& log = fixture.env.log();
    // The download failure has its own wording, "lexicon cache unavailable". The load failure
    // checked further down says "lexicon unavailable", so the two can be counted separately.
    EXPECT_TRUE(log.containsPrefix("English lexicon cache unavailable (Unexpected response (status 404)"));
    // Without a lexicon file nothing more is said, and the words the model
    // knows are spoken.
    EXPECT_EQ(manager.phonemes("zed"), "z\u02C8\u025BT");
    // A file that is simply absent is not reported a second time when the front end is built.
    EXPECT_FALSE(log.containsPrefix("English lexicon unavailable ("));

    // A lexicon that is there but will not load: warned at every build,
    // since a failed build is not kept.
    vd::test::writeFile(fixture.root() / "kokoro" / "us_lexicon_cache.json", "<html>not a lexicon</html>");
    EXPECT_EQ(manager.phonemes("zed"), "z\u02C8\u025BT");
    EXPECT_EQ(manager.phonemes("zed"), "z\u02C8\u025BT");
    // Two calls, two builds, two warnings. Had the failed front end been kept, there would be one.
    EXPECT_EQ(log.withPrefix("English lexicon unavailable (").size(), 2u);
    EXPECT_TRUE(log.containsPrefix("English lexicon unavailable (Processing failed: Failed to load lexicon cache: "));
}

TEST(KokoroAneTextTest, SpanishTextIsSpokenAndTextWithoutLettersRefused) {
    KokoroTextHub fixture;
    // The Spanish voice sits in the same folder as the English set, because the two languages
    // share the models.
    fixture.serveModelSet("ANE", {"af_heart.bin", "ef_dora.bin"});
    // The entry has an irregular "x" sound, which marks the reading as the lexicon's own in the
    // search below.
    fixture.serveLexicon("es_lexicon_cache.json", {{"méxico", {"m", "\u02C8", "e", "x", "i", "k", "o"}}});
    KokoroAneManager manager(KokoroAneVariant::spanish, std::nullopt, fixture.root());
    manager.initialize();
    // One exception is the single entry served above.
    EXPECT_TRUE(fixture.env.log().hasMessage("Loaded Spanish lexicon (1 exceptions)"));

    const auto result = manager.synthesizeDetailed("Hola, México");
    EXPECT_EQ(result.normalizedText, "Hola, México");
    // Searches for the one word from the lexicon; the reading of "Hola" by the spelling rules is
    // not pinned down here.
    EXPECT_NE(result.phonemes.find("m\u02C8exiko"), std::string::npos) << result.phonemes;
    expectSpoken(result, manager.synthesize("Hola, México"));

    // Punctuation alone, nothing and blanks all end with no phonemes. The call fails with the text
    // quoted instead of returning silence.
    for (const std::string text : {"\u00A1\u00BF!", "", "   "}) {
        EXPECT_EQ(kokoroFailure([&] { manager.synthesize(text); }),
                  "KokoroAne input processing failed: G2P produced no phonemes for '" + text + "'.");
    }
}

TEST(KokoroAneTextTest, DigitsTheNormaliserLeavesAreSpokenAroundOrRefused) {
    KokoroTextHub fixture;
    fixture.serveModelSet("ANE", {"af_heart.bin", "ef_dora.bin"});
    // An empty lexicon that loads correctly, so the words are read by rule and no download failure
    // interferes.
    fixture.serveLexicon("es_lexicon_cache.json", {});
    KokoroAneManager spanish(KokoroAneVariant::spanish, std::nullopt, fixture.root());
    // Without grammars for Spanish the digits reach the phonemiser, which
    // has no reading for them: the words around them are spoken, and a
    // text of digits alone is refused by name.
    const auto result = spanish.synthesizeDetailed("tengo 3 gatos");
    // Compared with the same sentence without the digit: it leaves neither a phoneme nor a doubled
    // blank behind.
    EXPECT_EQ(result.phonemes, spanish.phonemes("tengo gatos"));
    // With nothing else to say, the refusal is the same as for text without letters.
    EXPECT_EQ(kokoroFailure([&] { spanish.synthesize("3 4"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '3 4'.");
}

TEST(KokoroAneTextTest, AMissingSpanishLexiconIsAskedForAgainOnlyAfterThePause) {
    KokoroTextHub fixture;
    // A clock moved by hand. It starts an hour after the epoch, so the first attempt does not
    // happen at time zero.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    KokoroAneModelStore store(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish,
                              KokoroAneVersion::legacy);
    // Captures now by reference, so each += below moves the store's time. The variable is declared
    // before the store and therefore outlives it.
    store.setClock([&] { return now; });

    // The failure does not reach the caller: an empty lexicon comes back and the spelling rules
    // remain.
    EXPECT_TRUE(store.spanishLexicon().lower().empty());
    EXPECT_EQ(fixture.env.log()
                  .withPrefix("Spanish lexicon unavailable (Unexpected response (status 404) while "
                              "downloading es_lexicon_cache.json); using spelling rules only")
                  .size(),
              1u);
    const auto requests = fixture.hub.requestCount();
    // 299 seconds after the failure the store still answers from memory and leaves the hub alone.
    now += 299s;
    EXPECT_TRUE(store.spanishLexicon().lower().empty());
    EXPECT_EQ(fixture.hub.requestCount(), requests);

    fixture.serveLexicon("es_lexicon_cache.json", {{"méxico", {"x"}}});
    // 301 seconds in total. Together with the step above this places the end of the pause between
    // 299 and 301 seconds.
    now += 2s;
    EXPECT_EQ(store.spanishLexicon().lower().size(), 1u);
    // Gone from the hub and, with the next line, from the disk, so the entry found afterwards can
    // only come from memory.
    fixture.hub.remove(kKokoroRepo, "es_lexicon_cache.json");
    fs::remove(fixture.root() / "kokoro" / "es_lexicon_cache.json");
    EXPECT_EQ(store.spanishLexicon().lower().size(), 1u);

    // A clean-up forgets it; a file that will not load starts the pause.
    store.cleanup();
    // Valid JSON, but an array where a lexicon is expected, so the failure comes from loading and
    // not from the download.
    vd::test::writeFile(fixture.root() / "kokoro" / "es_lexicon_cache.json", "[1, 2]");
    EXPECT_TRUE(store.spanishLexicon().lower().empty());
    EXPECT_TRUE(
        fixture.env.log().containsPrefix("Spanish lexicon unavailable (KokoroAne input processing failed: "
                                         "Failed to load lexicon cache es_lexicon_cache.json"));
}

TEST(KokoroAneTextTest, FrenchTextUsesItsLexiconAndTheByteLevelModel) {
    KokoroTextHub fixture;
    fixture.serveModelSet("ANE", {"af_heart.bin", "ff_siwis.bin"});
    fixture.serveLexicon("fr_lexicon_cache.json", {{"bonjour", {"b", "\u0254\u0303", "\u0292", "u", "\u0281"}}});
    // The key is the prompt the model receives: the language tag and the word in lower case. A
    // word that is not served here would have no answer.
    vd::speech::test::serveMultilingualG2P(fixture.hub, {{"<fra>: zorglub", "z\u0254\u0281\u0261lyb"}});
    KokoroAneManager manager(KokoroAneVariant::french, std::nullopt, fixture.root());
    manager.initialize();
    EXPECT_TRUE(fixture.env.log().hasMessage("Loaded French G2P (1 lexicon entries)"));
    // The neural model lands in the folder it shares with the lexicon caches, outside the speech
    // models' folder.
    EXPECT_TRUE(fs::exists(fixture.root() / "kokoro" / "MultilingualG2PEncoder.mlmodelc" / "model.pt"));

    const auto result = manager.synthesizeDetailed("Bonjour zorglub.");
    EXPECT_EQ(result.normalizedText, "Bonjour zorglub.");
    // The lexicon's word and the model's, each stressed by the sentence.
    EXPECT_NE(result.phonemes.find("b\u0254\u0303\u0292\u02C8u\u0281"), std::string::npos) << result.phonemes;
    EXPECT_NE(result.phonemes.find("z\u0254\u0281\u0261l\u02C8yb"), std::string::npos) << result.phonemes;
    expectSpoken(result, manager.synthesize("Bonjour zorglub."));
    // Initialisation succeeded, so this error is about the text and not about a missing asset.
    EXPECT_EQ(kokoroFailure([&] { manager.synthesize("?!"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '?!'.");
}

TEST(KokoroAneTextTest, AFrenchLexiconThatWillNotLoadFailsTheFrontEnd) {
    KokoroTextHub fixture;
    fixture.serveModelSet("ANE", {"af_heart.bin", "ff_siwis.bin"});
    // An error page served with status 200.
    fixture.hub.put(kKokoroRepo, "fr_lexicon_cache.json", "<!DOCTYPE html><html>Sign in</html>");
    KokoroAneManager manager(KokoroAneVariant::french, std::nullopt, fixture.root());
    // rfind with start 0 matches at the beginning or not at all, so a result of 0 means that the
    // message starts with this text. Unlike Spanish and English, French does not carry on without
    // its lexicon.
    EXPECT_EQ(kokoroFailure([&] {
                  manager.synthesize("Bonjour");
              }).rfind("KokoroAne input processing failed: Failed to load lexicon cache fr_lexicon_cache.json", 0),
              0u);
    // Nothing was kept: the next request tries again, and a 404 is the
    // download's error.
    fs::remove(fixture.root() / "kokoro" / "fr_lexicon_cache.json");
    // The bad copy was deleted from disk just above and the file now leaves the hub as well, so
    // the second attempt has to download and meets the 404.
    fixture.hub.remove(kKokoroRepo, "fr_lexicon_cache.json");
    EXPECT_EQ(kokoroFailure([&] { manager.synthesize("Bonjour"); }),
              "(other error) Unexpected response (status 404) while downloading fr_lexicon_cache.json");
}

TEST(KokoroAneTextTest, EachStoreBuildsOnlyItsOwnLanguagesFrontEnd) {
    KokoroTextHub fixture;
    // Hands out a new store that was never loaded, so no state passes from one check to the next.
    const auto store = [&](KokoroAneVariant variant) {
        return std::make_shared<KokoroAneModelStore>(fixture.root(), KokoroAneComputeUnits::defaultUnits(), variant,
                                                     KokoroAneVersion::legacy);
    };
    // The language is checked before the load state: this store is unloaded as well, yet the
    // message speaks of the language.
    EXPECT_EQ(kokoroFailure([&] { store(KokoroAneVariant::english)->mandarinG2PPipeline(); }),
              "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
    // The right language but no load yet. Mandarin reads its dictionaries from the repository
    // folder, so it needs loadIfNeeded() first.
    EXPECT_EQ(kokoroFailure([&] { store(KokoroAneVariant::mandarin)->mandarinG2PPipeline(); }),
              "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
    EXPECT_EQ(kokoroFailure([&] { store(KokoroAneVariant::french)->japaneseG2PPipeline(); }),
              "KokoroAne input processing failed: Japanese G2P requested on a non-japanese store");
    EXPECT_EQ(kokoroFailure([&] { store(KokoroAneVariant::spanish)->frenchG2PPipeline(); }),
              "KokoroAne input processing failed: French G2P requested on a non-french store");
    EXPECT_EQ(fixture.hub.requestCount(), 0u);
}

// 你 好 世 界 and the polyphone 行 (xing2 first, hang2 second); 世界 a phrase.
MandarinPinyinDict::Singles mandarinSingles() {
    // Keyed by code point, with the readings in order of preference: a polyphone without further
    // evidence takes the first.
    return {{0x4F60, {"nǐ"}}, {0x597D, {"hǎo"}}, {0x4E16, {"shì"}}, {0x754C, {"jiè"}}, {0x884C, {"xíng", "háng"}}};
}
// A phrase fixes one reading for each of its characters.
MandarinPinyinDict::Phrases mandarinPhrases() { return {{"世界", {"shì", "jiè"}}}; }

// The pause is set for the full-width comma, while the phonemes contain an ASCII one. Only the map
// of punctuation sources connects the two, so this test follows the comma from the text into the
// samples.
TEST(KokoroAneTextTest, MandarinTextIsSpokenWithItsCommaPausedThroughItsSource) {
    KokoroTextHub fixture;
    fixture.serveMandarin(mandarinSingles(), mandarinPhrases());
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, fixture.root());
    manager.setPunctuationPauses({{"\uFF0C", 250ms}});
    const auto& log = fixture.env.log();

    const auto front = manager.resolveFrontend("你好\uFF0C世界");
    EXPECT_EQ(front.normalizedText, "你好\uFF0C世界");
    // Both assertions come before the map is dereferenced; an empty one would make begin()
    // unusable.
    ASSERT_TRUE(front.punctuationSources.has_value());
    ASSERT_EQ(front.punctuationSources->size(), 1u);
    const auto [commaAt, source] = *front.punctuationSources->begin();
    EXPECT_EQ(source, "\uFF0C");
    // The key counts scalars and not bytes, hence the decoding before the lookup.
    EXPECT_EQ(vd::text::encodeUtf8(vd::text::codePoints(front.phonemes).at(static_cast<std::size_t>(commaAt))), ",");
    // Neither optional part is on the hub: dictionaries only, and the
    // missing polyphone files are told at info level.
    EXPECT_TRUE(log.hasMessage("Loaded Mandarin G2P (phrases=1, singles=5, jieba=false, g2pw=off)"));
    // The missing files are logged and the build goes on; they are not required.
    EXPECT_TRUE(
        log.containsPrefix("Jieba HMM asset 'jieba_hmm_start.bin' unavailable (Unexpected response (status "
                           "404)"));
    EXPECT_TRUE(log.containsPrefix("g2pW asset 'vocab.txt' unavailable (Unexpected response (status 404)"));

    const auto result = manager.synthesizeDetailed("你好\uFF0C世界");
    EXPECT_EQ(result.phonemes, front.phonemes);
    expectSpoken(result, manager.synthesize("你好\uFF0C世界"));
    // The comma and the blank after it (ids commaAt + 1 and + 2) last the
    // pause's 10 frames, all silent but the two at the edges.
    const auto comma = static_cast<std::size_t>(commaAt) + 1;
    // The 10 frames are 250 ms at 25 ms each, shared by the comma and the blank after it, not
    // given to both.
    ASSERT_EQ(result.predictedDurations.at(comma) + result.predictedDurations.at(comma + 1), 10);
    // The sum of all durations before the comma is the number of its first frame.
    const long long start = frames({result.predictedDurations.begin(), result.predictedDurations.begin() + comma});
    for (long long frame = start; frame < start + 10; ++frame) {
        // The middle of the frame, away from transitions at its borders.
        const float sample = result.samples[static_cast<std::size_t>(frame * 600 + 300)];
        if (frame == start || frame == start + 9) {
            EXPECT_NE(sample, 0.0F) << frame;
        } else {
            EXPECT_EQ(sample, 0.0F) << frame;
        }
    }

    // Without a Han character the normalised text is taken as phonemes.
    const auto ready = manager.resolveFrontend("ni3 hao3");
    // An absent normalised text marks input that bypassed the front end; the missing source map
    // below follows from the same path.
    EXPECT_EQ(ready.normalizedText, std::nullopt);
    EXPECT_EQ(ready.punctuationSources, std::nullopt);
    EXPECT_EQ(ready.phonemes, "ni3 hao3");
}

TEST(KokoroAneTextTest, MandarinOptionalPartsThatAreBrokenAreLeftOutWithAWarning) {
    KokoroTextHub fixture;
    fixture.serveMandarin(mandarinSingles(), mandarinPhrases());
    // A segmenter table of the wrong size, and polyphone files beside a
    // bundle that is no model.
    fixture.serveJiebaTables(MandarinJiebaHmmTables({-1, -1, -1, -1}, {}, {{0x4F60, {-1, -1, -1, -1}}}));
    // Replaces one of the tables just served with five bytes, so the set is complete but one part
    // cannot be parsed.
    fixture.hub.put(kKokoroRepo, "ANE-zh/assets/jieba_hmm_start.bin", "short");
    // Vocabulary and polyphone list are served so that the attempt gets as far as the model and
    // does not stop at a missing file.
    fixture.hub.put(kKokoroRepo, "ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n");
    fixture.hub.put(kKokoroRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "行\tㄒㄧㄥ2\n行\tㄏㄤ2\n");
    KokoroAneModelStore store(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::mandarin,
                              KokoroAneVersion::legacy);
    // Needed first: the Mandarin front end refuses to build in a store that is not loaded.
    store.loadIfNeeded();
    const auto g2p = store.mandarinG2PPipeline();
    EXPECT_EQ(g2p.g2pw(), nullptr);
    const auto& log = fixture.env.log();
    EXPECT_TRUE(log.containsPrefix("Jieba HMM tables failed to parse ("));
    EXPECT_TRUE(log.containsPrefix("g2pW load failed ("));
    EXPECT_TRUE(log.hasMessage("Loaded Mandarin G2P (phrases=1, singles=5, jieba=false, g2pw=off)"));
    // Without the polyphone model the dictionary still gives the character a reading.
    EXPECT_FALSE(g2p.phonemize("行").empty());

    // Whole tables: the segmenter is in.
    store.cleanup();
    // cleanup() leaves the files alone, so the broken table has to be deleted before the good one
    // can be fetched.
    fs::remove_all(fixture.root() / "kokoro-82m-coreml" / "ANE-zh" / "g2p");
    fixture.serveJiebaTables(MandarinJiebaHmmTables({-1, -2, -3, -0.5}, {}, {{0x4F60, {-1, -1, -1, -1}}}));
    store.loadIfNeeded();
    store.mandarinG2PPipeline();
    EXPECT_TRUE(log.hasMessage("Loaded jieba HMM tables (emit chars=1)"));
    // The segmenter has come in on its own; the polyphone model is still off, so the two optional
    // parts do not depend on each other.
    EXPECT_TRUE(log.hasMessage("Loaded Mandarin G2P (phrases=1, singles=5, jieba=true, g2pw=off)"));
}

TEST(KokoroAneTextTest, MandarinRequiredDictionariesFailWithTheDownloadsError) {
    KokoroTextHub fixture;
    fixture.serveMandarin(mandarinSingles(), mandarinPhrases());
    // This table is required, so its absence ends the call, unlike that of the optional parts
    // above.
    fixture.hub.remove(kKokoroRepo, "ANE-zh/assets/pinyin_single.bin");
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, fixture.root());
    EXPECT_EQ(kokoroFailure([&] { manager.synthesize("你好"); }),
              "(other error) Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_single.bin");
    // A table that is not one fails too, and nothing is kept.
    fixture.hub.put(kKokoroRepo, "ANE-zh/assets/pinyin_single.bin", std::string("\xFF\xFF\xFF\xFF", 4));
    // Checks just that the call fails; the wording of a parse error is left open.
    EXPECT_NE(kokoroFailure([&] { manager.synthesize("你好"); }), "(no error)");
    // The useless download is on disk by now and is deleted so that the next build fetches the
    // table put on the hub afterwards.
    fs::remove(fixture.root() / "kokoro-82m-coreml" / "ANE-zh" / "g2p" / "pinyin_single.bin");
    fixture.hub.put(kKokoroRepo, "ANE-zh/assets/pinyin_single.bin", MandarinPinyinDict::encoded(mandarinSingles()));
    // The same manager recovers without a clean-up, so the two failed builds left nothing behind
    // in memory.
    EXPECT_FALSE(manager.phonemes("你好").empty());
}

TEST(KokoroAneTextTest, AMandarinLexiconSetBeforeDuringOrAfterTheBuildIsTheOneUsed) {
    KokoroTextHub fixture;
    fixture.serveMandarin(mandarinSingles(), mandarinPhrases());
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, fixture.root());
    // Two lexicons that give the same word different readings, so the phonemes alone tell which
    // one was used.
    const auto before = MandarinCustomLexicon::fromTokenTexts({{"你好", {"hang2", "hang2"}}});
    const auto after = MandarinCustomLexicon::fromTokenTexts({{"你好", {"xing2", "xing2"}}});
    // The manager and this pointer share one store; cleaning up here also resets what the manager
    // uses.
    const auto store = manager.store();
    // The dictionary's reading, taken first as the point of comparison.
    const std::string plain = manager.phonemes("你好");

    // Set before the build.
    store->cleanup();
    manager.setMandarinCustomLexicon(before);
    const std::string asHang = manager.phonemes("你好");
    EXPECT_NE(asHang, plain);
    EXPECT_EQ(store->mandarinG2PPipeline().customLexicon(), before);
    // Set after: the built front end takes it in place.
    manager.setMandarinCustomLexicon(after);
    // No clean-up in between: the front end that already exists has to show the new lexicon.
    EXPECT_EQ(store->mandarinG2PPipeline().customLexicon(), after);
    EXPECT_NE(manager.phonemes("你好"), asHang);

    // Set while the dictionaries are being fetched: the build reads it at
    // its end, so it is not lost.
    store->cleanup();
    // Clears the former choice, so the check at the end cannot be met by a lexicon left over from
    // above.
    manager.setMandarinCustomLexicon(MandarinCustomLexicon::empty());
    // Makes the next build fetch the dictionaries again, which opens the window the setter thread
    // needs.
    fs::remove_all(fixture.root() / "kokoro-82m-coreml" / "ANE-zh" / "g2p");
    auto slow = vd::test::ScriptedResponse::text(200, MandarinPinyinDict::encoded(mandarinPhrases()));
    slow.delayBeforeHeaders = 400ms;
    fixture.hub.scriptFile(kKokoroRepo, "ANE-zh/assets/pinyin_phrases.bin", slow);
    // Loads the models beforehand, so the time measured from the thread's start belongs to the
    // dictionaries.
    store->loadIfNeeded();
    std::thread setter([&] {
        // 150 ms fall inside the 400 ms for which the phrase table is held back, so the lexicon
        // changes during the build.
        std::this_thread::sleep_for(150ms);
        manager.setMandarinCustomLexicon(before);
    });
    const auto built = store->mandarinG2PPipeline();
    // Joined before the checks: a std::thread destroyed while joinable would terminate the
    // program.
    setter.join();
    EXPECT_EQ(built.customLexicon(), before);
    // The lexicon outlives a clean-up.
    store->cleanup();
    // Clean-up drops the front end but keeps the caller's setting, so the next build uses it
    // without being told again.
    EXPECT_EQ(store->mandarinCustomLexicon(), before);
}

// 猫 ねこ, 犬 いぬ and と, each a word of the dictionary.
const std::vector<std::string> kJapaneseRows = {"猫,1,1,100,名詞,ネコ,ねこ", "犬,1,1,100,名詞,イヌ,いぬ",
                                                "と,1,1,100,助詞,ト,と"};

TEST(KokoroAneTextTest, JapaneseTextGoesThroughTheDictionaryAndIpaAsItIs) {
    // The dictionary is compiled from the rows above with these tools, so without them the test is
    // skipped and does not fail.
    if (!vd::test::haveMecabTools()) GTEST_SKIP() << "mecab-utils and mecab-ipadic-utf8 are not installed";
    KokoroTextHub fixture;
    fixture.serveJapanese(kJapaneseRows, "猫\n");
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, fixture.root());

    // Phonemes given as they are: no dictionary is fetched for them.
    const auto ipa = manager.resolveFrontend("h\u0259l\u02C8O w\u02C8\u025C\u0279ld");
    EXPECT_EQ(ipa.phonemes, "h\u0259l\u02C8O w\u02C8\u025C\u0279ld");
    EXPECT_EQ(ipa.normalizedText, std::nullopt);
    // Looks through the fetched paths for the dictionary's folder; speech model files may appear,
    // dictionary files may not.
    for (const auto& path : fixture.fetched()) EXPECT_EQ(path.find("ANE-ja/assets"), std::string::npos) << path;
    const auto spokenIpa = manager.synthesizeDetailed("h\u0259l\u02C8O w\u02C8\u025C\u0279ld");
    EXPECT_EQ(spokenIpa.phonemes, ipa.phonemes);
    // Stays empty in the spoken result as well, so a caller can tell phoneme input from normalised
    // text.
    EXPECT_EQ(spokenIpa.normalizedText, std::nullopt);

    const auto result = manager.synthesizeDetailed("猫と犬");
    EXPECT_EQ(result.normalizedText, "猫と犬");
    // Three dictionary words joined by blanks, each read from its kana: ねこ, と, いぬ.
    EXPECT_EQ(result.phonemes, "neko to in\u026F");
    expectSpoken(result, manager.synthesize("猫と犬"));
    EXPECT_TRUE(fixture.env.log().hasMessage("Loaded Japanese G2P (MeCab + Cutlet)"));
    // Half-width katakana are folded first; a digit always goes through
    // the front end.
    EXPECT_EQ(manager.phonemes("\uFF88\uFF7A"), "neko");
    // The letters alone could pass for IPA; the digit decides against it.
    EXPECT_FALSE(KokoroAneManager::looksLikePrecomputedJapaneseIPA("abc 1"));
}

TEST(KokoroAneTextTest, ADamagedJapaneseDictionaryIsReplacedByTheNextBuild) {
    if (!vd::test::haveMecabTools()) GTEST_SKIP() << "mecab-utils and mecab-ipadic-utf8 are not installed";
    KokoroTextHub fixture;
    fixture.serveJapanese(kJapaneseRows, "猫\n");
    // Never loaded, no folder given: the dictionary goes below the cache's
    // "Models" folder.
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::japanese,
                              KokoroAneVersion::legacy);
    // No loadIfNeeded() before this: unlike Mandarin, the Japanese front end fetches its files
    // without the speech models.
    const auto first = store.japaneseG2PPipeline();
    // The second request returns the very same front end and does not build another.
    EXPECT_EQ(store.japaneseG2PPipeline(), first);
    const fs::path sys =
        fixture.env.home() / ".cache" / "corvelaudio" / "Models" / "kokoro-82m-coreml" / "ANE-ja" / "g2p" / "sys.dic";
    ASSERT_TRUE(fs::exists(sys)) << sys;
    // Kept as the reference, both for the repair check and for putting the right file back on the
    // hub.
    const std::string whole = vd::test::readFile(sys);

    store.cleanup();
    // Cuts the file to 64 bytes after the clean-up, when the front end built from it has been
    // dropped.
    vd::test::writeFile(sys, whole.substr(0, 64));
    const auto second = store.japaneseG2PPipeline();
    EXPECT_NE(second, first);
    // Byte for byte the original: the build noticed the damage and downloaded the file again
    // before using it.
    EXPECT_EQ(vd::test::readFile(sys), whole);
    EXPECT_EQ(second->phonemize("猫"), "neko");

    // An error page served with status 200 lands (a fresh download is not
    // checked) but fails the build by the dictionary's own check; nothing
    // is kept, and once the hub is right the next build repairs the file.
    store.cleanup();
    fs::remove(sys);
    fixture.hub.put(kKokoroRepo, "ANE-ja/assets/sys.dic", "<!DOCTYPE html><html>Rate limited</html>");
    // The message has to name the file, so the reader learns which asset to look at.
    EXPECT_NE(kokoroFailure([&] { store.japaneseG2PPipeline(); }).find("sys.dic"), std::string::npos);
    fixture.hub.put(kKokoroRepo, "ANE-ja/assets/sys.dic", whole);
    // Nobody deletes the bad file here: the build itself finds the copy on disk unusable and
    // replaces it.
    EXPECT_EQ(store.japaneseG2PPipeline()->phonemize("猫"), "neko");
    EXPECT_EQ(vd::test::readFile(sys), whole);
}

TEST(KokoroAneTextTest, LongTextIsSpokenPieceByPieceAndCancelledBetweenPieces) {
    KokoroTextHub fixture;
    serveEnglish(fixture);
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    manager.initialize();
    // 120 words of 6 symbols and a space: 840 scalars, two pieces.
    std::string text;
    for (int i = 0; i < 120; ++i) text += (i % 2 ? "world " : "hello ");
    const auto front = manager.resolveFrontend(text);
    // Two pieces are required, since the comparison below speaks exactly pieces 0 and 1.
    ASSERT_EQ(KokoroAneManager::chunks(front.phonemes).size(), 2u);
    const auto result = manager.synthesizeDetailed(text);
    // The result reports the phonemes of the whole text, not those of the last piece.
    EXPECT_EQ(result.phonemes, front.phonemes);
    EXPECT_EQ(result.normalizedText, front.normalizedText);
    const auto pieces = KokoroAneManager::chunks(front.phonemes);
    const auto one = manager.synthesizeFromPhonemesDetailed(pieces[0].phonemes);
    const auto two = manager.synthesizeFromPhonemesDetailed(pieces[1].phonemes);
    std::vector<float> joined = one.samples;
    joined.insert(joined.end(), two.samples.begin(), two.samples.end());
    // Exact equality: the pieces are placed end to end, with no gap or blending at the seam, and
    // speaking a piece on its own gives the same samples as speaking it within the text.
    EXPECT_EQ(result.samples, joined);

    vd::exec::CancelToken cancel;
    cancel.cancel();
    // The token comes last, after the voice and the speed, so those two are passed with neutral
    // values. It is already cancelled, so no audio is returned.
    EXPECT_THROW(manager.synthesizeDetailed(text, std::nullopt, 1.0F, cancel), vd::exec::CancelledError);

    // Invalid UTF-8 is repaired, not refused.
    EXPECT_NO_THROW(manager.phonemes(std::string("hello \xFF\xFE world")));
    // Here a lead byte lacks its continuation. The output is checked as well, since a damaged
    // sequence could otherwise travel on into the phonemes.
    EXPECT_TRUE(vd::text::isValidUtf8(manager.phonemes(std::string("hello \xC3 world"))));
}

TEST(KokoroAneTextTest, AMegabyteOfTextBecomesPhonemesInPieces) {
    KokoroTextHub fixture;
    serveEnglish(fixture);
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    manager.initialize();
    // 2^20 bytes in steps of 13 are 80,660 sentences. At 14 phoneme scalars each that is about
    // 1.13 million, or more than 2,200 pieces of 510; the bound below leaves a wide margin.
    std::string text;
    while (text.size() < (1u << 20)) text += "hello world. ";
    // The limit of 20,000 phonemes applies to speaking. Turning text into phonemes alone goes far
    // beyond it without being refused.
    const auto phonemes = manager.phonemes(text);
    const auto pieces = KokoroAneManager::chunks(phonemes);
    EXPECT_GT(pieces.size(), 1000u);
    // Counted in scalars, because stress marks and vowels take two bytes and a byte count would
    // exceed 510.
    for (const auto& piece : pieces) EXPECT_LE(vd::text::codePoints(piece.phonemes).size(), 510u);
}

TEST(KokoroAneTextTest, InitialisationLoadsVoicesAndStopsAtTheFirstMissing) {
    KokoroTextHub fixture;
    serveEnglish(fixture);
    fixture.hub.put(kKokoroRepo, "ANE/af_bella.bin", vd::speech::test::tinyPackBytes(0.25F));
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // The voices are loaded in the order given. The error names the second, so the first was found
    // and the list was not read to its end.
    EXPECT_EQ(kokoroFailure([&] {
                  manager.initialize({"af_bella", "af_nobody", "af_sky"});
              }).rfind("KokoroAne dadez 'af_nobody' is not available for the english variant.", 0),
              0u);
    // The voice loaded before the failure stays in the store.
    const auto requests = fixture.hub.requestCount();
    // Had the failure discarded the voice, this line would raise the request count.
    manager.store()->dadezPack("af_bella");
    EXPECT_EQ(fixture.hub.requestCount(), requests);
}

}  // namespace
