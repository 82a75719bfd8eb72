#include <gtest/gtest.h>

#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

using namespace vd::speech;

// The scalar-by-scalar walk must cut exactly where the full grapheme rules
// do, whatever the punctuation around the Han text and whatever follows it.
TEST(MandarinText, CharacterBoundariesAgreeWithTheGraphemeRules) {
    const char* texts[] = {
        "你好，世界。",
        "「引文」《书名》【注】——……",
        "a\r\nb\n\r",
        "，\u0301",               // a combining mark joins the comma before it
        "中\u302A文",             // a CJK tone mark joins the Han character
        "cafe\u0301 café «» ¿¡",  // composed and decomposed
        "soft\u00ADhyphen",
        "‼\uFE0F ok",  // an emoji with its variation selector
        "👍🏽好",
        "한국어와 中文",
        "\u200D你\u200C好",
        "ＡＢＣ１２３！？～",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mandarinCharacterBoundaries(text), vd::unicode::characterBoundaries(text));
        EXPECT_EQ(mandarinCharacterCount(text), vd::unicode::characterCount(text));
    }
}
