#include <gtest/gtest.h>

#include "speech/Chatterbox.hpp"
#include "speech/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

using vd::test::failureOf;
using Ids = std::vector<std::int64_t>;

const std::string kSupported = "ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr";

TEST(ChatterboxErrorTest, MessagesNameTheirPayloads) {
    const std::vector<std::pair<ChatterboxError, std::string>> cases = {
        {ChatterboxError::unsupportedLanguage("zh"),
         "Chatterbox language 'zh' is not supported by the native frontend yet (needs language-specific text "
         "preprocessing). Supported: " +
             kSupported},
        {ChatterboxError::textTooLong(221, 220),
         "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the dadez's "
         "conditioning); split the text"},
        {ChatterboxError::generationTooLong(451, 450),
         "Generated 451 speech tokens but the usable budget is 450 \u2248 18.0 s of audio (the flow bucket minus the "
         "dadez's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::processingFailed("models unavailable"), "Chatterbox synthesis failed: models unavailable"},
        {ChatterboxError::malformedAsset("x"), "Chatterbox asset is malformed: x"},
        {ChatterboxError::downloadFailed("y"), "Chatterbox download failed: y"},
        {ChatterboxError::modelNotFound("z"), "Chatterbox model not found: z"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(error.what(), message);
    EXPECT_EQ(ChatterboxError::generationTooLong(1, 437).what(),
              std::string("Generated 1 speech tokens but the usable budget is 437 \u2248 17.5 s of audio (the flow "
                          "bucket minus the dadez's prompt tokens); split the text or load "
                          "ChatterboxNanoOutputCapacity.extended (Nano only)"));
    for (const auto code : ChatterboxConstants::unsupportedLanguages)
        EXPECT_FALSE(ChatterboxConstants::isSupportedLanguage(code)) << code;
}

TEST(ChatterboxTokenizerTest, PuncNormCleansPunctuationAndEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        {" \t\n ", "."},
        {"hello world", "Hello world."},
        {"  hello", "hello."},
        {"Wait... what", "Wait,  what."},
        {"Hello...", "Hello,"},
        {"Note: it works; really", "Note, it works,  really."},
        {"\u2018hi\u2019", "'hi'."},
        {"Why\uFF1F", "Why\uFF1F"},
        {"\u201CQuote\u201D \u2014 then\u2026", "\"Quote\" - then,"},
        {"a - b", "A, b."},
        {"x ,y", "X,y."},
        {"line\r\nbreak\u00A0and\ttab", "Line break and tab."},
        // Full upper-casing of the first letter: ß becomes SS.
        {"\u00DFtra\u00DFe", "SStra\u00DFe."},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
        {"\u3053\u3093\u306B\u3061\u306F\u3002", "\u3053\u3093\u306B\u3061\u306F\u3002"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(input), expected) << input;
}

// A vocabulary of single letters, the merges "h i", "t h", "th e", "a a",
// and the language and space tokens as added tokens.
const char* const kTokenizerJson = R"({
  "added_tokens": [{"id": 3, "content": "[en]"}, {"id": 2, "content": "[SPACE]"}, {"id": 40, "content": "hi"}],
  "model": {
    "vocab": {"[UNK]": 7, "[SPACE]": 2, "[en]": 3, "h": 10, "i": 11, "t": 12, "e": 13, "r": 14, "a": 15,
              "hi": 20, "th": 21, "the": 22, "aa": 23, "[": 24, ".": 25, "?": 26, "\u0301": 27},
    "merges": ["h i", ["t", "h"], "th e", "a a", "x y z", 5]
  }
})";

TEST(ChatterboxTokenizerTest, EncodesTagSpacesAndBpeRuns) {
    const auto tokenizer = ChatterboxTokenizer::fromJson(kTokenizerJson);
    EXPECT_EQ(tokenizer.unkId(), 7);
    // "[en]hi[SPACE]there": the tag, BPE of "hi", the space, BPE of "there".
    EXPECT_EQ(tokenizer.encode("Hi there", "EN"), (Ids{3, 20, 2, 22, 14, 13}));
    // Two spaces give two ids; a tab or a line break none.
    EXPECT_EQ(tokenizer.encode("hi  hi\thi\nhi", "en"), (Ids{3, 20, 2, 2, 20, 20, 20}));
    // "aaa": the leftmost pair merges first; "aa a" has no rank.
    EXPECT_EQ(tokenizer.encode("aaa", "en"), (Ids{3, 23, 15}));
    // A "[" that starts no added token is a punctuation run of its own;
    // "hi" as an added token never matches (it does not begin with "[").
    EXPECT_EQ(tokenizer.encode("[hi?", "en"), (Ids{3, 24, 20, 26}));
    // A language without a tag token is plain text; unknown characters
    // become [UNK]; NFKD splits the accent off and it stays in its word.
    EXPECT_EQ(tokenizer.encode("Z\u00E9", "FR"), (Ids{24, 7, 14, 7, 7, 13, 27}));
    EXPECT_EQ(tokenizer.encode("", "en"), (Ids{3}));
    // Added tokens are matched longest first.
    const auto overlapping = ChatterboxTokenizer::fromJson(
        R"({"added_tokens": [{"id": 1, "content": "[a]"}, {"id": 2, "content": "[a]b"}],
            "model": {"vocab": {"a": 5}}})");
    EXPECT_EQ(overlapping.addedTokens().front().content, "[a]b");
    EXPECT_EQ(overlapping.encode("[a]b[a]", "x"), (Ids{1, 1, 1, 2, 1}));
}

TEST(ChatterboxTokenizerTest, RefusesMalformedFilesAndOutOfRangeIds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([1, 2])", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": []}})", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": {"a": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model": {"vocab": {"a": "1"}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[x]"}]})",
         "tokenizer json: malformed added_tokens entry"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": 3, "id": 1}]})",
         "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto& [json, message] : cases) {
        EXPECT_EQ(failureOf([&] { ChatterboxTokenizer::fromJson(json); }), "Chatterbox asset is malformed: " + message)
            << json;
    }
    // Added tokens that are not all objects are ignored, not refused.
    EXPECT_TRUE(
        ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {}}, "added_tokens": [1]})").addedTokens().empty());
    EXPECT_NE(failureOf([] { ChatterboxTokenizer::fromJson("{"); }), "no error");

    const auto tokenizer = ChatterboxTokenizer::fromJson(kTokenizerJson);
    EXPECT_EQ(failureOf([&] { tokenizer.validate(41); }), "no error");
    EXPECT_EQ(failureOf([&] { tokenizer.validate(40); }),
              "Chatterbox asset is malformed: tokenizer added-token id 40 for 'hi' outside 0..<40");
    EXPECT_EQ(failureOf([&] { tokenizer.validate(27); }),
              "Chatterbox asset is malformed: tokenizer vocab id 27 for '\u0301' outside 0..<27");
    const auto outside = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 1}}})");
    EXPECT_EQ(failureOf([&] { outside.validate(1); }),
              "Chatterbox asset is malformed: tokenizer vocab id 1 for 'a' outside 0..<1");
    // An id far beyond 32 bits is not folded into range.
    const auto huge = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"[UNK]": 4294967296}}})");
    EXPECT_EQ(failureOf([&] { huge.validate(10); }),
              "Chatterbox asset is malformed: tokenizer vocab id 4294967296 for '[UNK]' outside 0..<10");
    const auto unk = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {}}})");
    EXPECT_EQ(failureOf([&] { unk.validate(1); }), "Chatterbox asset is malformed: tokenizer [UNK] id 1 out of range");

    vd::test::TempDir folder;
    EXPECT_NE(failureOf([&] { ChatterboxTokenizer(folder.path() / "absent.json"); }), "no error");
}

}  // namespace
}  // namespace vd::speech
