#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Characters, LettersAndMarks) {
    struct Case {
        char32_t c;
        bool letter;
        bool letterOrMark;
    };
    const Case cases[] = {
        {U'a', true, true},       {U'Ж', true, true},
        {U'中', true, true},      {U'ʰ', true, true},
        {U'\u0301', false, true}, {U'7', false, false},
        {U'.', false, false},     {U' ', false, false},
        {U'€', false, false},     {U'\U0001F600', false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::unicode::isLetter(c.c), c.letter) << static_cast<unsigned>(c.c);
        EXPECT_EQ(vd::unicode::isLetterOrMark(c.c), c.letterOrMark) << static_cast<unsigned>(c.c);
    }
}

TEST(Characters, NumericMeansAnyNumericValueNotOnlyAsciiDigits) {
    for (char32_t c : {U'7', U'\u0663', U'\u00BD', U'\u2167', U'\u4E09'}) {
        EXPECT_TRUE(vd::unicode::isNumeric(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'.', U'-', U' '}) EXPECT_FALSE(vd::unicode::isNumeric(c)) << static_cast<unsigned>(c);
}

TEST(Characters, Utf16CharacterEndsKeepCombiningMarksAndPairsTogether) {
    EXPECT_TRUE(vd::unicode::characterEnds(u"").empty());
    EXPECT_EQ(vd::unicode::characterEnds(u"ab"), (std::vector<std::size_t>{1, 2}));
    // e + combining acute, a surrogate pair, CR LF.
    EXPECT_EQ(vd::unicode::characterEnds(u"e\u0301\U0001F600\r\nx"), (std::vector<std::size_t>{2, 4, 6, 7}));
}

}  // namespace
