#include "platform/text/Characters.hpp"

#include <gtest/gtest.h>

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

}  // namespace
