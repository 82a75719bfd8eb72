#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace {

using vd::speech::TextUnits::characterStarts;
using vd::speech::TextUnits::scalarStarts;

// The fast cut agrees with ICU's character breaks on every kind of
// neighbourhood: ASCII around combining marks, emoji sequences, flags,
// Hangul, line breaks, prepended marks.
TEST(TextUnits, CharacterStartsAgreeWithIcu) {
    const std::vector<std::string> texts = {
        "",
        "plain ascii",
        "a\r\nb\n\rc\r\r\n",
        "cafe\u0301 ok",
        "e\u0301\u0302x",
        " \u0301x",
        "👍🏽 👨‍👩‍👧 🇫🇷🇩🇪 #\uFE0F\u20E3",
        "한국어 \u1100\u1161\u11A8",
        "\u0600123 a\u0903b",
        "təˈmɑːtoʊ, ɡaʁsˈɔ̃!",
        "x\u200Dy",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(characterStarts(text), vd::unicode::characterBoundaries(text)) << text;
    }
}

TEST(TextUnits, MalformedBytesAreUnitsOfTheirOwn) {
    const std::string text = "a\xff\xc3\xa9\xe2\x82";
    EXPECT_EQ(scalarStarts(text), (std::vector<std::size_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(characterStarts(text), (std::vector<std::size_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(scalarStarts(""), std::vector<std::size_t>{0});
}

}  // namespace
