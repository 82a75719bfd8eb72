/*
 * Feeds spoken-style sentences to the command parser and compares the kind, optional project and
 * title it returns. Each table row becomes its own test, and the parser is called statically, so
 * rows do not depend on one another. A missing project is expected as nullopt, which is distinct
 * from an empty name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/dictation/text/CommandParser.hpp"

namespace {

using vd::app::CommandParser;
using vd::app::ParsedCommand;
using K = ParsedCommand::Kind;

struct Case {
    std::string sentence;
    K kind;
    std::optional<std::string> project;
    std::string title;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Failures then show the sentence instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.sentence << '"'; }

class CommandParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(CommandParserCases, Parses) {
    const Case& c = GetParam();
    const ParsedCommand got = CommandParser::parse(c.sentence);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.project, c.project);
    EXPECT_EQ(got.title, c.title);
}

// In "check in with Bob in KIV" the first "in" splits the text, leaving "check" as the title and
// the four words "with Bob in KIV" as the project. Five words before "to" are too many, so that
// whole sentence becomes the title.
INSTANTIATE_TEST_SUITE_P(
    Sentences, CommandParserCases,
    ::testing::Values(
        // The self-test's sentences.
        Case{"create a task in KIV to fix the login bug", K::task, "KIV", "fix the login bug"},
        Case{"make a task in the marketing project to draft the newsletter", K::task, "marketing",
             "draft the newsletter"},
        Case{"add a task in KIV: review the pull request", K::task, "KIV", "review the pull request"},
        Case{"create a ticket in SUP called login is broken", K::ticket, "SUP", "login is broken"},
        Case{"add a task fix the flaky test in KIV", K::task, "KIV", "fix the flaky test"},
        Case{"create a task buy more coffee", K::task, std::nullopt, "buy more coffee"},
        Case{"New task in KIV to Ship the release.", K::task, "KIV", "Ship the release"},
        // The word "ticket" anywhere makes a ticket.
        Case{"add a task to fix the ticket printer", K::ticket, std::nullopt, "fix the ticket printer"},
        Case{"please log a ticket for the printer", K::ticket, std::nullopt, "the printer"},
        Case{"Create TICKETS in ops to rotate keys", K::ticket, "ops", "rotate keys"},
        // Projects: empty title, the earliest "in", at most four words.
        Case{"create a task in KIV", K::task, "KIV", ""},
        Case{"create a task to check in with Bob in KIV", K::task, "with Bob in KIV", "check"},
        Case{"in Alpha Beta Gamma Delta Epsilon to x", K::task, std::nullopt, "in Alpha Beta Gamma Delta Epsilon to x"},
        Case{"new task in Alpha Beta Gamma Delta named y", K::task, "Alpha Beta Gamma Delta", "y"},
        // Cleaning: surrounding blanks, inner runs of spaces, trailing punctuation.
        Case{"  \n new task called   Write   the\treport.  ", K::task, std::nullopt, "Write the report"},
        Case{"", K::task, std::nullopt, ""}));

}  // namespace
