#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <vector>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(Characters, LettersMarksPunctuationAndSymbols) {
    struct Case {
        char32_t c;
        bool letter;
        bool letterOrMark;
        bool punctuation;
        bool symbol;
    };
    const Case cases[] = {
        {U'a', true, true, false, false},       {U'Ж', true, true, false, false},
        {U'中', true, true, false, false},      {U'ʰ', true, true, false, false},
        {U'\u0301', false, true, false, false}, {U'7', false, false, false, false},
        {U'.', false, false, true, false},      {U' ', false, false, false, false},
        {U'\u2014', false, false, true, false}, {U'\u00AB', false, false, true, false},
        {U'_', false, false, true, false},      {U'+', false, false, false, true},
        {U'€', false, false, false, true},      {U'\U0001F600', false, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::unicode::isLetter(c.c), c.letter) << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isLetterOrMark(c.c), c.letterOrMark) << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isPunctuation(c.c), c.punctuation) << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isSymbol(c.c), c.symbol) << static_cast<unsigned>(c.c);
    }
}

TEST(Characters, EmojiPropertyIsWiderThanPictographicEmoji) {
    // "#", "*" and the digits carry the property (they start keycap
    // sequences) without being drawn as emoji on their own.
    struct Case {
        char32_t c;
        bool property;
        bool pictographic;
    };
    const Case cases[] = {
        {U'#', true, false},         {U'*', true, false},       {U'7', true, false},
        {U'\U0001F44D', true, true}, {U'\u00A9', true, false},  {U'a', false, false},
        {U'\u20AC', false, false},   {U'\u2026', false, false}, {U'\u231A', true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::unicode::hasEmojiProperty(c.c), c.property) << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isPictographicEmoji(c.c), c.pictographic) << static_cast<unsigned>(c.c);
    }
}

TEST(Characters, NumericMeansAnyNumericValueNotOnlyAsciiDigits) {
    for (char32_t c : {U'7', U'\u0663', U'\u00BD', U'\u2167', U'\u4E09'}) {
        EXPECT_TRUE(vd::unicode::isNumeric(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'.', U'-', U' '}) EXPECT_FALSE(vd::unicode::isNumeric(c)) << static_cast<unsigned>(c);
}

TEST(Characters, WholeNumberValuesOfEveryScript) {
    const struct {
        char32_t c;
        std::optional<long long> value;
    } cases[] = {{U'7', 7},
                 {U'\uFF17', 7},
                 {U'\u0663', 3},
                 {U'\u4E94', 5},
                 {U'\u216B', 12},
                 {U'\u4E07', 10000},
                 {U'\u00BD', std::nullopt},
                 {U'a', std::nullopt},
                 {U'-', std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(vd::unicode::wholeNumberValue(c.c), c.value) << static_cast<unsigned>(c.c);
}

TEST(Characters, Utf16CharacterEndsKeepCombiningMarksAndPairsTogether) {
    EXPECT_TRUE(vd::unicode::characterEnds(u"").empty());
    EXPECT_EQ(vd::unicode::characterEnds(u"ab"), (std::vector<std::size_t>{1, 2}));
    // e + combining acute, a surrogate pair, CR LF.
    EXPECT_EQ(vd::unicode::characterEnds(u"e\u0301\U0001F600\r\nx"), (std::vector<std::size_t>{2, 4, 6, 7}));
}

TEST(Characters, AlphabeticLowercaseAndNumberCategory) {
    struct Case {
        char32_t c;
        bool alphabetic;
        bool lowercase;
        bool number;
    };
    // U+0345 is a combining mark with the Alphabetic and Lowercase
    // properties; U+2167 (Roman eight) is a letter number and Alphabetic;
    // U+4E09 has a numeric value but is a letter, not a number; U+00AA is
    // Lowercase without being a lower-case letter.
    const Case cases[] = {
        {U'a', true, true, false},
        {U'Z', true, false, false},
        {U'7', false, false, true},
        {U'\u0663', false, false, true},
        {U'\u00BD', false, false, true},
        {U'\u00B2', false, false, true},
        {U'\u2167', true, false, true},
        {U'\u4E09', true, false, false},
        {U'\u0345', true, true, false},
        {U'\u00AA', true, true, false},
        {U'\u00DF', true, true, false},
        {U'-', false, false, false},
        {U'\U0001F600', false, false, false},
        {U'\u0301', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::unicode::isAlphabetic(c.c), c.alphabetic) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isLowercase(c.c), c.lowercase) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isNumberCategory(c.c), c.number) << std::hex << static_cast<unsigned>(c.c);
    }
}

}  // namespace

TEST(Characters, DiacriticIsTheAccentPropertyNotEveryMark) {
    // The combining acute, diaeresis and cedilla, the spacing acute and the
    // length mark are diacritics; a letter, a digit, the enclosing circle
    // (a mark, no accent) and the apostrophe are not.
    for (const char32_t c : {U'\u0301', U'\u0308', U'\u0327', U'\u00B4', U'\u02D0', U'\u0303'}) {
        EXPECT_TRUE(vd::unicode::isDiacritic(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'a', U'\u00E9', U'7', U'\u20DD', U'\''}) {
        EXPECT_FALSE(vd::unicode::isDiacritic(c)) << std::hex << static_cast<unsigned>(c);
    }
}
