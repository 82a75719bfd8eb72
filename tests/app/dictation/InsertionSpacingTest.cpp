// A dictation that goes in right after text already in the field is kept
// apart from it by one space, and only where a space belongs.
#include <gtest/gtest.h>

#include "app/dictation/text/InsertionSpacing.hpp"

namespace vd::app {
namespace {

struct JoinCase {
    const char* before;
    const char* text;
    const char* joined;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.before << "\" + \"" << c.text << '"'; }

class InsertionSpacingCases : public ::testing::TestWithParam<JoinCase> {};

TEST_P(InsertionSpacingCases, Join) {
    EXPECT_EQ(InsertionSpacing::joined(GetParam().before, GetParam().text), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, InsertionSpacingCases,
    ::testing::Values(
        // After a sentence or a word: one space.
        JoinCase{"Hello there.", "How are you?", " How are you?"},
        JoinCase{"send it to", "Maria", " Maria"},
        JoinCase{"Dear Sam,", "thanks", " thanks"},
        JoinCase{"Grüße aus Köln", "Über", " Über"},
        JoinCase{"that was \u201cfine\u201d", "Next", " Next"},
        // The field already ends in white space, or is empty: nothing more.
        JoinCase{"Hello there. ", "How are you?", "How are you?"},
        JoinCase{"Hello there.\n", "How are you?", "How are you?"},
        JoinCase{"Hello there.\t", "How are you?", "How are you?"},
        JoinCase{"Hello\u00A0", "you", "you"},
        JoinCase{"", "How are you?", "How are you?"},
        // After an opening bracket or quote the word follows it directly.
        JoinCase{"the plan (", "draft", "draft"},
        JoinCase{"he said \u201c", "yes", "yes"},
        JoinCase{"\u00BF", "Qu\u00E9", "Qu\u00E9"},
        // A mark that belongs to the word before takes no space.
        JoinCase{"Hello there", ".", "."},
        JoinCase{"one", ", two", ", two"},
        JoinCase{"(see above", ")", ")"},
        JoinCase{"wait", "\u2026", "\u2026"},
        JoinCase{"wait", "?", "?"},
        // A new line said at the start keeps its line break, with nothing
        // in front of it.
        JoinCase{"Hello there.", "\nNext", "\nNext"}));

TEST(InsertionSpacing, AnEmptyDictationStaysEmpty) {
    EXPECT_EQ(InsertionSpacing::joined("Hello there.", ""), "");
}

TEST(InsertionSpacing, TextThatIsNotUtf8AddsNoSpace) {
    // A field's bytes cut in the middle of a character: nothing is guessed.
    EXPECT_FALSE(InsertionSpacing::needsSpace("caf\xC3", "Next"));
    EXPECT_FALSE(InsertionSpacing::needsSpace("Hello", "\xA9t"));
}

}  // namespace
}  // namespace vd::app
