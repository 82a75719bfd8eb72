#include "platform/text/Characters.hpp"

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

}  // namespace
