#pragma once

// Dates, times, ordering and searching by the user's locale, through ICU
// (kept in LocaleText.cpp): day arithmetic in a time zone, dates formatted
// from a skeleton ("MMM d", "MMMM yyyy") or in the short time style, the
// ordering file managers use for names, and case-folded and accent-blind
// searching that counts user-perceived characters. Texts are UTF-8.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::unicode {

using TimePoint = std::chrono::system_clock::time_point;

// A locale ("en_US") and a time zone ("Europe/Berlin"); empty means the
// process's default (the environment's LANG and TZ).
struct CalendarZone {
    std::string locale;
    std::string timeZone;
    bool operator==(const CalendarZone&) const = default;
};

// The start of T's day in ZONE.
TimePoint startOfDay(TimePoint t, const CalendarZone& zone = {});
// T moved by DAYS calendar days (the same wall time); none when ICU cannot.
std::optional<TimePoint> addingDays(TimePoint t, int days, const CalendarZone& zone = {});
bool sameDay(TimePoint a, TimePoint b, const CalendarZone& zone = {});
int yearOf(TimePoint t, const CalendarZone& zone = {});

// T written in the locale's best pattern for SKELETON ("MMMM" → "March",
// "MMM d yyyy" → "Mar 4, 2024"). Formatters are made once per locale, zone
// and skeleton and shared.
std::string formatSkeleton(TimePoint t, std::string_view skeleton, const CalendarZone& zone = {});
// T's time of day in the locale's short style ("3:41 PM").
std::string formatShortTime(TimePoint t, const CalendarZone& zone = {});
// T's date in the locale's medium style and its time in the short style
// ("Mar 4, 2024, 3:41 PM").
std::string formatMediumDateShortTime(TimePoint t, const CalendarZone& zone = {});

// How long ago (or ahead) T is from NOW in LOCALE's words, in the largest
// whole unit with its full name: "2 minutes ago", "in 3 days", "1 week ago",
// "now" within a second.
std::string formatRelative(TimePoint t, TimePoint now, const std::string& locale = {});

// The ordering of names in file managers: case-insensitive, runs of digits
// compared by value ("s2" < "s10"); negative, 0 or positive.
int compareNames(std::string_view a, std::string_view b, const std::string& locale = {});

// TEXT with case folded (full folding), as UTF-16: what containsFolded()
// searches. Fold a text once to search it for many queries.
std::u16string foldedCase(std::string_view text);
// Whether FOLDED_NEEDLE occurs in FOLDED_TEXT (both foldedCase()); an empty
// needle occurs everywhere.
bool containsFolded(std::u16string_view foldedText, std::u16string_view foldedNeedle);
// Whether QUERY occurs in TEXT ignoring case; accents and widths count.
bool containsIgnoringCase(std::string_view text, std::string_view query);

// A run of user-perceived characters, half open.
struct CharacterRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const CharacterRange&) const = default;
};
// The occurrences of QUERY in TEXT ignoring case and diacritics (not
// widths), in order and not overlapping, as whole characters of TEXT; none
// for an empty query.
std::vector<CharacterRange> findIgnoringCaseAndMarks(std::string_view text, std::string_view query);

}  // namespace vd::unicode
