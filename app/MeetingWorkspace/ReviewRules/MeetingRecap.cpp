/*
 * Orders projects by how often a text mentions them, and writes a meeting's recap as plain text.
 * For the ranking the text is prepared once in two forms, lower case for names and split into
 * words with its case kept for codes, and each project is then counted against both. The recap
 * gathers its lines in reading order and joins them at the end. An empty line is added together
 * with the section it opens, so a section without content leaves no gap.
 */
#include "app/MeetingWorkspace/ReviewRules/MeetingRecap.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {

namespace MeetingProjectRanking {
namespace {

// The pieces of TEXT between characters that are neither letters nor
// numbers.
std::vector<std::string> words(const std::string& text) {
    // The first code point of a character decides, so a combining accent stays with its letter.
    // "Plan B, done" gives "Plan", "B" and "done".
    std::vector<std::string> out;
    std::string word;
    for (const std::string& c : vd::unicode::characters(text)) {
        const std::u32string points = vd::text::codePoints(c);
        if (!points.empty() && (vd::unicode::isLetter(points.front()) || vd::unicode::isNumeric(points.front()))) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word
            // is built.
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the search
// would never advance; rank() ensures this with its minimum length.
int occurrences(const std::string& haystack, const std::string& needle) {
    int count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

std::optional<std::string> Candidate::reason() const {
    if (mentions == 0) return project.isFavorite() ? std::optional<std::string>("Favorite") : std::nullopt;
    if (mentions == 1) return "Mentioned once";
    return "Mentioned " + std::to_string(mentions) + " times";
}

std::vector<Candidate> rank(const std::vector<meetings::ProjectSummary>& projects, const std::string& text) {
    const std::string haystack = vd::unicode::lowercased(text);
    const std::vector<std::string> all = words(text);
    std::vector<Candidate> out;
    for (auto& project : meetings::ProjectSummary::sortedForPicker(projects)) {
        int mentions = 0;
        // Trimmed before it is measured, so padding cannot lift a short name over the minimum.
        const std::string name = vd::unicode::trimSpacesAndTabs(vd::unicode::lowercased(project.name));
        if (vd::unicode::characterCount(name) >= 3) mentions += occurrences(haystack, name);
        // Hits by code add to hits by name: a text with the name twice and the code once gives 3.
        if (project.code && vd::unicode::characterCount(*project.code) >= 2)
            mentions += static_cast<int>(std::count(all.begin(), all.end(), *project.code));
        // The project is moved away here, so its name and code must be read before this.
        out.push_back({std::move(project), mentions});
    }
    // Stable, so projects with equal counts keep the picker's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mentions > b.mentions; });
    return out;
}

}  // namespace MeetingProjectRanking

namespace MeetingRecap {

std::string text(const std::string& title, std::chrono::system_clock::time_point startedAt, double durationSeconds,
                 const std::vector<std::string>& people, const std::string& summary,
                 const std::vector<std::string>& decisions, const std::vector<MeetingActionItems::Group>& groups,
                 const std::optional<std::string>& link, const vd::unicode::CalendarZone& zone) {
    using Destination = MeetingActionItems::Destination;
    std::vector<std::string> lines;
    std::string header = title + " \u2014 " + vd::unicode::formatMediumDateShortTime(startedAt, zone);
    // A length that is no finite number, or absurd, says nothing about minutes.
    if (std::isfinite(durationSeconds) && durationSeconds >= 60 && durationSeconds < 1e12)
        header += " (" + std::to_string(std::llround(durationSeconds / 60)) + " min)";
    lines.push_back(std::move(header));

    if (!people.empty()) {
        std::string with = "With ";
        for (std::size_t i = 0; i < people.size(); ++i) with += (i ? ", " : "") + people[i];
        lines.push_back(std::move(with));
    }
    // A summary of nothing but whitespace counts as none, and its heading is left out.
    if (const std::string trimmed = vd::unicode::trimWhitespace(summary); !trimmed.empty()) {
        lines.insert(lines.end(), {"", "Summary", trimmed});
    }
    if (!decisions.empty()) {
        lines.insert(lines.end(), {"", "Decisions"});
        for (const auto& decision : decisions) lines.push_back("\u2022 " + decision);
    }
    // Collected before the heading is written, so "Action items" never stands without an entry.
    // The pointers refer to the caller's groups and are used only within this call.
    std::vector<const MeetingActionItems::Group*> listed;
    for (const auto& group : groups) {
        if (group.destination.kind != Destination::Kind::updates && !group.items.empty()) listed.push_back(&group);
    }
    if (!listed.empty()) {
        lines.insert(lines.end(), {"", "Action items"});
        for (const auto* group : listed) {
            lines.push_back(group->title);
            for (const auto& item : group->items) {
                std::string line = "\u2022 ";
                // A matched item is listed under the title of the existing work, led by its code
                // if it has one: code "T-7" and title "Fix login" give "T-7 Fix login".
                if (item.match) line += (item.match->code.empty() ? "" : item.match->code + " ") + item.match->title;
                else line += item.title;
                if (item.assigneeName) line += " \u2014 " + *item.assigneeName;
                lines.push_back(std::move(line));
            }
        }
    }
    if (link) lines.insert(lines.end(), {"", "Meeting in Vellumox: " + *link});

    std::string out;
    // The line feed goes before each line but the first, so the joining adds none at the end.
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace MeetingRecap

}  // namespace vd::app::workspace
