#pragma once

// The history pages' figures, derived afresh from the dictation history on
// every drawing (at most 200 entries, so nothing is cached): the search and
// application filter, the day groups, the applications dictated into most,
// today's summary, the day titles and the spoken to-dos.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/DictationEntry.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::history {

using TimePoint = std::chrono::system_clock::time_point;

// Words of TEXT: the pieces between spaces and line feeds, empty ones
// dropped; tabs, carriage returns and no-break spaces stay inside words.
std::int64_t words(std::string_view text);

// The entries whose text holds QUERY (case ignored, accents count, the query
// as typed) and, when APP is set, whose source application is APP; in
// history order.
std::vector<const DictationEntry*> filterHistory(const std::vector<DictationEntry>& history, std::string_view query,
                                                 const std::optional<std::string>& app);

struct DayGroup {
    TimePoint day;  // the start of the calendar day
    std::vector<const DictationEntry*> entries;
};
// ENTRIES grouped by calendar day in order of first appearance; no sorting,
// so a newest-first history gives today first, newest at the top.
std::vector<DayGroup> groupByDay(const std::vector<const DictationEntry*>& entries,
                                 const unicode::CalendarZone& zone = {});

struct AppCount {
    std::string name;
    int count = 0;
    bool operator==(const AppCount&) const = default;
};
// The five applications with the most entries in the whole history; equal
// counts by name in code-point order. Entries without one are not counted.
std::vector<AppCount> topApps(const std::vector<DictationEntry>& history);

struct TodaySummary {
    std::int64_t dictations = 0;
    std::int64_t words = 0;
    std::int64_t minutesSaved = 0;
    bool operator==(const TodaySummary&) const = default;
};
// The entries dated on NOW's calendar day.
TodaySummary todaySummary(const std::vector<DictationEntry>& history, TimePoint now,
                          const unicode::CalendarZone& zone = {});

// "Today", "Yesterday", else the weekday, month and day in the locale's
// order, with the year when it is not NOW's year.
std::string dayTitle(TimePoint day, TimePoint now, const unicode::CalendarZone& zone = {});

// The to-dos filed by voice, newest first, at most LIMIT.
std::vector<const DictationEntry*> recentTodos(const std::vector<DictationEntry>& history, std::size_t limit = 20);

// The noun that goes with COUNT: ONE for exactly one, MANY otherwise
// ("1 dictation", "0 words", "2 words").
std::string_view countNoun(std::int64_t count, std::string_view one, std::string_view many);

// The first entry whose id is ID, or none.
const DictationEntry* entryWithId(const std::vector<DictationEntry>& history, const std::optional<std::string>& id);

}  // namespace vd::app::history
