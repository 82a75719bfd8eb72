/*
 * Pins the text side of Nano: window arithmetic, punctuation clean-up and the byte-level
 * tokenizer. Text becomes ids in two separate steps, puncNorm and then encode; the cases call them
 * apart, so encode is given raw text here. The encoding and refusal tests share three small
 * in-memory texts, and the expected ids can be read off kVocab by hand. Failures are compared as
 * text, where "no error" stands for a call that did not throw.
 */
#include <gtest/gtest.h>

#include "platform/text/Text.hpp"
#include "speech/Chatterbox.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

using vd::test::failureOf;
using Ids = std::vector<std::int64_t>;
namespace C = ChatterboxNanoConstants;

TEST(ChatterboxNanoConstantsTest, CapacitiesFixWindowsAndBudgets) {
    using Capacity = ChatterboxNanoOutputCapacity;
    // The budget is what a limit leaves after the second argument: 447 + 50 = 497 for standard,
    // 947 + 50 = 997 for extended.
    EXPECT_EQ(C::generationBudget(Capacity::standard, 50), 447);
    EXPECT_EQ(C::generationBudget(Capacity::extended, 50), 947);
    EXPECT_EQ(C::generationBudget(Capacity::standard, 496), 1);
    EXPECT_EQ(C::generationBudget(Capacity::standard, 497), 0);
    // Past the limit the result is clamped: 497 - 500 would be -3, but the budget stays at 0.
    EXPECT_EQ(C::generationBudget(Capacity::standard, 500), 0);
    EXPECT_EQ(C::melFrameBucketOf(Capacity::extended), 2000);
    EXPECT_EQ(C::vocoderSamplesOf(Capacity::standard), 480000);
    EXPECT_EQ(C::vocoderSamplesOf(Capacity::extended), 960000);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("extended"), Capacity::extended);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("Extended"), std::nullopt);
    EXPECT_EQ(rawValue(Capacity::standard), "standard");
}

TEST(ChatterboxNanoTokenizerTest, PuncNormCleansPunctuationAndEnds) {
    // Empty input gets the stock sentence, while spaces shrink to nothing and get no full stop. A
    // leading space blocks the capital, because the first character is looked at before the space
    // is dropped. The ellipsis character becomes a comma, which already counts as an ending; a
    // closing quote and the ideographic full stop do not, so a "." follows them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        {"   ", ""},
        {"hello   world", "Hello world."},
        {"wait\u2026", "Wait,"},
        {" hello", "hello."},
        {"Note: yes", "Note, yes."},
        {"\u201CHi\u201D", "\"Hi\"."},
        {"a \u2014 b \u2013 c ,d", "A - b - c,d."},
        // Only these five end a sentence here; "..." is not replaced.
        {"Why? ", "Why?"},
        {"so...", "So..."},
        {"\u00DF", "SS."},
        {"end\u3002", "End\u3002."},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(input), expected) << input;
}

// Byte-level symbols: "Ġ" (U+0120) is the space, "Ċ" (U+010A) the line feed.
const char* const kVocab = R"({"H": 0, "e": 1, "l": 2, "o": 3, "Ġ": 4, "He": 5, "ll": 6, "Hell": 7, "Hello": 8,
  "Ġw": 9, "r": 10, "d": 11, "Ġwor": 12, "w": 13, "ld": 14, "!": 15, "Ċ": 16, "Ġ1": 17, "2": 18, "'s": 19,
  "Ã": 20, "©": 21})";
// Loading must get past the header, the blank line and the three-part last line, which are no
// merge pairs. "Hello" is built up through H e, l l, He ll and Hell o.
const char* const kMerges = "#version: 0.2\n\nH e\nl l\nHe ll\nHell o\nĠ w\nĠw o\nĠwo r\nl d\nĠ 1\n' s\nx y z\n";
const char* const kAdded = R"({"<|x|>": 100, "<|xy|>": 101, "[U]": 102})";

TEST(ChatterboxNanoTokenizerTest, EncodesBytesWithMergesAndAddedTokens) {
    const auto t = ChatterboxNanoTokenizer::fromTexts(kVocab, kMerges, kAdded);
    // "Hello" merges whole; " wor" then "ld"; "!" alone.
    EXPECT_EQ(t.encode("Hello world!"), (Ids{8, 12, 14, 15}));
    // An added token between words cuts them: no merge across it.
    EXPECT_EQ(t.encode("Hello<|x|>world"), (Ids{8, 100, 13, 3, 10, 14}));
    // The longer of two added tokens starting at one place wins.
    EXPECT_EQ(t.encode("<|xy|><|x|>"), (Ids{101, 100}));
    // 's splits off; a symbol the vocabulary lacks gives no id (the "z" of " z").
    EXPECT_EQ(t.encode("He's z"), (Ids{5, 19, 4}));
    // "é" is two bytes, each its own symbol; digits keep their space.
    EXPECT_EQ(t.encode("\u00E9 12\n"), (Ids{20, 21, 17, 18, 16}));
    EXPECT_TRUE(t.encode("").empty());
    // The list is held longest first, not in file order.
    EXPECT_EQ(t.addedTokens().front().content, "<|xy|>");
}

TEST(ChatterboxNanoTokenizerTest, RefusesMalformedFilesAndOutOfRangeIds) {
    const std::string m = "Chatterbox asset is malformed: ";
    // The tuples are vocabulary, added tokens and expected message. A whole number written as 1.0
    // passes as an id; 1.5, a string and null do not.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"[]", "{}", m + "vocab.json: not an object"},
        {R"({"a": "1"})", "{}", m + "vocab.json: non-integer id for 'a'"},
        {R"({"a": 1.5})", "{}", m + "vocab.json: non-integer id for 'a'"},
        {R"({"a": 1.0})", "{}", "no error"},
        {"{}", "3", m + "added_tokens.json: not an object"},
        {"{}", R"({"<t>": null})", m + "added_tokens.json: non-integer id for '<t>'"},
    };
    for (const auto& [vocab, added, message] : cases) {
        EXPECT_EQ(failureOf([&] { ChatterboxNanoTokenizer::fromTexts(vocab, "", added); }), message) << vocab << added;
    }
    EXPECT_NE(failureOf([] { ChatterboxNanoTokenizer::fromTexts("{", "", "{}"); }), "no error");

    const auto t = ChatterboxNanoTokenizer::fromTexts(kVocab, kMerges, kAdded);
    EXPECT_EQ(failureOf([&] { t.validate(103); }), "no error");
    // Both 101 and 102 lie outside; the longest-first order makes 101 the one reported.
    EXPECT_EQ(failureOf([&] { t.validate(101); }), m + "added-token id 101 for '<|xy|>' outside 0..<101");
    // The added tokens are outside 0..<21 too, so this also shows that the vocabulary is checked
    // first.
    EXPECT_EQ(failureOf([&] { t.validate(21); }), m + "vocab id 21 for '\u00A9' outside 0..<21");

    vd::test::TempDir folder;
    vd::test::writeFile(folder / "vocab.json", kVocab);
    vd::test::writeFile(folder / "merges.txt", kMerges);
    vd::test::writeFile(folder / "added.json", "[1]");
    // Read from disk, the message names the real file, added.json, where fromTexts says
    // added_tokens.json.
    EXPECT_EQ(failureOf([&] {
                  ChatterboxNanoTokenizer(folder / "vocab.json", folder / "merges.txt", folder / "added.json");
              }),
              m + "added.json: not an object");
    vd::test::writeFile(folder / "added.json", kAdded);
    EXPECT_EQ(ChatterboxNanoTokenizer(folder / "vocab.json", folder / "merges.txt", folder / "added.json")
                  .encode("Hello world!"),
              (Ids{8, 12, 14, 15}));
}

}  // namespace
}  // namespace vd::speech
