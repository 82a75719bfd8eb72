/*
 * Pins down the text helpers under the rescorer: normalising, similarity, capitals, word marks and
 * the byte ranges that tie words to the transcript. Similarity is checked on chosen pairs and then
 * on random ones against a Python reference. Ranges are half open and count UTF-8 bytes, while
 * similarity counts whole characters, so accented text is where the two differ.
 */
#include <gtest/gtest.h>

#include <random>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "tests/support/PythonReference.hpp"

namespace vd::speech {
namespace {

using R = VocabularyRescorer;
using Range = R::Range;

TEST(RescorerTextForms, NormalizeForSimilarity) {
    // Punctuation is removed without leaving a space, so "foo,bar" becomes one word, while inner
    // apostrophes and hyphens stay. A line break of two characters gives a single space, and a
    // no-break space is dropped instead of becoming one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Hello,\tWORLD  ", "hello world"},
        {"naïve café", "naïve café"},
        {"¡Hola!", "hola"},
        {"A\r\nB", "a b"},
        {"Dr. Smith's X-ray!", "dr smith's x-ray"},
        {"U.S.A.", "usa"},
        {"foo,bar", "foobar"},
        {"?!…", ""},
        {"a\u00a0b", "ab"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(R::normalizeForSimilarity(in), out) << in;
}

TEST(RescorerTextForms, StringSimilarity) {
    EXPECT_EQ(R::stringSimilarity("Kubernetes", "kubernetes"), 1.0f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("kitten", "sitting"), 1.0f - 3.0f / 7.0f);
    // Two empty texts are defined as equal, since dividing by the longer length would be 0/0.
    EXPECT_EQ(R::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(R::stringSimilarity("", "a"), 0.0f);
    // Canonically equivalent characters are equal; an accent is a change.
    EXPECT_EQ(R::stringSimilarity("caf\xC3\xA9", "cafe\xCC\x81"), 1.0f);
    // One changed character out of four gives 0.75. Counted in bytes it would be two edits out of
    // five, 0.6.
    EXPECT_FLOAT_EQ(R::stringSimilarity("café", "cafe"), 0.75f);
}

TEST(RescorerTextForms, StringSimilarityMatchesPythonLevenshtein) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failing text
    // comes back on the next run. Taking remainders avoids the distribution classes, whose results
    // differ between libraries.
    std::mt19937 random(2026);
    const std::vector<std::string> alphabet = {
        "a", "b", "c", "k", "é", "e\xCC\x81", "E", "ß", " ", "\xF0\x9F\x91\x8D", "\xE4\xB8\xAD", "-", "'"};
    const auto text = [&] {
        std::string out;
        // Lengths run from 0 to 11, so empty texts are compared as well.
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) out += alphabet[random() % alphabet.size()];
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    nlohmann::json input;
    for (int i = 0; i < 2000; ++i) {
        pairs.emplace_back(text(), text());
        input["pairs"].push_back({pairs.back().first, pairs.back().second});
    }
    // All pairs go to Python in one call, and the results are matched to them by position.
    const auto output = vd::test::runPythonReference(VD_REFERENCE_DIR "/similarity.py", input);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_FLOAT_EQ(R::stringSimilarity(pairs[i].first, pairs[i].second), output["similarities"][i].get<float>())
            << "'" << pairs[i].first << "' vs '" << pairs[i].second << "'";
    }
}

TEST(RescorerTextForms, CapitalisationWordBoundariesAndSubstrings) {
    EXPECT_EQ(R::preserveCapitalization("Apple", "apfel"), "Apfel");
    // Only the first letter is raised and the rest stays as written, so "iPhone" gives "IPhone"
    // and an original in full capitals still gives "Apfel". A small first letter in the original
    // changes nothing.
    EXPECT_EQ(R::preserveCapitalization("Iphone", "iPhone"), "IPhone");
    EXPECT_EQ(R::preserveCapitalization("apple", "apfel"), "apfel");
    EXPECT_EQ(R::preserveCapitalization("", "apfel"), "apfel");
    EXPECT_EQ(R::preserveCapitalization("Apple", "3com"), "3com");
    EXPECT_EQ(R::preserveCapitalization("APPLE", "apfel"), "Apfel");
    EXPECT_EQ(R::preserveCapitalization("Élan", "école"), "École");

    EXPECT_TRUE(isWordBoundary("▁the"));
    EXPECT_TRUE(isWordBoundary(" the"));
    EXPECT_FALSE(isWordBoundary("the"));
    EXPECT_EQ(stripWordBoundaryPrefix("▁the"), "the");
    EXPECT_EQ(stripWordBoundaryPrefix("the"), "the");

    EXPECT_EQ(R::substring("héllo", {1, 3}), "é");
    // "é" takes bytes 1 and 2, so this range would cut the character in half and is refused.
    EXPECT_EQ(R::substring("héllo", {1, 2}), std::nullopt);
    EXPECT_EQ(R::substring("héllo", {0, 6}), "héllo");
    EXPECT_EQ(R::substring("héllo", {0, 7}), std::nullopt);
    EXPECT_EQ(R::substring("héllo", {-1, 2}), std::nullopt);
}

TEST(RescorerTextForms, LexicalRanges) {
    const std::string quoted = "say \xE2\x80\x9CHello,\xE2\x80\x9D now";
    // The located token runs from the opening quote to the closing one.
    EXPECT_EQ(R::lexicalUTF8Range({4, 16}, quoted), (Range{7, 12}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 1}, "\""), std::nullopt);
    // Symbols that are part of a word stay with it, as in "A+", "#tag", "50%" and "$5". Closing
    // stops and quotes are trimmed in either order, but a word in brackets yields no range at all.
    EXPECT_EQ(R::lexicalUTF8Range({0, 2}, "A+"), (Range{0, 2}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 6}, "(word)"), std::nullopt);
    EXPECT_EQ(R::lexicalUTF8Range({0, 4}, "#tag"), (Range{0, 4}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 3}, "50%"), (Range{0, 3}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 2}, "$5"), (Range{0, 2}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 6}, "word.\""), (Range{0, 4}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 6}, "word\"."), (Range{0, 4}));
    EXPECT_TRUE(R::isSafeLexicalBoundary("e\xCC\x81"));
    EXPECT_FALSE(R::isSafeLexicalBoundary("("));
    // A combining accent on its own is no boundary; together with its letter, as above, it is.
    EXPECT_FALSE(R::isSafeLexicalBoundary("\xCC\x81"));
}

TEST(RescorerTextForms, WordsAreLocatedOnlyWhenUnambiguous) {
    using Ranges = std::vector<std::optional<Range>>;
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello,", "world."}),
              (Ranges{Range{0, 5}, Range{7, 12}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello", "world"}), (Ranges{Range{0, 5}, Range{7, 12}}));
    // "a" fits in two places, so no range is given rather than the first. The result still has one
    // entry per word, here and when the case differs or a word is empty.
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a a", {"a"}), (Ranges{std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("x - - y", {"x", "-", "y"}), (Ranges(3)));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello world", {"hello", "world"}), (Ranges(2)));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a b", {"a", ""}), (Ranges(2)));
    EXPECT_TRUE(R::alignBaseWordsToUTF8Ranges("anything", {}).empty());
    // A transcript of one word repeated stays fast: dead states are never
    // explored twice.
    std::string repeated;
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        repeated += i ? " go" : "go";
        words.push_back("go");
    }
    const auto ranges = R::alignBaseWordsToUTF8Ranges(repeated, words);
    ASSERT_EQ(ranges.size(), 400u);
    // Each "go" and its space take three bytes, so the last word starts at 399 × 3 = 1197.
    EXPECT_EQ(ranges[399], (Range{1197, 1199}));
    words.pop_back();
    // With one word fewer than the text holds there are many ways to place them, so all 399
    // entries are empty.
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges(repeated, words), Ranges(399));
}

}  // namespace
}  // namespace vd::speech
