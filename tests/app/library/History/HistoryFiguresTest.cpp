/*
 * Checks the plain functions that turn a list of dictations into what the history pages show: word
 * counts, search results, day groups with titles, most used applications, today's summary and
 * recent to-dos. Each test builds a small history with the fixture's entry() and passes kNow and
 * kZone where a day matters, so the results do not depend on the machine's clock or zone. Several
 * results are pointers to entries, so the history has to outlive them.
 */
#include <gtest/gtest.h>

#include "app/library/History/HistoryFigures.hpp"
#include "tests/app/library/History/HistoryFixture.hpp"

namespace vd::app::history {
namespace {

using namespace vd::test::history;

std::vector<std::string> ids(const std::vector<const DictationEntry*>& entries) {
    std::vector<std::string> out;
    for (const auto* e : entries) out.push_back(e->id);
    return out;
}

TEST(HistoryWords, SplitsOnlyAtSpacesAndLineFeeds) {
    const struct {
        const char* text;
        std::int64_t words;
    } cases[] = {
        {"one  two\n\nthree ", 3},      {"", 0},       {"    ", 0}, {"one\ttwo", 1},
        {"well-known don't", 2},        {"a\r\nb", 2},  // the carriage return stays with "a"
        {"caf\xC3\xA9\xC2\xA0noir", 1},                 // a no-break space joins
    };
    for (const auto& c : cases) EXPECT_EQ(words(c.text), c.words) << c.text;
}

TEST(HistoryFilter, SearchesTheTextIgnoringCaseButNotAccents) {
    const std::vector<DictationEntry> history = {
        entry("1", "Lunch at the CAFE", kNow, "Mail"),
        entry("2", "meet at the caf\xC3\xA9", kNow, "Notes"),
        entry("3", "nospace", kNow),
        entry("4", "cafe Mail", kNow, "Slack"),
    };
    EXPECT_EQ(ids(filterHistory(history, "cafe", std::nullopt)), (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(ids(filterHistory(history, "CAF\xC3\x89", std::nullopt)), (std::vector<std::string>{"2"}));
    // A lone space is searched as typed, not trimmed away: "nospace" is the one text without it.
    EXPECT_EQ(ids(filterHistory(history, " ", std::nullopt)), (std::vector<std::string>{"1", "2", "4"}));
    // The application name is not searched; the filter wants the exact name.
    EXPECT_EQ(ids(filterHistory(history, "Notes", std::nullopt)), std::vector<std::string>{});
    // An empty query matches every text, leaving the choice to the application. Entry 4 has "Mail"
    // in its text but came from Slack, so it stays out.
    EXPECT_EQ(ids(filterHistory(history, "", std::string("Mail"))), (std::vector<std::string>{"1"}));
    EXPECT_EQ(ids(filterHistory(history, "", std::string("mail"))), std::vector<std::string>{});
    EXPECT_EQ(ids(filterHistory(history, "", std::nullopt)).size(), 4u);
}

// Days are Berlin's, not UTC's: "a" at 00:01 on the 17th is 23:01 UTC on the 16th, and would
// otherwise fall in with "b". "e" comes last yet joins the first group.
TEST(HistoryDays, GroupsByCalendarDayInOrderOfAppearance) {
    const std::vector<DictationEntry> history = {
        entry("a", "x", berlin(2026, 12, 17, 0, 1)),
        entry("b", "x", berlin(2026, 12, 16, 23, 59)),
        entry("c", "x", berlin(2026, 12, 16, 8)),
        entry("d", "x", berlin(2025, 3, 2, 9)),
        // Out of order on purpose: no sorting takes place.
        entry("e", "x", berlin(2026, 12, 17, 9)),
    };
    const auto all = filterHistory(history, "", std::nullopt);
    const auto days = groupByDay(all, kZone);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(ids(days[0].entries), (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(ids(days[1].entries), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(ids(days[2].entries), (std::vector<std::string>{"d"}));
    // A group's day is its midnight, not the 00:01 of its first entry.
    EXPECT_EQ(days[0].day, berlin(2026, 12, 17, 0));

    EXPECT_EQ(dayTitle(days[0].day, kNow, kZone), "Today");
    EXPECT_EQ(dayTitle(days[1].day, kNow, kZone), "Yesterday");
    EXPECT_EQ(dayTitle(berlin(2026, 12, 14, 10), kNow, kZone), "Monday, Dec 14");
    EXPECT_EQ(dayTitle(days[2].day, kNow, kZone), "Sunday, Mar 2, 2025");
}

// "notes" goes in before "Notes" but comes out after it, as N has the lower code point; the two
// are counted apart. Arc, sixth with one use, drops out.
TEST(HistoryApps, FiveMostUsedWithTiesInCodePointOrder) {
    std::vector<DictationEntry> history;
    const std::pair<const char*, int> counts[] = {{"notes", 4}, {"Notes", 4}, {"Mail", 2},
                                                  {"Slack", 3}, {"Zed", 2},   {"Arc", 1}};
    int n = 0;
    for (const auto& [name, count] : counts) {
        for (int i = 0; i < count; ++i) history.push_back(entry(std::to_string(n++), "x", kNow, name));
    }
    history.push_back(entry("none", "x", kNow));
    EXPECT_EQ(topApps(history),
              (std::vector<AppCount>{{"Notes", 4}, {"notes", 4}, {"Slack", 3}, {"Mail", 2}, {"Zed", 2}}));
    EXPECT_TRUE(topApps({entry("1", "x", kNow)}).empty());
}

// If each word saves a fixed time, the table allows from 16.5/900 up to, but not including,
// 18.5/1000 of a minute. So 27 words stay under half a minute and 28 pass it. At the low end 900
// words give exactly 16.5, which must become 17, where rounding half to even would give 16.
TEST(HistorySummary, CountsTodayOnlyAndRoundsMinutesHalfAway) {
    const struct {
        int wordsToday;
        std::int64_t minutes;
    } cases[] = {{0, 0}, {27, 0}, {28, 1}, {300, 6}, {900, 17}, {1000, 18}};
    for (const auto& c : cases) {
        // The entry at exactly midnight counts as today's, even with no words; the one a minute
        // earlier adds nothing.
        const std::vector<DictationEntry> history = {
            entry("t", wordsText(c.wordsToday), berlin(2026, 12, 17, 0, 0)),
            entry("y", wordsText(50), berlin(2026, 12, 16, 23, 59), "Mail"),
        };
        const TodaySummary s = todaySummary(history, kNow, kZone);
        EXPECT_EQ(s, (TodaySummary{1, c.wordsToday, c.minutes})) << c.wordsToday;
    }
    EXPECT_EQ(todaySummary({entry("y", "a b", berlin(2026, 12, 16, 12))}, kNow, kZone), TodaySummary{});
}

// To-dos and commands alternate, so cutting to twenty entries before picking the to-dos would
// leave ten. All share one date: the order is the history's own.
TEST(SpokenTodos, TheTwentyNewestToDosOnly) {
    std::vector<DictationEntry> history;
    for (int i = 0; i < 25; ++i) {
        history.push_back(entry("todo" + std::to_string(i), "t", kNow, std::nullopt, DictationMode::todo));
        history.push_back(entry("cmd" + std::to_string(i), "c", kNow, std::nullopt, DictationMode::command));
    }
    const auto todos = recentTodos(history);
    ASSERT_EQ(todos.size(), 20u);
    EXPECT_EQ(todos.front()->id, "todo0");
    EXPECT_EQ(todos.back()->id, "todo19");
    EXPECT_TRUE(recentTodos({entry("d", "x", kNow)}).empty());
}

}  // namespace
}  // namespace vd::app::history
