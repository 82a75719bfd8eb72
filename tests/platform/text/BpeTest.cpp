/*
 * Tests byte-pair merging and the text helpers beside it: the rule table, the byte alphabet,
 * Unicode normalization and float parsing. The merge loop is held against slowMerge, a plain
 * version written here to be easy to check by eye, on fixed inputs and on random ones. Both take
 * the same MergeRanks, where a lower rank is merged first, and the same scope, so any difference
 * lies in the loop itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/json/FastJson.hpp"
#include "platform/text/Bpe.hpp"
#include "platform/text/BpeJson.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::text::bpe {
namespace {

using Symbols = std::vector<std::string>;

// Splits by byte, not by character, so it suits ASCII input only; a multi-byte letter would come
// apart.
Symbols letters(std::string_view text) {
    Symbols out;
    for (const char c : text) out.emplace_back(1, c);
    return out;
}

// The textbook loop: rescan every pair, merge the best, repeat.
Symbols slowMerge(Symbols symbols, const MergeRanks& ranks, MergeScope scope) {
    while (symbols.size() >= 2) {
        std::optional<std::size_t> best;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto rank = ranks.rank(symbols[i], symbols[i + 1]);
            // The strict comparison keeps the first place found for a rank, so ties go to the
            // left.
            if (rank && (!best || *rank < *best)) {
                best = rank;
                at = i;
            }
        }
        if (!best) break;
        const std::string left = symbols[at], right = symbols[at + 1];
        Symbols rebuilt;
        bool merged = false;
        for (std::size_t i = 0; i < symbols.size();) {
            // Matches never overlap: a match steps over both symbols, so a a a with the rule a+a
            // gives aa a. In leftmost scope the later matches are copied unmerged and wait for the
            // next round, where a better pair may have appeared. Each round merges at least the
            // pair found above, so the list shrinks and the loop ends.
            const bool occurs = i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right;
            if (occurs && !(merged && scope == MergeScope::leftmost)) {
                rebuilt.push_back(left + right);
                merged = true;
                i += 2;
            } else {
                rebuilt.push_back(symbols[i++]);
            }
        }
        symbols = std::move(rebuilt);
    }
    return symbols;
}

TEST(Bpe, RanksKeepTheFirstRuleOfAPair) {
    MergeRanks ranks;
    ranks.add("a", "b");
    ranks.add("c", "d");
    // The repeated rule leaves a+b at rank 0 but still uses up rank 2: the next rule gets 3, and
    // size() counts all four calls.
    ranks.add("a", "b");
    ranks.add("ab", "");
    EXPECT_EQ(ranks.rank("a", "b"), 0u);
    EXPECT_EQ(ranks.rank("c", "d"), 1u);
    EXPECT_EQ(ranks.rank("a", "bc"), std::nullopt);
    // Pieces that run into each other are still different pairs.
    EXPECT_EQ(ranks.rank("ab", ""), 3u);
    EXPECT_EQ(ranks.size(), 4u);
}

TEST(Bpe, RulesOfATokenizerFileInBothFormsTakeTheirLaterPlace) {
    const auto document = vd::json::FastJsonDocument::parse(
        R"(["a b", ["c", "d"], 7, "e  f", "g", ["h"], ["i", 2], "c d", ["a", "b c"]])");
    // Elements that are no rule take no rank: the number, the text with two spaces, the lone
    // pieces and the pair holding a number are passed over. Four are left: a+b at 0, c+d at 1, c+d
    // again at 2, which replaces the 1, and a+"b c" at 3. The array form is what lets a piece
    // contain a space.
    MergeRanks ranks;
    addReplacingRules(document.root(), ranks);
    EXPECT_EQ(ranks.size(), 4u);
    EXPECT_EQ(ranks.rank("a", "b"), 0u);
    EXPECT_EQ(ranks.rank("c", "d"), 2u);
    EXPECT_EQ(ranks.rank("a", "b c"), 3u);
    EXPECT_EQ(ranks.rank("e", " f"), std::nullopt);
    // A root that is not an array adds nothing and does not fail.
    MergeRanks none;
    addReplacingRules(vd::json::FastJsonDocument::parse(R"({"a b": 1})").root(), none);
    EXPECT_TRUE(none.empty());
}

TEST(Bpe, EveryOccurrenceOrOnlyTheLeftmost) {
    MergeRanks ranks;
    ranks.add("a", "a");
    ranks.add("aa", "a");
    // a a a a: every occurrence gives aa aa at once; a a a gives aa a,
    // then aaa by the second rule.
    EXPECT_EQ(merge(letters("aaaa"), ranks, MergeScope::everyOccurrence), (Symbols{"aa", "aa"}));
    EXPECT_EQ(merge(letters("aaa"), ranks, MergeScope::everyOccurrence), (Symbols{"aaa"}));
    // Worked through: a a a a a becomes aa a a a, then aa aa a, since a+a still ranks before aa+a,
    // and last aa aaa.
    EXPECT_EQ(merge(letters("aaaaa"), ranks, MergeScope::leftmost),
              slowMerge(letters("aaaaa"), ranks, MergeScope::leftmost));
    EXPECT_EQ(merge({}, ranks), Symbols{});
    EXPECT_EQ(merge({"x"}, ranks), Symbols{"x"});
}

TEST(Bpe, TheHeapLoopEqualsTheTextbookLoop) {
    // A fixed seed makes every run try the same rules and texts, so a failure can be repeated.
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        MergeRanks ranks;
        Symbols pieces = {"a", "b", "c", "d"};
        const int rules = 1 + static_cast<int>(random() % 30);
        for (int r = 0; r < rules; ++r) {
            const std::string left = pieces[random() % pieces.size()];
            const std::string right = pieces[random() % pieces.size()];
            ranks.add(left, right);
            // Joined pieces go back into the pool, so later rules can build on the results of
            // earlier ones and merges chain. The same pair may be drawn twice, which also
            // exercises repeated rules.
            pieces.push_back(left + right);
        }
        std::string text;
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 4);
        for (const auto scope : {MergeScope::everyOccurrence, MergeScope::leftmost}) {
            EXPECT_EQ(merge(letters(text), ranks, scope), slowMerge(letters(text), ranks, scope)) << text;
        }
    }
}

TEST(Bpe, TheByteAlphabetCoversEveryByteOnce) {
    EXPECT_EQ(byteSymbol('A'), U'A');
    // Bytes without a visible character of their own are numbered upwards from U+0100: byte 0 is
    // U+0100 and the space, byte 32, is U+0120.
    EXPECT_EQ(byteSymbol(' '), U'\u0120');  // "Ġ"
    EXPECT_EQ(byteSymbol(0), U'\u0100');
    // Getting each byte back proves that no two share a symbol. The counter is an int because a
    // std::uint8_t would wrap at 255 and never end the loop.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(symbolByte(byteSymbol(static_cast<std::uint8_t>(b))), b);
    // The 68 renumbered bytes end at U+0143, so this is the first code point past the alphabet.
    EXPECT_EQ(symbolByte(U'\u0144'), std::nullopt);
    EXPECT_EQ(symbolByte(U' '), std::nullopt);
    // The last byte is a UTF-8 lead with nothing after it; it gets its symbol all the same, as the
    // mapping goes byte by byte.
    EXPECT_EQ(byteSymbols("a \xC3"), (Symbols{"a", "\xC4\xA0", "\xC3\x83"}));
}

TEST(Normalization, TheFourForms) {
    const std::string composed = "\xC3\xA9";      // é
    const std::string decomposed = "e\xCC\x81";   // e + combining acute
    const std::string ligature = "\xEF\xAC\x81";  // ﬁ
    EXPECT_EQ(unicode::normalized(decomposed, unicode::NormalizationForm::nfc), composed);
    EXPECT_EQ(unicode::normalized(composed, unicode::NormalizationForm::nfd), decomposed);
    // The ligature has only a compatibility decomposition, so nfc leaves it whole and the nfkc
    // check below splits it.
    EXPECT_EQ(unicode::normalized(ligature, unicode::NormalizationForm::nfc), ligature);
    EXPECT_EQ(unicode::normalized(ligature, unicode::NormalizationForm::nfkc), "fi");
    EXPECT_EQ(unicode::normalized("\xEF\xBC\xA1" + composed, unicode::NormalizationForm::nfkd), "A" + decomposed);
    EXPECT_EQ(unicode::normalized("plain", unicode::NormalizationForm::nfkc), "plain");
    // Invalid bytes are repaired.
    EXPECT_EQ(unicode::normalized("a\xFF", unicode::NormalizationForm::nfc), "a\xEF\xBF\xBD");
}

TEST(Normalization, DecomposedTextKeepsItsCutsBackToTheOriginal) {
    using Cuts = std::vector<std::pair<std::size_t, std::size_t>>;
    // "é" (2 bytes) becomes "e" + acute (3 bytes): one piece, cut only
    // around it; "a" and the broken byte are pieces of their own.
    const auto d = unicode::decomposedWithCuts(
        "a\xC3\xA9\xFF"
        "e\xCC\x81");
    // The literal is broken before "e" because a hex escape takes every hex digit that follows.
    // Unlike normalized(), this keeps the broken byte as it is.
    EXPECT_EQ(d.text,
              "ae\xCC\x81\xFF"
              "e\xCC\x81");
    // Each pair is an offset in the decomposed text and its offset in the original. After "a" both
    // are 1; "é" adds 3 and 2, giving 4 and 3; the broken byte gives 5 and 4; the accented "e"
    // that came decomposed adds 3 to both, giving 8 and 7.
    EXPECT_EQ(d.cuts, (Cuts{{0, 0}, {1, 1}, {4, 3}, {5, 4}, {8, 7}}));
    EXPECT_EQ(d.originalOffset(4), 3u);
    EXPECT_EQ(d.originalOffset(2), std::nullopt);  // between "e" and its accent
    EXPECT_EQ(unicode::decomposedWithCuts("<e\xCC\x81>").cuts, (Cuts{{0, 0}, {1, 1}, {4, 4}, {5, 5}}));
    const auto empty = unicode::decomposedWithCuts("");
    EXPECT_TRUE(empty.text.empty());
    EXPECT_EQ(empty.cuts, (Cuts{{0, 0}}));
}

TEST(ParseFloat, TheWholeTextInTheCLocale) {
    EXPECT_EQ(parseFloat("-0.25"), -0.25f);
    EXPECT_EQ(parseFloat("1e3"), 1000.0f);
    EXPECT_EQ(parseFloat("+2"), 2.0f);
    EXPECT_TRUE(std::isinf(*parseFloat("-inf")));
    EXPECT_EQ(parseFloat(""), std::nullopt);
    EXPECT_EQ(parseFloat(" 1"), std::nullopt);
    EXPECT_EQ(parseFloat("1 "), std::nullopt);
    EXPECT_EQ(parseFloat("1,5"), std::nullopt);
    // The explicit length carries the zero byte into the view; a parser that stopped there would
    // answer 1. The literal is split because "\02" would be a single octal escape.
    EXPECT_EQ(parseFloat(std::string_view("1\0"
                                          "2",
                                          3)),
              std::nullopt);
}

}  // namespace
}  // namespace vd::text::bpe
