/*
 * Checks how English text becomes a phoneme string: which source answers for a word, which
 * punctuation survives and how failures are reported. The tests build a phonemiser through make()
 * from two small tables, one keyed by lower-case words and one by capital letters, with an
 * optional custom lexicon in front. Words that these cannot answer go to a fallback passed with
 * each call. RecordingFallback lists what it was asked, so a test can prove that a word was
 * settled before reaching it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/support/LogCapture.hpp"

namespace {

using vd::speech::KokoroAneEnglishPhonemizer;
using Table = KokoroAneEnglishPhonemizer::WordTable;

// A fallback that answers from a table and remembers every word it was
// asked, in order.
struct RecordingFallback {
    std::unordered_map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> asked;

    // The returned function holds a pointer to this object, so the object must outlive it. A word
    // is recorded before it is looked up, so unanswered words are listed too.
    KokoroAneEnglishPhonemizer::Fallback function() {
        return [this](const std::string& word) -> std::optional<std::vector<std::string>> {
            asked.push_back(word);
            if (const auto it = answers.find(word); it != answers.end()) return it->second;
            return std::nullopt;
        };
    }
};

// "cat" is stored in two pieces to show that pieces are joined without a space: "k" and "ˈæt" plus
// the ending give "kˈæts". "silent" has an empty list, which must count as having no entry.
Table lowerTable() {
    return {{"hello", {"həlˈO"}},  {"world", {"wˈɜɹld"}},
            {"us", {"ˈʌs"}},       {"don't", {"dˈOnt"}},
            {"cat", {"k", "ˈæt"}}, {"bus", {"bˈʌs"}},
            {"dog", {"dˈɔɡ"}},     {"well", {"wˈɛl"}},
            {"known", {"nˈOn"}},   {"mother-in-law", {"mˈʌðəɹɪnlˌɔ"}},
            {"'twas", {"twˈʌz"}},  {"silent", {}}};
}

// Holds the letters needed to spell US, NASA and TVNAX. The keys are capitals, so a lower-case "x"
// does not match "X" and goes to the fallback.
Table caseTable() {
    return {{"U", {"jˈu"}}, {"S", {"ˈɛs"}}, {"N", {"ˈɛn"}}, {"A", {"ˈA"}},
            {"I", {"ˈI"}},  {"T", {"tˈi"}}, {"V", {"vˈi"}}, {"X", {"ˈɛks"}}};
}

// Only the comma, the exclamation mark and the full stop are accepted as punctuation, so any other
// mark in a test's text is expected to vanish.
KokoroAneEnglishPhonemizer make(Table lower, Table cased, std::unordered_map<std::string, std::string> custom = {},
                                bool british = false) {
    return KokoroAneEnglishPhonemizer(std::make_shared<const Table>(std::move(lower)),
                                      std::make_shared<const Table>(std::move(cased)), std::move(custom),
                                      {",", "!", "."}, british);
}

// Catches KokoroAneError alone; any other exception escapes and fails the test. A call that does
// not throw gives "(no error)", which matches none of the expected messages.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const vd::speech::KokoroAneError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(KokoroAneEnglishPhonemizer, ResolvesWordsInItsFixedOrder) {
    struct Case {
        const char* text;
        const char* expected;
        std::vector<std::string> asked;  // what reached the fallback
    };
    // The possessive ending follows the last sound of the base: "cat's" ends in s after t, "bus's"
    // in ᵻz after s, and "dog's" in z after ɡ.
    const Case cases[] = {
        {"Hello, world!", "həlˈO, wˈɜɹld!", {}},
        {"Hello world?", "həlˈO wˈɜɹld", {}},  // "?" is not accepted: dropped
        {"don\u2019t", "dˈOnt", {}},           // typographic apostrophe
        {"'twas", "twˈʌz", {}},
        {"US", "jˈu ˈɛs", {}},  // letter-name override before the lexicon
        {"us", "ˈʌs", {}},
        {"NASA", "ˈɛn ˈA ˈɛs ˈA", {}},  // initialism read as letters
        {"TVNAX", "tˈi vˈi ˈɛn ˈA ˈɛks", {}},
        {"TVNAXS", "fb", {"tvnaxs"}},  // six letters: no longer an initialism
        {"cat's", "kˈæts", {}},
        {"bus's", "bˈʌsᵻz", {}},
        {"dog's", "dˈɔɡz", {}},
        {"well-known", "wˈɛl nˈOn", {}},
        {"mother-in-law's", "mˈʌðəɹɪnlˌɔz", {}},  // the whole compound's entry first
        {"Smith's", "fb", {"smith's"}},           // the base is never asked alone
        {"well-zorg", "wˈɛl fb", {"zorg"}},
        {"well-blah", "fb", {"blah", "wellblah"}},  // a piece unknown: the whole word goes
        {"7", "fb", {"7"}},                         // a digit is a word, not punctuation
        {"x", "fb", {"x"}},
        {"silent hello", "fb həlˈO", {"silent"}},  // an empty entry is no pronunciation
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so that asked holds only that case's words.
        RecordingFallback fallback;
        // "blah" is left out on purpose. For "well-blah" the fallback is asked for "blah", has no
        // answer, and is then asked for "wellblah", which gives "fb" for the whole word.
        for (const char* word : {"tvnaxs", "smith's", "zorg", "wellblah", "7", "x", "silent"}) {
            fallback.answers[word] = {"f", "b"};
        }
        const auto phonemizer = make(lowerTable(), caseTable());
        EXPECT_EQ(phonemizer.phonemize(c.text, fallback.function()), c.expected) << c.text;
        // Compares the whole list, so a needless question or a changed order fails even when the
        // phonemes are right.
        EXPECT_EQ(fallback.asked, c.asked) << c.text;
    }
}

TEST(KokoroAneEnglishPhonemizer, CustomLexiconWinsOverEverythingAndBritishSibilantEnding) {
    RecordingFallback fallback;
    const auto phonemizer =
        make(lowerTable(), caseTable(), {{"US", "ʌsˈA"}, {"hello", "hˈɛlO"}, {"zorg", "zˈɔɹɡ"}, {"empty", ""}});
    // "US" takes the custom entry and not the letter names "jˈu ˈɛs", "Hello" finds the lower-case
    // key "hello", and "zorg" is answered without the fallback.
    EXPECT_EQ(phonemizer.phonemize("US Hello zorg", fallback.function()), "ʌsˈA hˈɛlO zˈɔɹɡ");
    EXPECT_TRUE(fallback.asked.empty());

    const auto british = make(lowerTable(), caseTable(), {}, true);
    // The British ending after a sibilant is ɪz, where the American one is ᵻz.
    EXPECT_EQ(british.phonemize("bus's", fallback.function()), "bˈʌsɪz");
    // With no phonemes before it there is no last sound to go by, and the ending is z. The
    // voiceless θ in the next check gives s.
    EXPECT_EQ(KokoroAneEnglishPhonemizer::clitic("", false), "z");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::clitic("kˈæθ", false), "s");
}

TEST(KokoroAneEnglishPhonemizer, OverrideWithoutLetterEntriesWarnsAndUsesTheLexicon) {
    vd::test::LogCapture log;
    RecordingFallback fallback;
    Table cased = caseTable();
    // Without "U" the word US cannot be spelled out, although "S" is still there. The override is
    // then given up as a whole and the lower-case entry "us" is used.
    cased.erase("U");
    const auto phonemizer = make(Table{{"us", {"ˈʌs"}}}, cased);
    EXPECT_EQ(phonemizer.phonemize("US", fallback.function()), "ˈʌs");
    EXPECT_TRUE(
        log.contains("Letter-name override 'US' unspellable (missing per-letter lexicon entries); falling "
                     "back to the bundled pronunciation"));
}

TEST(KokoroAneEnglishPhonemizer, EmptyAndUnpronounceableTextFail) {
    const auto phonemizer = make(lowerTable(), caseTable());
    RecordingFallback fallback;
    EXPECT_EQ(failure([&] { phonemizer.phonemize("  \n\t ", fallback.function()); }),
              "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failure([&] { phonemizer.phonemize("", fallback.function()); }),
              "KokoroAne input processing failed: (empty input)");
    // This text is not blank, so it passes the empty check and fails only once nothing is left to
    // speak. The message quotes it without the outer spaces. The backslashes in the expected text
    // keep the question marks and the quote from forming a trigraph.
    EXPECT_EQ(failure([&] { phonemizer.phonemize(" ?? ", fallback.function()); }),
              "KokoroAne input processing failed: produced no phonemes for input '\?\?'");
    // A word the fallback cannot answer is dropped with a warning.
    vd::test::LogCapture log;
    // "zorg" is the only word, so dropping it leaves no phonemes and the call fails as well as
    // warning.
    EXPECT_EQ(failure([&] { phonemizer.phonemize("zorg", fallback.function()); }),
              "KokoroAne input processing failed: produced no phonemes for input 'zorg'");
    EXPECT_TRUE(log.contains("G2P returned nil for word 'zorg' — skipping"));
}

TEST(KokoroAneEnglishPhonemizer, AFallbackErrorEndsTheCall) {
    vd::test::LogCapture log;
    const auto phonemizer = make(lowerTable(), caseTable());
    int calls = 0;
    const KokoroAneEnglishPhonemizer::Fallback broken =
        [&](const std::string&) -> std::optional<std::vector<std::string>> {
        ++calls;
        throw std::runtime_error("model exploded");
    };
    EXPECT_THROW(phonemizer.phonemize("hello zorg blah", broken), std::runtime_error);
    // "hello" comes from the table and "zorg" throws, so a count of one shows that "blah" was
    // never asked. An exception is thus unlike an empty answer, which only drops the word.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("G2P failed on word 'zorg': model exploded"));
}

TEST(KokoroAneEnglishPhonemizer, SplitsWordsApostrophesAndPunctuation) {
    using V = std::vector<std::string>;
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("'hello'"), (V{"'", "hello", "'"}));
    // A closing apostrophe is split off as its own token, but the one opening "'Tis" stays with
    // its word, unlike the opening quote of "'hello'".
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("dogs' 'Tis"), (V{"dogs", "'", "'Tis"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("rock-n-roll... ok"), (V{"rock-n-roll", ".", ".", ".", "ok"}));
    // An accented letter belongs to its word in both forms, as one code point or as a letter with
    // a combining accent.
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("caf\u00E9 cafe\u0301!"), (V{"caf\u00E9", "cafe\u0301", "!"}));
    // The key is lower-cased and loses hyphens and underscores, but keeps apostrophes, digits and
    // combining accents.
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Rock-n-Roll"), "rocknroll");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Don't"), "don't");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Cafe\u0301_2"), "cafe\u03012");
}

TEST(KokoroAneEnglishPhonemizer, HostileTextNeverBreaksIt) {
    const auto phonemizer = make(lowerTable(), caseTable());
    // Answers with the word itself, so anything unreadable that was taken for a word would show up
    // in the output.
    const KokoroAneEnglishPhonemizer::Fallback echo = [](const std::string& word) {
        return std::optional(std::vector<std::string>{word});
    };
    // Invalid bytes are read as U+FFFD (punctuation, dropped); emoji too.
    EXPECT_EQ(phonemizer.phonemize(std::string("hello \xff\xfe world \xF0\x9F\x98\x80"), echo), "həlˈO wˈɜɹld");
    // A long text is read whole; the error for an unpronounceable one quotes
    // only its start.
    std::string longText;
    for (int i = 0; i < 20000; ++i) longText += "hello, ";
    // Each "hello, " becomes "həlˈO, ", which is 9 bytes in UTF-8. The last space is trimmed, so
    // the size is 20,000 * 9 - 1 = 179,999.
    EXPECT_EQ(phonemizer.phonemize(longText, echo).size(), 20000u * std::string("həlˈO, ").size() - 1);
    const std::string message = failure([&] { phonemizer.phonemize(std::string(100000, '?'), echo); });
    EXPECT_LT(message.size(), 1000u);
}

}  // namespace
