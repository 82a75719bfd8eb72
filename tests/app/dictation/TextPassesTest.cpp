// The dictation text passes: fix rules, snippets, format commands and the
// vocabulary prompt.
#include <gtest/gtest.h>

#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/stores/Snippets.hpp"
#include "app/dictation/text/Replacements.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

// The rules are pairs of trigger and replacement, applied in the order given.
struct PassCase {
    const char* input;
    std::vector<std::pair<std::string, std::string>> rules;
    const char* expected;
};

// Googletest finds this by argument-dependent lookup and names a failing case by its input instead
// of dumping the struct's bytes.
void PrintTo(const PassCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class FixRuleCases : public ::testing::TestWithParam<PassCase> {};

TEST_P(FixRuleCases, Apply) {
    std::vector<FixRule> fixes;
    // Every rule gets the same id, so the outcome must not depend on ids being distinct.
    for (const auto& [from, to] : GetParam().rules) fixes.push_back({"id", from, to});
    EXPECT_EQ(applyFixRules(GetParam().input, fixes), GetParam().expected);
    // A snippet with the same trigger and expansion behaves the same way.
    std::vector<Snippet> snippets;
    for (const auto& [from, to] : GetParam().rules) snippets.push_back({"id", from, to});
    EXPECT_EQ(applySnippets(GetParam().input, snippets), GetParam().expected);
}

// Triggers match whole words in any case, so "controls" and "addresses" stay. The dot in "a.b" is
// a plain dot, and a blank trigger is passed over. Rules chain: "a b" becomes "c", which the next
// rule turns into "d". In a replacement, $0 stands for the matched text, so "$0!" gives "wow!",
// while $5 and $1 stay as written. A backslash makes the next character literal: \$0 gives $0.
INSTANTIATE_TEST_SUITE_P(
    Rules, FixRuleCases,
    ::testing::Values(PassCase{"Run Cube Control now", {{"cube control", "kubectl"}}, "Run kubectl now"},
                      PassCase{"two cube controls", {{"cube control", "kubectl"}}, "two cube controls"},
                      PassCase{"a +1 from me", {{"+1", "plus one"}}, "a +1 from me"},
                      PassCase{"a.b and a*b", {{"a.b", "X"}}, "X and a*b"}, PassCase{"wow", {{"wow", "$0!"}}, "wow!"},
                      PassCase{"a b", {{"a b", "c"}, {"c", "d"}}, "d"},
                      // A user's dollar amounts are text, not group references.
                      PassCase{"the fee", {{"fee", "costs $5"}}, "the costs $5"},
                      PassCase{"the price", {{"price", "$1 or $9.99"}}, "the $1 or $9.99"},
                      PassCase{"cash", {{"cash", "\\$0 and \\\\"}}, "$0 and \\"},
                      PassCase{"keep me", {{"  \t ", "never"}}, "keep me"},
                      PassCase{"Mix UPPER case", {{"upper", "lower"}}, "Mix lower case"},
                      PassCase{
                          "my address please", {{"my address", "1 Main Street\nTown"}}, "1 Main Street\nTown please"},
                      PassCase{"addresses", {{"addr", "x"}}, "addresses"}));

TEST(SnippetPass, LaterTriggersSeeEarlierExpansionsAndDuplicatesApplyOnce) {
    // The first snippet leaves no "sign off" for the second to find. The third then matches
    // "Support desk" inside the first one's expansion, and its own output, which holds the trigger
    // again, is not expanded once more.
    const std::vector<Snippet> snippets{{"1", "sign off", "Kind regards,\nSupport desk"},
                                        {"2", "sign off", "ignored"},
                                        {"3", "support desk", "the Support Desk"}};
    EXPECT_EQ(applySnippets("Thanks, sign off.", snippets), "Thanks, Kind regards,\nthe Support Desk.");
}

struct FormatCase {
    const char* input;
    const char* expected;
};

class FormatCommandCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCommandCases, Apply) { EXPECT_EQ(FormatCommands::apply(GetParam().input), GetParam().expected); }

// A command takes the spaces around it along, and the full stop after "new paragraph." too, but
// the comma before it stays. "renew lines" contains the letters of "new line" but not as whole
// words. A command alone keeps its line feeds: the result is not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Commands, FormatCommandCases,
    ::testing::Values(FormatCase{"first item next bullet second item", "first item\n\u2022 second item"},
                      FormatCase{"Dear team, new paragraph. Thanks", "Dear team,\n\nThanks"},
                      FormatCase{"Hello New Line world", "Hello\nworld"}, FormatCase{"a bullet point b", "a\n\u2022 b"},
                      FormatCase{"renew lines", "renew lines"}, FormatCase{"new paragraph", "\n\n"}));

TEST(VocabularyPrompt, TrimsDropsEmptiesAndJoins) {
    // The empty term leaves no stray comma behind.
    EXPECT_EQ(vocabularyPrompt({{" Kubernetes ", "", "\tOKR"}, {}}), "Kubernetes, OKR");
    EXPECT_EQ(vocabularyPrompt({}), "");
}

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    // Two code points in eight bytes count as one character.
    EXPECT_EQ(vd::unicode::characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up, skin tone
    // The first é is an e with a combining accent and the last a single code point; each counts
    // once, with the t between them.
    EXPECT_EQ(vd::unicode::characterCount("e\xCC\x81t\xC3\xA9"), 3u);
    // The trailing bytes are U+2003, an em space, so trimming covers more than ASCII blanks.
    EXPECT_EQ(vd::unicode::trimWhitespace("\n\t x \xE2\x80\x83"), "x");
    // The sharp s equals "SS", which comparing letter by letter would miss. The literal is split
    // because a hex escape would otherwise take the following "e" as another digit.
    EXPECT_TRUE(vd::unicode::equalsIgnoringCase("STRASSE",
                                                "stra\xC3\x9F"
                                                "e"));
}

}  // namespace
}  // namespace vd::app
