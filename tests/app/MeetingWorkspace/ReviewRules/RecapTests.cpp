// Projects ranked by how often a meeting mentions them, the picker order
// under the ties, and the plain-text recap.
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/ReviewRules/MeetingRecap.hpp"

namespace {

using vd::app::meetings::ProjectSummary;
namespace Ranking = vd::app::workspace::MeetingProjectRanking;
namespace Recap = vd::app::workspace::MeetingRecap;
namespace Items = vd::app::workspace::MeetingActionItems;

// Checks two functions that turn data into order or text: the ranking of projects by mentions in a
// meeting's text, and the plain-text recap. ranked() reduces the ranking to ids and counts, so one
// comparison covers both order and number. The recap tests compare whole strings, so a stray blank
// line or heading fails them as surely as a wrong word.
ProjectSummary project(std::string id, std::string name, std::optional<std::string> code = std::nullopt,
                       std::optional<bool> favorite = std::nullopt) {
    return {std::move(id), std::move(name), std::move(code), std::nullopt, favorite};
}

std::vector<std::pair<std::string, int>> ranked(const std::vector<ProjectSummary>& projects, const std::string& text) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& c : Ranking::rank(projects, text)) out.emplace_back(c.project.id, c.mentions);
    return out;
}

// For the code OPS, the text "OPS ops OPSX OPS-1 (OPS)" counts 3: the first word, the one before
// the hyphen and the one in brackets. "ops" differs in case, and OPSX is a longer word.
TEST(ProjectRankingTest, NamesCountAnywhereCodesAsWholeWords) {
    using Ranked = std::vector<std::pair<std::string, int>>;
    // A two-letter name never counts, its code still can.
    EXPECT_EQ(ranked({project("ab", "AB", "AB")}, "ab ab AB"), (Ranked{{"ab", 1}}));
    // No word boundary for names.
    EXPECT_EQ(ranked({project("app", "App")}, "The application and the APP."), (Ranked{{"app", 2}}));
    // Codes: exact words, case included; a one-character or hyphenated code never.
    EXPECT_EQ(ranked({project("ops", "Operations", "OPS")}, "OPS ops OPSX OPS-1 (OPS)"), (Ranked{{"ops", 3}}));
    // The name does not occur in the text, so a count above 0 could only come from the one-letter
    // code.
    EXPECT_EQ(ranked({project("x", "Xylophone", "X")}, "X X X"), (Ranked{{"x", 0}}));
    EXPECT_EQ(ranked({project("h", "Hyphen", "H-1")}, "H-1 H-1"), (Ranked{{"h", 0}}));
    // Name and code add up.
    const auto both = Ranking::rank({project("b", "Budget", "BUD")}, "budget talk, BUD and the Budget");
    ASSERT_EQ(both.size(), 1u);
    // The name counts twice, "budget" and "Budget", and the code once as "BUD".
    EXPECT_EQ(both[0].mentions, 3);
    EXPECT_EQ(both[0].reason(), "Mentioned 3 times");
}

TEST(ProjectRankingTest, TiesKeepPickerOrderAndReasons) {
    const std::vector<ProjectSummary> projects = {project("p10", "Project 10"), project("p2", "Project 2"),
                                                  project("fav", "Zeta", std::nullopt, true),
                                                  project("hit", "Roadmap")};
    using Ranked = std::vector<std::pair<std::string, int>>;
    // The mentioned project leads, then the favorite. The two without either go by the number in
    // the name, so Project 2 comes before Project 10 although it was passed in after it.
    EXPECT_EQ(ranked(projects, "the roadmap"), (Ranked{{"hit", 1}, {"fav", 0}, {"p2", 0}, {"p10", 0}}));
    const auto candidates = Ranking::rank(projects, "");
    // With no mentions at all, being a favorite is the reason given; a project that is neither
    // mentioned nor a favorite has none.
    EXPECT_EQ(candidates[0].reason(), "Favorite");
    EXPECT_EQ(candidates[1].reason(), std::nullopt);
    EXPECT_EQ(Ranking::rank({project("r", "Roadmap")}, "roadmap")[0].reason(), "Mentioned once");
    // Names equal but for case keep a fixed order; equal names go by id.
    EXPECT_EQ(ranked({project("b", "alpha"), project("a", "Alpha"), project("c", "alpha")}, ""),
              (Ranked{{"a", 0}, {"b", 0}, {"c", 0}}));
}

Items::Item item(std::string title, std::optional<std::string> assignee = std::nullopt) {
    Items::Item i;
    i.title = std::move(title);
    i.assigneeName = std::move(assignee);
    return i;
}

TEST(RecapTest, WritesEachBlockThatHasSomething) {
    // Fixed language and time zone, so the date does not depend on the machine running the test.
    const vd::unicode::CalendarZone zone{"en_US", "UTC"};
    const auto start =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(15) + std::chrono::minutes(41);
    const std::string header = "Weekly \u2014 " + vd::unicode::formatMediumDateShortTime(start, zone);
    // The header is built with a formatter, so this pins the date itself; otherwise a wrong date
    // could match on both sides.
    EXPECT_NE(header.find("Mar 4, 2026"), std::string::npos);
    // Under a minute no length is written, and a summary of only white space gives no block.
    EXPECT_EQ(Recap::text("Weekly", start, 59, {}, " \n ", {}, {}, std::nullopt, zone), header);
    // 150 s is 2.5 minutes and rounds up to 3; the 89 s below is just under 1.5 and gives 1.
    EXPECT_EQ(Recap::text("Weekly", start, 150, {}, "", {}, {}, std::nullopt, zone), header + " (3 min)");
    EXPECT_EQ(Recap::text("Weekly", start, 89, {}, "", {}, {}, std::nullopt, zone), header + " (1 min)");
    // An infinite length has no whole number of minutes, so the header stays without one.
    EXPECT_EQ(Recap::text("Weekly", start, std::numeric_limits<double>::infinity(), {}, "", {}, {}, std::nullopt, zone),
              header);

    // For a matched item the recap names the match, so "ignored" must not appear, while the item's
    // own assignee is kept.
    Items::Item matched = item("ignored", "Ana");
    matched.match = vd::app::meetings::VellumoxLookup::Hit{};
    matched.match->code = "OPS-12";
    matched.match->title = "Printer jam";
    // No code is set on this match, so the line starts with the title and no gap before it.
    Items::Item uncoded = item("ignored");
    uncoded.match = vd::app::meetings::VellumoxLookup::Hit{};
    uncoded.match->title = "Renew domain";
    // The changes group and the empty to-do group must leave no trace in the recap, not even a
    // heading.
    const std::vector<Items::Group> groups = {
        {Items::Destination::board("b"), "Sprint", {item("Ship it", "Ana"), item("Write docs")}},
        {Items::Destination::of(Items::Destination::Kind::updates), "Changes to existing work", {item("Close OPS-3")}},
        {Items::Destination::of(Items::Destination::Kind::tracked), "Already in Vellumox", {matched, uncoded}},
        {Items::Destination::of(Items::Destination::Kind::todos), "My to-dos", {}},
    };
    // The summary loses the white space at both ends but keeps the line break inside it; 3600 s
    // gives the 60 minutes.
    const std::string recap = Recap::text("Weekly", start, 3600, {"Ana", "Ben"}, "  Went well.\nShip Friday. \n",
                                          {"Ship on Friday"}, groups, "https://app.example/m/1", zone);
    EXPECT_EQ(recap, header +
                         " (60 min)\nWith Ana, Ben\n\nSummary\nWent well.\nShip Friday.\n\nDecisions\n"
                         "\u2022 Ship on Friday\n\nAction items\nSprint\n\u2022 Ship it \u2014 Ana\n"
                         "\u2022 Write docs\nAlready in Vellumox\n\u2022 OPS-12 Printer jam \u2014 Ana\n"
                         "\u2022 Renew domain\n\nMeeting in Vellumox: https://app.example/m/1");
    // Only changes to existing work: no action items block.
    EXPECT_EQ(Recap::text("Weekly", start, 0, {}, "", {}, {groups[1]}, std::nullopt, zone), header);
}

}  // namespace
