/*
 * Checks the English text normaliser against exact strings, spacing included. Money is first
 * rewritten as digits with unit words, then each digit run is spelled with a space on both sides,
 * so double spaces in the expected text show where two steps met. The last test runs the whole
 * chain, with punctuation and abbreviations.
 */
#include <gtest/gtest.h>

#include <string>

#include "speech/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

namespace vd::speech {
namespace {

namespace N = LuxTtsEnglishNormalizer;

struct TextCase {
    const char* in;
    const char* out;
};

TEST(LuxTtsNormalizerTest, SpellsNumbersMoneyAndOrdinals) {
    // Four plain digits may be read in pairs, as 1984 is, while 2005 and 3000 stay cardinals. An
    // ordinal follows its number, not its suffix, so "1nd" is "first".
    const TextCase cases[] = {
        {"1,000", " one thousand "},
        {"1,234,567", " one million, two hundred thirty-four thousand, five hundred sixty-seven "},
        {"$5.50", "  five  dollars,  fifty  cents "},
        {"$1", "  one  dollar "},
        {"$0.01", "  one  cent "},
        {"$0", " zero dollars "},
        {"\u00A3100", " one hundred  pounds"},
        {"1/2", " one half "},
        {"3/4", " three quarters "},
        {"2/3", " two third "},
        {"5/0", " five zeroth "},
        {"3.14", " three  point  fourteen "},
        {"50%", " fifty  percent"},
        {"21st", " twenty-first "},
        {"12th", " twelfth "},
        {"3rd", " third "},
        {"100th", " one hundredth "},
        {"1nd", " first "},
        {"1984", " nineteen eighty-four "},
        {"1905", " nineteen oh five "},
        {"1900", " nineteen hundred "},
        {"2000", " two thousand "},
        {"2005", " two thousand five "},
        {"2024", " twenty twenty-four "},
        {"1001", " ten oh one "},
        {"1000", " one thousand "},
        {"3000", " three thousand "},
        {"-5", "- five "},
        {"x 42 y", "x  forty-two  y"},
    };
    for (const auto& c : cases) EXPECT_EQ(N::normalizeNumbers(c.in), c.out) << c.in;
    // The builders' intermediate forms, before the digits are spelled.
    EXPECT_EQ(N::expandDollars("5.50"), " 5 dollars, 50 cents ");
    // Two points cannot be split into dollars and cents, so the amount stays as written.
    EXPECT_EQ(N::expandDollars("1.2.3"), " 1.2.3 dollars ");
    // The sign is worded for a negative number passed directly; in the text "-5" the hyphen stays.
    EXPECT_EQ(N::cardinalWords(-12), "minus twelve");
}

TEST(LuxTtsNormalizerTest, ReadsADigitRunTooLongForANumberDigitByDigit) {
    // Read as one number it would overflow and be spoken as "zero".
    EXPECT_EQ(N::normalizeNumbers("account 12345678901234567890"),
              "account  one two three four five six seven eight nine zero one two three four five six seven eight "
              "nine zero ");
    // The largest value that fits is still read as a number.
    EXPECT_EQ(N::expandDigitRun("9223372036854775807").substr(0, 22), " nine million, two hun");
}

// Abbreviations match in either case, but only as whole words: the hyphen ends "co" in "co-op",
// whereas "doctrine" and the "st" of "1st" are not touched.
TEST(LuxTtsNormalizerTest, MapsPunctuationAndExpandsWholeWordAbbreviations) {
    const TextCase cases[] = {
        {"a\uFF0Cb\u3002", "a,b."},
        {"wait...", "wait\u2026"},
        {"\u00B7\u00B7\u00B7 \u30FB\u30FB\u30FB \u22EF", "\u2026 \u2026 \u2026"},
        {"\u201Cit\u2019s\u201D", "\"it's\""},
        {"Dr. Smith", "doctor. Smith"},
        {"ST St st", "saint saint saint"},
        {"1st", " first "},
        {"co-op", "company-op"},
        {"Mrs Mr", "misess mister"},
        {"etc btw", "et cetera by the way"},
        {"doctrine", "doctrine"},
    };
    for (const auto& c : cases) EXPECT_EQ(N::normalize(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vd::speech
