#include <gtest/gtest.h>

#include <string>

#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace {

using namespace vd::speech::TtsInputLimits;

// Characters, not bytes, are counted: a text of many-byte letters is as long
// as a text of ASCII letters of the same count.
TEST(TtsInputLimits, CountsCharactersUpToTheLimit) {
    EXPECT_EQ(characterCount("a\u00e9\u4e2d\U0001F600"), 4u);
    EXPECT_EQ(characterCount("\xff\xfe"), 2u);  // stray bytes count one each
    struct Case {
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {std::string(maxTextCharacters, 'a'), false},
        {std::string(maxTextCharacters + 1, 'a'), true},
        {[] {
             std::string t;
             for (std::size_t i = 0; i < maxTextCharacters; ++i) t += "\u4e2d";
             return t;
         }(),
         false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto refusal = textTooLong(c.text);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.text.size();
    }
    EXPECT_EQ(*textTooLong(std::string(1u << 20, 'x')),
              "text of 1048576 characters is longer than the 10000 one call speaks");
    EXPECT_FALSE(tooManySymbols(maxSymbols, "tokens"));
    EXPECT_EQ(*tooManySymbols(maxSymbols + 1, "tokens"), "20001 tokens are more than the 20000 one call speaks");
}

}  // namespace
