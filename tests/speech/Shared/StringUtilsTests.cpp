/*
 * Checks an edit distance over text and a filter that keeps recognised tokens to one script, by
 * comparing results with fixed values. The filter tests go from the outside in: a language maps to
 * a script, a text fits a script or not, and a choice among scored tokens falls on one whose text
 * fits. Non-ASCII text is spelled as UTF-8 bytes in hex escapes, so the expected values do not
 * depend on the encoding of the source. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "speech/Shared/StringUtils.hpp"
#include "speech/Shared/TokenLanguageFilter.hpp"

namespace vd::speech {
namespace {

TEST(StringUtils, LevenshteinDistance) {
    struct Case {
        const char* a;
        const char* b;
        int distance;
    };
    // Distances count whole user-visible characters, not bytes or code points. For example,
    // "kitten" becomes "sitting" by replacing k and e and appending g, which makes 3, while "ab"
    // to "ba" costs 2 because a swap is two edits.
    const Case cases[] = {
        {"flaw", "lawn", 2},
        {"", "abc", 3},
        {"abc", "", 3},
        {"kitten", "kitten", 0},
        {"kitten", "sitting", 3},
        {"ab", "ba", 2},                               // no transposition
        {"caf\xC3\xA9", "cafe\xCC\x81", 0},            // precomposed and combining e-acute are one character
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "x", 1},  // emoji with skin tone is one character
        {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\xB0\xD1\x80", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The overload for sequences compares elements directly; dropping the 2 is the single edit.
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
}

TEST(TokenLanguageFilter, LanguagesAndScripts) {
    // The size and both ends pin the table, so adding, removing or moving a language at either end
    // has to be reflected here.
    ASSERT_EQ(allLanguages().size(), 28u);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(allLanguages().back(), Language::greek);
    EXPECT_EQ(rawValue(Language::slovenian), "sl");
    EXPECT_EQ(languageFromRawValue("sr"), Language::serbian);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    EXPECT_FALSE(languageFromRawValue("xx").has_value());
    // Codes are matched with their case: "en" style lower case is required, and an unknown code
    // gives an empty optional instead of a default language.
    EXPECT_FALSE(languageFromRawValue("EN").has_value());
    for (Language language : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
}

TEST(TokenLanguageFilter, ScriptMatching) {
    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    };
    // Text without letters fits every script, but one letter of another script spoils the match,
    // so Greek mixed with ASCII fits none. The mixed literal is split in two because a hex escape
    // takes in every hex digit that follows, and the "b" would become part of it.
    const Case cases[] = {
        {"", true, true, true},
        {"12, 3!", true, true, true},
        {"hello", true, false, false},
        {"caf\xC3\xA9", true, false, false},                           // Latin-1 letter
        {"\xD0\xBF\xD1\x80\xD0\xB8\xE2\x82\xAC", false, true, false},  // Cyrillic word with the euro sign
        {"\xCE\xB1\xCE\xB2", false, false, true},
        {"\xCE\xB1"
         "b",
         false, false, false},                  // Greek with an ASCII letter
        {"\xC2\x85", false, false, false},      // C1 control
        {"\xE4\xB8\xAD", false, false, false},  // Han
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(TokenLanguageFilter, FilterTopK) {
    const std::unordered_map<int, std::string> vocabulary = {
        {5, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // a Cyrillic word
        {9, "\xE2\x96\x81hello"},
        {11, "\xE2\x96\x81"},
    };
    // Token 5 has the larger logit but is Cyrillic, so 9 wins. Its probability is still taken over
    // both candidates: e^1 / (e^2 + e^1), about 0.269, and not 1 as it would be over the Latin
    // ones alone.
    auto choice = TokenLanguageFilter::filterTopK({5, 9}, {2.0f, 1.0f}, vocabulary, Script::latin);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 9);
    EXPECT_NEAR(choice->probability, std::exp(-1.0) / (1 + std::exp(-1.0)), 1e-6);

    choice = TokenLanguageFilter::filterTopK({5, 9}, {2.0f, 1.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 5);

    // A bare boundary mark is kept for every script; equal logits keep the first.
    choice = TokenLanguageFilter::filterTopK({9, 11, 5}, {0.5f, 0.5f, 0.5f}, vocabulary, Script::greek);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 11);
    EXPECT_NEAR(choice->probability, 1.0f / 3.0f, 1e-6f);

    // No choice is made when no candidate fits the script, when the ids are absent from the
    // vocabulary, or when the lists are empty.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({5}, {1.0f}, vocabulary, Script::greek).has_value());
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({77, 78}, {1.0f, 2.0f}, vocabulary, Script::latin).has_value());
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, vocabulary, Script::latin).has_value());

    // Positions beyond the shorter list count neither for the choice nor the probability.
    choice = TokenLanguageFilter::filterTopK({9, 5, 11}, {1.0f}, vocabulary, Script::latin);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 9);
    EXPECT_FLOAT_EQ(choice->probability, 1.0f);

    // A non-finite largest logit gives probability 0.
    choice = TokenLanguageFilter::filterTopK({9, 5}, {1.0f, INFINITY}, vocabulary, Script::latin);
    // Token 9 is still chosen, since the infinite logit belongs to a Cyrillic token. Normalising
    // by an infinite maximum would involve infinity minus infinity, which is NaN, hence the fixed
    // 0.
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->probability, 0.0f);
}

}  // namespace
}  // namespace vd::speech
