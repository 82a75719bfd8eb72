/*
 * Wraps ICU's calendars, formatters, collators and normalizer behind functions that take standard
 * library types. The day functions each build a fresh calendar for the given zone and read or
 * change its fields. The absolute date and time formatters go through one cache guarded by a
 * mutex, and name comparison keeps a second cache with its own lock. Searching compares folded
 * keys, and the accent-blind search also maps key positions back to characters of the text. ICU
 * errors become fallback values such as an empty string, an empty optional or the unchanged input.
 */
#include "platform/text/LocaleText.hpp"

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/text/UnicodeText.hpp"
#include "platform/text/IcuStrings.hpp"

namespace vd::unicode {
namespace {

using icu::UnicodeString;

using icu_strings::fromUtf8;
using icu_strings::toUtf8;

icu::Locale localeOf(const std::string& name) {
    return name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
}

// Returns a new object that the caller must pass on to an owner; both uses here give it to an ICU
// call that adopts it. ICU answers an unknown ID with a zone that behaves as GMT, not with null.
icu::TimeZone* zoneOf(const std::string& name) {
    return name.empty() ? icu::TimeZone::createDefault() : icu::TimeZone::createTimeZone(fromUtf8(name));
}

// UDate is a double counting milliseconds since 1970, so anything finer than a millisecond is
// dropped here.
UDate udate(TimePoint t) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

TimePoint timePoint(UDate d) {
    return TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(d))));
}

// The calendar set to T, or null when ICU fails, which each caller has to check. createInstance
// adopts the zone, so nothing is freed here.
std::unique_ptr<icu::Calendar> calendarAt(TimePoint t, const CalendarZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(zoneOf(zone.timeZone), localeOf(zone.locale), status));
    if (U_FAILURE(status) || !calendar) return nullptr;
    calendar->setTime(udate(t), status);
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// ICU's formatters are not safe to share between threads while they
// format, so each is used under this one lock.
std::mutex formattersLock;
// Keyed by locale name, zone name and kind of format; entries stay until the process ends.
std::map<std::tuple<std::string, std::string, std::string>, std::unique_ptr<icu::DateFormat>> formatters;

// Looks up the formatter for this locale, zone and KIND, and calls MAKE only when there is none
// yet. KIND must therefore name everything MAKE's result depends on besides the locale, or two
// formats would share one entry. The lock is held through the formatting as well as the lookup.
std::string formatWith(const std::string& kind, TimePoint t, const CalendarZone& zone,
                       const std::function<icu::DateFormat*(const icu::Locale&)>& make) {
    const icu::Locale locale = localeOf(zone.locale);
    std::lock_guard lock(formattersLock);
    // The resolved locale's name goes into the key, so an empty name and the default locale's own
    // name share an entry.
    auto key = std::make_tuple(std::string(locale.getName()), zone.timeZone, kind);
    auto found = formatters.find(key);
    if (found == formatters.end()) {
        std::unique_ptr<icu::DateFormat> made(make(locale));
        // A failure is not stored, so the next call tries again.
        if (!made) return {};
        made->adoptTimeZone(zoneOf(zone.timeZone));
        found = formatters.emplace(std::move(key), std::move(made)).first;
    }
    UnicodeString out;
    found->second->format(udate(t), out);
    return toUtf8(out);
}

}  // namespace

// Clears the four time fields, so 15:41:07.250 becomes 00:00:00.000 on the same local date. The
// set calls only mark fields; getTime works out the new instant. T comes back unchanged when ICU
// fails.
TimePoint startOfDay(TimePoint t, const CalendarZone& zone) {
    auto calendar = calendarAt(t, zone);
    if (!calendar) return t;
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate d = calendar->getTime(status);
    return U_SUCCESS(status) ? timePoint(d) : t;
}

std::optional<TimePoint> addingDays(TimePoint t, int days, const CalendarZone& zone) {
    auto calendar = calendarAt(t, zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Adding to the date field, not a multiple of 24 hours, keeps the wall time over a clock
    // change: one day may be 23 or 25 hours long. ICU calls do nothing once the status holds an
    // error, so one check after both is enough.
    calendar->add(UCAL_DATE, days, status);
    const UDate d = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return timePoint(d);
}

bool sameDay(TimePoint a, TimePoint b, const CalendarZone& zone) {
    auto ca = calendarAt(a, zone), cb = calendarAt(b, zone);
    if (!ca || !cb) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The era is compared too because the year counts within it and can repeat in another era. Day
    // of the year stands in for month and day.
    return ca->get(UCAL_ERA, status) == cb->get(UCAL_ERA, status) &&
           ca->get(UCAL_YEAR, status) == cb->get(UCAL_YEAR, status) &&
           ca->get(UCAL_DAY_OF_YEAR, status) == cb->get(UCAL_DAY_OF_YEAR, status) && U_SUCCESS(status);
}

int yearOf(TimePoint t, const CalendarZone& zone) {
    auto calendar = calendarAt(t, zone);
    if (!calendar) return 0;
    UErrorCode status = U_ZERO_ERROR;
    // The extended year runs on through the eras instead of restarting: in the Gregorian calendar
    // 1 BC is 0 and 2 BC is -1.
    return calendar->get(UCAL_EXTENDED_YEAR, status);
}

std::string formatSkeleton(TimePoint t, std::string_view skeleton, const CalendarZone& zone) {
    // The prefix keeps skeleton keys apart from the fixed kinds used by the two functions below.
    return formatWith("skeleton:" + std::string(skeleton), t, zone, [&](const icu::Locale& locale) -> icu::DateFormat* {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) return nullptr;
        const UnicodeString pattern = generator->getBestPattern(fromUtf8(skeleton), status);
        if (U_FAILURE(status)) return nullptr;
        // A raw pointer because ownership passes to formatWith on success; on failure it has to be
        // deleted here.
        auto* format = new icu::SimpleDateFormat(pattern, locale, status);
        if (U_FAILURE(status)) {
            delete format;
            return nullptr;
        }
        return format;
    });
}

std::string formatShortTime(TimePoint t, const CalendarZone& zone) {
    return formatWith("time:short", t, zone, [](const icu::Locale& locale) {
        return icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale);
    });
}

std::string formatMediumDateShortTime(TimePoint t, const CalendarZone& zone) {
    return formatWith("datetime:medium,short", t, zone, [](const icu::Locale& locale) {
        return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale);
    });
}

// Picks the first step whose limit exceeds the distance, then counts whole units. For T 150
// seconds before NOW, seconds is -150 and span 150, the minute step fits (150 < 3600), and -150 /
// 60 gives -2: "2 minutes ago".
std::string formatRelative(TimePoint t, TimePoint now, const std::string& locale) {
    using namespace std::chrono;
    const auto seconds = duration_cast<std::chrono::seconds>(t - now).count();
    const auto span = seconds < 0 ? -seconds : seconds;
    struct Step {
        long long limit;  // exclusive, in seconds
        long long unit;   // seconds per unit
        URelativeDateTimeUnit name;
    };
    // Limits ascend, and each step's unit is no larger than the limit before it, so the count is
    // at least 1 in size. Months are 30 days and years 365: 29 days are 4 weeks, 364 days are 12
    // months.
    static constexpr Step steps[] = {{60, 1, UDAT_REL_UNIT_SECOND},
                                     {3600, 60, UDAT_REL_UNIT_MINUTE},
                                     {86400, 3600, UDAT_REL_UNIT_HOUR},
                                     {7 * 86400, 86400, UDAT_REL_UNIT_DAY},
                                     {30 * 86400, 7 * 86400, UDAT_REL_UNIT_WEEK},
                                     {365 * 86400, 30 * 86400, UDAT_REL_UNIT_MONTH},
                                     {0, 365 * 86400, UDAT_REL_UNIT_YEAR}};
    // The year step's limit of 0 can never match in the loop, so it is chosen beforehand for spans
    // of 365 days and more.
    const Step* step = &steps[std::size(steps) - 1];
    for (const auto& s : steps)
        if (span < s.limit) {
            step = &s;
            break;
        }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(localeOf(locale), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    // The cast to seconds truncates toward zero, so 900 ms either way lands here.
    if (span < 1) {
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, out, status);
    } else {
        // Integer division drops the remainder and keeps the sign, which tells formatNumeric past
        // from future. That call keeps the number, giving "1 day ago" where format could say
        // "yesterday".
        const double count = static_cast<double>(seconds / step->unit);
        formatter.formatNumeric(count, step->name, out, status);
    }
    return U_FAILURE(status) ? std::string() : toUtf8(out);
}

int compareNames(std::string_view a, std::string_view b, const std::string& locale) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::Collator>> collators;
    std::lock_guard guard(lock);
    // Creates an empty entry for a new locale. If no collator can be made it stays empty, the
    // names are compared by bytes, and the next call tries again.
    auto& collator = collators[locale];
    if (!collator) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(localeOf(locale), status));
        if (U_FAILURE(status) || !collator) {
            collator.reset();
            return a < b ? -1 : (b < a ? 1 : 0);
        }
        // Secondary strength ignores case but still tells accents apart: "a" equals "A" and comes
        // before "á".
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

// Full folding can lengthen the text ("ß" becomes "ss"), so positions in the result are not
// positions in TEXT.
std::u16string foldedCase(std::string_view text) {
    UnicodeString s = fromUtf8(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

bool containsFolded(std::u16string_view foldedText, std::u16string_view foldedNeedle) {
    return foldedText.find(foldedNeedle) != std::u16string_view::npos;
}

bool containsIgnoringCase(std::string_view text, std::string_view query) {
    return containsFolded(foldedCase(text), foldedCase(query));
}

// Searches the query's key in a key built from the text, then turns key units back into character
// indexes. For "Café" and "FE" the keys are "cafe" and "fe"; the match covers units 2 to 3, so the
// range is {2, 4}.
std::vector<CharacterRange> findIgnoringCaseAndMarks(std::string_view text, std::string_view query) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return {};
    // One key per text: decomposed, without combining marks, case-folded.
    const auto key = [&](const UnicodeString& s) {
        UErrorCode st = U_ZERO_ERROR;
        const UnicodeString decomposed = nfd->normalize(s, st);
        UnicodeString bare;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            // Only non-spacing marks go; spacing and enclosing marks stay in the key. The step
            // below moves by two units for a character outside the BMP.
            if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
            i += U16_LENGTH(c);
        }
        bare.foldCase(U_FOLD_CASE_DEFAULT);
        return bare;
    };
    const UnicodeString needle = key(fromUtf8(query));
    // A query made up only of non-spacing marks also ends here.
    if (needle.isEmpty()) return {};
    // The text's key, character by character, with the character each key
    // unit came from: a match counts only from a character's first unit.
    UnicodeString haystack;
    std::vector<std::size_t> owner;
    std::vector<bool> first;
    std::size_t index = 0;
    for (const std::string& character : characters(text)) {
        const UnicodeString k = key(fromUtf8(character));
        for (int32_t u = 0; u < k.length(); ++u) {
            haystack.append(k.charAt(u));
            owner.push_back(index);
            first.push_back(u == 0);
        }
        // Counts even a character whose key is empty, such as a lone accent, so the indexes stay
        // those of TEXT.
        ++index;
    }
    std::vector<CharacterRange> found;
    int32_t from = 0;
    while (from < haystack.length()) {
        const int32_t at = haystack.indexOf(needle, from);
        if (at < 0) break;
        const int32_t last = at + needle.length() - 1;
        // The match must also end where a character ends. In "ß" (key "ss") the query "s" fails at
        // both units, while "ss" matches and gives {0, 1}.
        const bool whole = first[static_cast<std::size_t>(at)] &&
                           (last + 1 == haystack.length() || first[static_cast<std::size_t>(last + 1)]);
        if (whole) {
            found.push_back({owner[static_cast<std::size_t>(at)], owner[static_cast<std::size_t>(last)] + 1});
            // Goes on after the match, so "aa" is found once in "aaa".
            from = last + 1;
        } else {
            // Moves one unit only, since a good match may overlap the rejected one: with "ss" in
            // "sß" (key "sss"), unit 0 fails because unit 2 is inside "ß", and unit 1 then gives
            // {1, 2}.
            from = at + 1;
        }
    }
    return found;
}

}  // namespace vd::unicode
