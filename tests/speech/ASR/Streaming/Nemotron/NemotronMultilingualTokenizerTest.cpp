// The multilingual tokenizer: text without the language tags, the first
// tag with a piece naming the language, the tag look-up, bracket stripping.

#include <gtest/gtest.h>

#include <fstream>

#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

const std::string kMark = "\xE2\x96\x81";

NemotronMultilingualTokenizer tokenizerIn(const vd::test::TempDir& dir) {
    // 7 <en> and 8 <de> are tags, 9 is a tag id without a piece; 12 spells
    // a tag but is no tag id.
    std::ofstream(dir / "tokenizer.json") << R"({"7": "<en>", "8": "<de>", "10": ")" + kMark + R"(Hello", "11": ")" +
                                                 kMark + R"(world", "12": "<fr>", "20": ")" + kMark + R"(a", "21": ")" +
                                                 kMark + kMark + kMark + R"(", "22": "b", "23": ")" + kMark +
                                                 R"(c\n"})";
    return NemotronMultilingualTokenizer(dir / "tokenizer.json", {7, 8, 9});
}

TEST(NemotronMultilingualTokenizer, DecodesTextAndTheFirstAnnouncedLanguage) {
    vd::test::TempDir dir;
    const auto tokenizer = tokenizerIn(dir);
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
        std::optional<std::string> language;
    };
    const std::vector<Case> cases = {
        {{}, "", std::nullopt},
        {{7, 10, 11}, "Hello world", "en"},
        // A tag after the text counts like one before it; the first wins.
        {{10, 8, 7}, "Hello", "de"},
        // A tag id without a piece names nothing; the next tag still may.
        {{9, 8, 10}, "Hello", "de"},
        // Inner runs of spaces collapse; the leading one is trimmed.
        {{20, 21, 22}, "a b", std::nullopt},
        // A line break at the end stays.
        {{23}, "c\n", std::nullopt},
        // Unknown ids are skipped; a piece that spells a tag but is no tag
        // id is text.
        {{999, 10, 12}, "Hello<fr>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        EXPECT_EQ(tokenizer.decode(c.ids), (NemotronMultilingualDecoded{c.text, c.language}));
    }
    EXPECT_EQ(tokenizer.rawToken(10), kMark + "Hello");
    EXPECT_EQ(tokenizer.rawToken(1000), std::nullopt);
}

TEST(NemotronMultilingualTokenizer, FindsTagsAndStripsBrackets) {
    vd::test::TempDir dir;
    const auto tokenizer = tokenizerIn(dir);
    EXPECT_EQ(tokenizer.langTagTokenId("en"), 7);
    EXPECT_EQ(tokenizer.langTagTokenId("de"), 8);
    EXPECT_EQ(tokenizer.langTagTokenId("EN"), std::nullopt);
    // "<fr>" is a piece, but not of a tag id.
    EXPECT_EQ(tokenizer.langTagTokenId("fr"), std::nullopt);
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"<en>", "en"}, {"<>", ""}, {"<", "<"}, {"en>", "en>"}, {"<en", "<en"}, {"<<en>>", "<en>"}, {"", ""}}) {
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(in), out) << in;
    }
}

TEST(NemotronMultilingualTokenizer, PassesOnTheVocabularyErrors) {
    vd::test::TempDir dir;
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir / "missing.json", {}));
    std::ofstream(dir / "bad.json") << "[1, 2]";
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir / "bad.json", {}));
}

}  // namespace
}  // namespace vd::speech
