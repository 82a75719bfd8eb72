/*
 * Computes what the history pages show from a list of entries passed in on each call, keeping no
 * state between calls. Filtering, grouping and the to-do list return pointers into the caller's
 * history rather than copies, so that vector must outlive the results and not be changed
 * meanwhile. Filtered entries can go straight on to the grouping by day.
 */
#include "app/library/History/HistoryFigures.hpp"

#include <algorithm>
#include <map>

#include "app/library/ControlPanel/PanelText.hpp"

namespace vd::app::history {

std::int64_t words(std::string_view text) {
    std::int64_t count = 0;
    bool inWord = false;
    for (char c : text) {
        // Comparing bytes is sound for UTF-8, where no part of a multi-byte character equals a
        // space or line feed. "hi  you\nall" gives 3: the second space finds the flag already
        // cleared.
        if (c == ' ' || c == '\n') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

std::vector<const DictationEntry*> filterHistory(const std::vector<DictationEntry>& history, std::string_view query,
                                                 const std::optional<std::string>& app) {
    std::vector<const DictationEntry*> kept;
    // Folded once, ahead of the loop; an empty query leaves the needle empty and the text test is
    // skipped.
    const std::u16string needle = query.empty() ? std::u16string() : unicode::foldedCase(query);
    for (const auto& e : history) {
        // An entry with no source application differs from any APP that is set, so it is dropped.
        if (app && e.sourceApp != app) continue;
        if (!needle.empty() && !unicode::containsFolded(unicode::foldedCase(e.text), needle)) continue;
        kept.push_back(&e);
    }
    return kept;
}

std::vector<DayGroup> groupByDay(const std::vector<const DictationEntry*>& entries, const unicode::CalendarZone& zone) {
    std::vector<DayGroup> groups;
    std::map<TimePoint, std::size_t> index;
    for (const DictationEntry* e : entries) {
        const TimePoint day = unicode::startOfDay(e->date, zone);
        // The size before the push is the position a new day will get. Positions are stored
        // because growing the vector may move the groups. Entries of Tuesday, Monday, Tuesday give
        // Tuesday with two, then Monday with one.
        auto [it, added] = index.emplace(day, groups.size());
        if (added) groups.push_back({day, {}});
        groups[it->second].entries.push_back(e);
    }
    return groups;
}

std::vector<AppCount> topApps(const std::vector<DictationEntry>& history) {
    std::map<std::string, int> counts;
    for (const auto& e : history) {
        if (e.sourceApp) ++counts[*e.sourceApp];
    }
    std::vector<AppCount> pairs;
    for (const auto& [name, count] : counts) pairs.push_back({name, count});
    // std::map already ordered the names by bytes, which for UTF-8 is
    // code-point order; a stable sort by count keeps it among equals.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const AppCount& a, const AppCount& b) { return a.count > b.count; });
    // The cut ignores ties: a sixth name with the same count as the fifth is left out.
    if (pairs.size() > 5) pairs.resize(5);
    return pairs;
}

TodaySummary todaySummary(const std::vector<DictationEntry>& history, TimePoint now,
                          const unicode::CalendarZone& zone) {
    TodaySummary s;
    const TimePoint today = unicode::startOfDay(now, zone);
    for (const auto& e : history) {
        // Skips instead of stopping, so the entries may come in any order.
        if (unicode::startOfDay(e.date, zone) != today) continue;
        ++s.dictations;
        s.words += words(e.text);
    }
    s.minutesSaved = controlpanel::minutesSaved(s.words);
    return s;
}

std::string dayTitle(TimePoint day, TimePoint now, const unicode::CalendarZone& zone) {
    if (unicode::sameDay(day, now, zone)) return "Today";
    // Tested before the year: with NOW on 1 January, 31 December is "Yesterday", while 30 December
    // is written out with its year. If no previous day can be worked out, the written form is
    // used.
    if (const auto yesterday = unicode::addingDays(now, -1, zone); yesterday && unicode::sameDay(day, *yesterday, zone))
        return "Yesterday";
    const bool thisYear = unicode::yearOf(day, zone) == unicode::yearOf(now, zone);
    return unicode::formatSkeleton(day, thisYear ? "EEEE MMM d" : "EEEE MMM d yyyy", zone);
}

std::vector<const DictationEntry*> recentTodos(const std::vector<DictationEntry>& history, std::size_t limit) {
    std::vector<const DictationEntry*> todos;
    for (const auto& e : history) {
        // Checked before adding, so a LIMIT of 0 gives an empty list. The order is that of the
        // history, newest first only if the history is.
        if (todos.size() == limit) break;
        if (e.mode == DictationMode::todo) todos.push_back(&e);
    }
    return todos;
}

const DictationEntry* entryWithId(const std::vector<DictationEntry>& history, const std::optional<std::string>& id) {
    if (!id) return nullptr;
    for (const auto& e : history) {
        if (e.id == *id) return &e;
    }
    return nullptr;
}

std::string_view countNoun(std::int64_t count, std::string_view one, std::string_view many) {
    return count == 1 ? one : many;
}

}  // namespace vd::app::history
