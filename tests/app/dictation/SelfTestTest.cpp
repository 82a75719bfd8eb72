/*
 * Runs the command parser's self-test and checks its printed report and its status. The report
 * goes to a string stream, so the tests can compare it to the character; a replacement parser
 * passed to the run forces a failure. The variant that ends the process is run in a child process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/dictation/modes/CommandParserCheck.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::CommandParser;
using vd::app::ParsedCommand;
using vd::app::SelfTest;

TEST(SelfTest, AllSevenSentencesPassAndNoSettingsFolderAppears) {
    vd::test::TempHome home;
    const auto settings = vd::paths::settingsDirectory();
    // Checked before the run as well, so a folder found afterwards can only have been made by it.
    ASSERT_FALSE(std::filesystem::exists(settings));

    std::ostringstream out;
    EXPECT_EQ(SelfTest::run(out), 0);
    // The whole text is compared: a change to a sentence, their order or the spacing fails here.
    EXPECT_EQ(out.str(),
              "CommandParser self-test:\n"
              "  \u2713 create a task in KIV to fix the login bug\n"
              "  \u2713 make a task in the marketing project to draft the newsletter\n"
              "  \u2713 add a task in KIV: review the pull request\n"
              "  \u2713 create a ticket in SUP called login is broken\n"
              "  \u2713 add a task fix the flaky test in KIV\n"
              "  \u2713 create a task buy more coffee\n"
              "  \u2713 New task in KIV to Ship the release.\n"
              "\n"
              "All passed.\n");
    EXPECT_FALSE(std::filesystem::exists(settings));
}

// A parser that gives an empty project instead of none fails only row 6,
// which is reported in place with both descriptions.
TEST(SelfTest, AFailingRowPrintsItsBlockAndCounts) {
    std::ostringstream out;
    const int status = SelfTest::run(out, [](const std::string& s) {
        ParsedCommand p = CommandParser::parse(s);
        // Parsed projects stay as they are; only a missing one becomes an empty string, which is a
        // different value from none.
        if (!p.project) p.project = "";
        return p;
    });
    EXPECT_EQ(status, 1);
    const auto lines = vd::test::splitLines(out.str());
    // One heading, six passing rows, three lines for the failing row, a blank line and the count:
    // 1 + 6 + 3 + 1 + 1 = 12. Asserted, as the indexing below reaches lines[11].
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[5], "  \u2713 add a task fix the flaky test in KIV");
    EXPECT_EQ(lines[6], "  \u2717 create a task buy more coffee");
    EXPECT_EQ(lines[7], "      expected: kind=task project=nil title=\"buy more coffee\"");
    EXPECT_EQ(lines[8], "      got:      kind=task project=Optional(\"\") title=\"buy more coffee\"");
    EXPECT_EQ(lines[9], "  \u2713 New task in KIV to Ship the release.");
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "1 failure(s).");
}

TEST(SelfTest, ExitStatusFollowsTheResult) {
    // The threadsafe style starts the test program afresh for the child instead of continuing from
    // a bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SelfTest::runAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
