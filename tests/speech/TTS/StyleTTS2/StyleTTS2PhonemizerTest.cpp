/*
 * Pins the text side of the pipeline: the table that turns IPA symbols into ids, and the
 * phonemizer that turns words into IPA. The phonemizer tests pass in small lexicons and a scripted
 * G2P that records each word it is asked for, so they can check the result and also which source
 * was consulted. Words go to the lexicon first, then to the G2P, and otherwise pass on as their
 * letters; the call fails only when no word resolves.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/StyleTts2.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace Cleaner = StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

TEST(StyleTTS2TextCleanerTest, NumbersTheSymbolsByUserPerceivedCharacters) {
    // With 177 symbols the ids run from 0, the pad, to 176, which the checks below reach.
    EXPECT_EQ(Cleaner::vocabularySize(), 177);
    EXPECT_EQ(Cleaner::encode("abc", true), (Ids{0, 43, 44, 45}));
    EXPECT_EQ(Cleaner::encode("abc", false), (Ids{43, 44, 45}));
    EXPECT_EQ(Cleaner::encode("\u02C8a", true), (Ids{0, 156, 43}));
    // The apostrophe and the combining mark form one perceived character with its own id, 174.
    // Walking code points would find the bare apostrophe, 175, instead.
    EXPECT_EQ(Cleaner::encode("'\u0329", true), (Ids{0, 174}));
    EXPECT_EQ(Cleaner::encode("'", true), (Ids{0, 175}));
    EXPECT_EQ(Cleaner::encode("\u1D7B \u02CC\u02D0", false), (Ids{176, 16, 157, 158}));
    // The IPA letter U+0261 and the ASCII g look alike but have separate ids, so input must not be
    // folded from one to the other.
    EXPECT_EQ(Cleaner::encode("\u0261g", false), (Ids{92, 49}));
    // Outside the table: dropped.
    EXPECT_EQ(Cleaner::encode("\u1D4A9()", true), Ids{0});
    // The pad is added even to empty text, so encoding with the flag set never gives an empty id
    // list.
    EXPECT_EQ(Cleaner::encode("", true), Ids{0});
    EXPECT_EQ(Cleaner::encode(";\u201D\u03B8\u0153\u2198", false), (Ids{1, 15, 119, 120, 173}));
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    StyleTTS2Phonemizer make(StyleTTS2Phonemizer::Lexicon lower, StyleTTS2Phonemizer::Lexicon cased) {
        return StyleTTS2Phonemizer(std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lower)),
                                   std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(cased)),
                                   [this](const std::string& word) -> std::optional<std::vector<std::string>> {
                                       // The callback notes every word before it decides, so a
                                       // word that then throws is recorded too. It holds the
                                       // fixture by pointer, so the phonemizer must not outlive
                                       // the test.
                                       asked.push_back(word);
                                       if (word == "boom") throw std::runtime_error("model gone");
                                       if (word == "zork") return std::vector<std::string>{"z", "\u02C8O", "k"};
                                       return std::nullopt;
                                   });
    }

    std::vector<std::string> asked;
    vd::test::SpeechLogCapture log;
};

TEST_F(StyleTTS2PhonemizerTest, ReadsFromTheLexiconFirstAndTheG2PForTheRest) {
    const auto p = make({{"hello", {"h", "\u0259", "l", "\u02C8O"}},
                         {"world", {"w\u02C8\u025C\u0279ld"}},
                         {"wellknown", {"WK"}},
                         {"us", {"\u028Cs"}},
                         {"nasa", {"n\u02C8\u00E6s\u0259"}}},
                        {{"A", {"\u02C8A"}},
                         {"I", {"\u02C8I"}},
                         {"U", {"j\u02C8u"}},
                         {"S", {"\u02C8\u025Bs"}},
                         {"B", {"b\u02C8i"}},
                         {"C", {"s\u02C8i"}}});
    EXPECT_EQ(p.phonemize("Hello, world."), "h\u0259l\u02C8o\u028A , w\u02C8\u025C\u0279ld .");
    // Punctuation alone is a valid result, not a failure, and each mark is an item of its own.
    EXPECT_EQ(p.phonemize("..."), ". . .");
    EXPECT_EQ(p.phonemize(" \n "), "");
    EXPECT_EQ(p.encode(" \n "), Ids{0});
    // AI and US always letter by letter; "us" as a word.
    EXPECT_EQ(p.phonemize("AI US us"), "\u02C8e\u026A \u02C8a\u026A j\u02C8u \u02C8\u025Bs \u028Cs");
    // An initialism candidate is looked up first; a spelled one otherwise.
    EXPECT_EQ(p.phonemize("NASA ABC"), "n\u02C8\u00E6s\u0259 \u02C8e\u026A b\u02C8i s\u02C8i");
    // The key drops the hyphen and the capitals, so this finds "wellknown"; its piece "WK" then
    // shows W expanded and K left as it is.
    EXPECT_EQ(p.phonemize("Well-Known"), "a\u028AK");
    EXPECT_TRUE(asked.empty());
    // Unknown words: G2P, or their letters when it has none or fails.
    EXPECT_EQ(p.phonemize("zork boom hello"), "z\u02C8o\u028Ak boom h\u0259l\u02C8o\u028A");
    // One call per unknown word, in text order, and none for "hello", which the lexicon has.
    EXPECT_EQ(asked, (std::vector<std::string>{"zork", "boom"}));
    EXPECT_TRUE(log.hasMessage("G2P failed for 'boom': model gone; passing graphemes"));
    asked.clear();
    // Six capitals: no initialism; G2P has none, so the letters pass on.
    EXPECT_EQ(p.phonemize("ABCDEF hello"), "ABCDEF h\u0259l\u02C8o\u028A");
    // The G2P receives the word with its capitals. The letters passed on keep their A as well:
    // shorthand is expanded in phonemes, not in spelled-out words.
    EXPECT_EQ(asked, std::vector<std::string>{"ABCDEF"});
}

TEST_F(StyleTTS2PhonemizerTest, FailsOnlyWhenNothingResolves) {
    const auto p = make({{"hi", {"h\u02C8I"}}}, {});
    try {
        // The message quotes the first 40 characters of the raw input, the two leading spaces
        // included, which is why it stops at "goes w".
        p.phonemize("  blorfish and a longer tail that goes well past forty characters");
        // Reached only if nothing was thrown; without it the test would pass silently.
        ADD_FAILURE();
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.code(), StyleTTS2ErrorCode::phonemizationFailed);
        EXPECT_STREQ(e.what(),
                     "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='  "
                     "blorfish and a longer tail that goes w')");
    }
    // One resolved word is enough: "blorf" then passes on as letters.
    EXPECT_EQ(p.phonemize("blorf hi"), "blorf h\u02C8a\u026A");
    // AI without letter entries: the notice, then the lexicon.
    const auto q = make({{"ai", {"\u02C8A"}}}, {});
    EXPECT_EQ(q.phonemize("AI"), "\u02C8e\u026A");
    EXPECT_TRUE(log.containsPrefix("Letter-name override 'AI' unspellable"));
    // Apostrophes and hyphens inside a word keep it whole, while the long dash and brackets split
    // off as items.
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don't stop\u2014now well-known (x)"),
              (std::vector<std::string>{"don't", "stop", "\u2014", "now", "well-known", "(", "x", ")"}));
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Well-Known."), "wellknown");
}

}  // namespace
}  // namespace vd::speech
