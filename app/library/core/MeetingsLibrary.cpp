/*
 * Turns stored meetings into what a library screen shows: filtered pages, dated sections, row
 * texts, speaker chips, talk-prints, delete wording and search results. The text helpers keep no
 * state and take the current time and zone as arguments, so one pair gives matching labels across
 * a drawing. A search folds the query once, passes the meetings through the filter, asks a
 * TranscriptSource for each admitted transcript and collects groups of hits. Two classes hold
 * state between calls: TranscriptShelf caches searchable transcripts behind a lock, and SearchMemo
 * remembers which lines earlier queries matched so that a longer query looks at fewer.
 */
#include "app/library/core/MeetingsLibrary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::library {

namespace fs = std::filesystem;
namespace uni = vd::unicode;

const char* const kEmptyLibraryTitle = "No meetings yet";
const char* const kEmptyLibraryMessage =
    "Record a call and it lands here — audio, transcript and notes saved on this computer, and in Vellumox only "
    "when you say so.";
const char* const kSavingMeetingTitle = "Saving your meeting…";
const char* const kSavingMeetingMessage = "It shows here as soon as it is saved on this computer.";
const char* const kEmptyMatchesHint = "Try another search, or clear the filter to see every meeting.";
const char* const kDetectionSubtitle = "Saved to this computer. Nothing is uploaded until you save it to Vellumox.";
const char* const kSavedNotice = "Recording saved — it's at the top of your meetings.";
const char* const kMeetingAudioTitle = "Enable meeting audio";
const char* const kMeetingAudioMessage =
    "Capture the other side of the call. It is recorded from the sound server's monitor of your speakers. Video is "
    "a separate choice.";
const char* const kRevealItem = "Show in File Manager";
const char* const kUnreadableMeetingTitle = "A meeting that could not be read";
const char* const kUnreadableSectionTitle = "Could not be read";

namespace {

// A length in whole minutes, rounded half away from zero; what is no
// finite number reads 0 and a huge length is capped far below the range of
// the integer it becomes.
std::int64_t roundedMinutes(double seconds) {
    // Bounds the value before the cast, since converting a double outside the integer's range is
    // undefined. The infinities fail the two comparisons below and come out as plus or minus this
    // cap.
    constexpr double kMaxMinutes = 1e12;
    if (std::isnan(seconds)) return 0;
    const double minutes = std::round(seconds / 60);
    if (!(minutes < kMaxMinutes)) return static_cast<std::int64_t>(kMaxMinutes);
    if (!(minutes > -kMaxMinutes)) return -static_cast<std::int64_t>(kMaxMinutes);
    return static_cast<std::int64_t>(minutes);
}

// MANY is the suffix added to WORD, not a whole plural: 1 gives "1 meeting", 0 gives "0 meetings",
// and "transcript match" with "es" gives "2 transcript matches".
std::string plural(std::int64_t count, const std::string& word, const std::string& many = "s") {
    return std::to_string(count) + " " + word + (count == 1 ? "" : many);
}

bool isMic(const std::string& key) { return key == kMicSpeakerKey; }

}  // namespace

// ---- Filters ----------------------------------------------------------------

const char* rawValue(Filter filter) {
    switch (filter) {
        case Filter::all: return "all";
        case Filter::localOnly: return "localOnly";
        case Filter::inVellumox: return "inVellumox";
        case Filter::hasActions: return "hasActions";
    }
    // Reached when the value is none of the listed enumerators, for example one cast from an
    // integer. A new filter needs its own case in this switch, in label and in admits, or it falls
    // through to the fallback.
    return "all";
}

// Searches kFilters through rawValue, so the two directions cannot drift apart as long as each
// filter is listed there. The match is exact, case included; other text gives nullopt and leaves
// the default to the caller.
std::optional<Filter> filterFromRawValue(const std::string& raw) {
    for (Filter f : kFilters) {
        if (raw == rawValue(f)) return f;
    }
    return std::nullopt;
}

const char* label(Filter filter) {
    switch (filter) {
        case Filter::all: return "All";
        case Filter::localOnly: return "Local only";
        case Filter::inVellumox: return "In Vellumox";
        case Filter::hasActions: return "Has actions";
    }
    return "All";
}

bool admits(Filter filter, const StoredMeeting& meeting) {
    switch (filter) {
        case Filter::all: return true;
        case Filter::localOnly: return meeting.state == StoredMeeting::State::localOnly;
        case Filter::inVellumox: return meeting.state == StoredMeeting::State::inVellumox;
        // A meeting whose count was not recorded is treated like one with no actions.
        case Filter::hasActions: return meeting.actionsCount && *meeting.actionsCount >= 1;
    }
    return false;
}

// The count is shown for the local-only filter alone and left off at zero: 3 gives "Local only ·
// 3", 0 gives "Local only".
std::string pillText(Filter filter, int localOnlyCount) {
    std::string text = label(filter);
    if (filter == Filter::localOnly && localOnlyCount >= 1) text += " · " + std::to_string(localOnlyCount);
    return text;
}

// ---- Paging -----------------------------------------------------------------

int clampPage(int page, int total, int pageSize) {
    // A size below 1 would divide by zero on the next line. The page count rounds up: 45 meetings
    // at 20 a page give 64 / 20 = 3 pages, so page 7 becomes 2 and page -1 becomes 0. An empty
    // list keeps page 0, which also keeps the clamp's upper bound from falling under its lower
    // one.
    if (pageSize < 1) pageSize = 1;
    const int count = total > 0 ? (total + pageSize - 1) / pageSize : 0;
    const int last = count < 2 ? 0 : count - 1;
    return std::clamp(page, 0, last);
}

// Pages count from 0 and the slice is half open, while the label counts meetings from 1. With 45
// meetings at 20 a page, page 2 gives the slice 40 to 45, the label "41–45 of 45", a previous page
// and no next one, since 40 + 20 is not below 45. The size and total are corrected here as well as
// in clampPage because the sums below use them directly.
PageInfo pageInfo(int page, int total, int pageSize) {
    if (pageSize < 1) pageSize = 1;
    if (total < 0) total = 0;
    const int current = clampPage(page, total, pageSize);
    PageInfo info;
    info.sliceStart = std::min(current * pageSize, total);
    info.sliceEnd = std::min(total, info.sliceStart + pageSize);
    info.canPrev = current > 0;
    info.canNext = info.sliceStart + pageSize < total;
    info.label = total == 0 ? "0 of 0"
                            : std::to_string(info.sliceStart + 1) + "\u2013" + std::to_string(info.sliceEnd) + " of " +
                                  std::to_string(total);
    return info;
}

// ---- Labels -----------------------------------------------------------------

std::string sectionTitle(TimePoint date, TimePoint now, const Zone& zone) {
    // The tests run from the narrowest span to the widest, and the first that holds wins. "Today"
    // and "Yesterday" compare calendar days in ZONE, not 24-hour spans.
    if (uni::sameDay(date, now, zone)) return "Today";
    if (auto yesterday = uni::addingDays(now, -1, zone); yesterday && uni::sameDay(date, *yesterday, zone)) {
        return "Yesterday";
    }
    // The week is the last seven calendar days, today included: on the 10th it starts at 00:00 on
    // the 4th. The upper bound keeps a date after today, as from a clock that was set back, out of
    // "This week"; it gets a month title. Where the day arithmetic gives no result, the step is
    // skipped.
    if (auto weekStart = uni::addingDays(uni::startOfDay(now, zone), -6, zone);
        weekStart && date >= *weekStart && date <= now) {
        return "This week";
    }
    // The year is left out while it equals the current one, so the same month of two different
    // years gets two titles and sections does not merge them.
    return uni::formatSkeleton(date, uni::yearOf(date, zone) == uni::yearOf(now, zone) ? "MMMM" : "MMMMyyyy", zone);
}

std::string dayLabel(TimePoint date, TimePoint now, const Zone& zone) {
    if (uni::sameDay(date, now, zone)) return "Today";
    if (auto yesterday = uni::addingDays(now, -1, zone); yesterday && uni::sameDay(date, *yesterday, zone)) {
        return "Yesterday";
    }
    return uni::formatSkeleton(date, uni::yearOf(date, zone) == uni::yearOf(now, zone) ? "MMMd" : "MMMdyyyy", zone);
}

std::string durationLabel(double seconds) {
    // A recording is shown as at least one minute, so 10 seconds reads "1 min". Rounding comes
    // before the split into hours: 3,570 seconds is 59.5 minutes, rounds to 60 and reads "1 hr",
    // and 5,400 seconds reads "1 hr 30 min".
    const std::int64_t minutes = std::max<std::int64_t>(1, roundedMinutes(seconds));
    if (minutes < 60) return std::to_string(minutes) + " min";
    const std::int64_t hours = minutes / 60, rest = minutes % 60;
    if (rest == 0) return std::to_string(hours) + " hr";
    return std::to_string(hours) + " hr " + std::to_string(rest) + " min";
}

std::string timestamp(std::int64_t ms) {
    // Milliseconds are cut off, not rounded, and a negative time reads "0:00". Hours appear from
    // 3,600 seconds on: 65,000 ms gives "1:05" and 3,725,000 ms gives "1:02:05".
    const std::int64_t s = ms > 0 ? ms / 1000 : 0;
    char buffer[48];
    if (s >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    }
    return buffer;
}

// The length after trimming, in seconds; the trim wins over the recorded duration when there is
// one. A value that is infinite or not a number becomes 0 here, so that one such record cannot
// spoil the sum sectionLine makes.
double keptSeconds(const StoredMeeting& meeting) {
    const double seconds = meeting.trim ? meeting.trim->end - meeting.trim->start : meeting.durationSeconds;
    return std::isfinite(seconds) ? seconds : 0;
}

std::string timeLabel(TimePoint date, const Zone& zone) { return uni::formatShortTime(date, zone); }

std::string unreadableSubtitle(const UnreadableRecord& record, TimePoint now, const Zone& zone) {
    if (!record.written) return "When it was saved is not known";
    return "Saved " + dayLabel(*record.written, now, zone) + ", " + timeLabel(*record.written, zone);
}

std::string unreadableDetail(const Remains& remains) {
    std::string text = "Its record is damaged or too large to open.";
    if (remains.recording && remains.notes) return text + " The recording and notes are still on this computer.";
    if (remains.recording) return text + " The recording is still on this computer.";
    if (remains.notes) return text + " The notes are still on this computer.";
    return text;
}

std::string subtitle(const StoredMeeting& meeting, TimePoint now, const Zone& zone) {
    std::string text = dayLabel(meeting.startedAt, now, zone) + ", " + timeLabel(meeting.startedAt, zone) + " · " +
                       durationLabel(keptSeconds(meeting));
    // An empty quote counts as none, here and in quoteLine, so that no empty pair of quotation
    // marks is shown.
    if (meeting.quote && !meeting.quote->empty())
        text += " · \u201C" + shortenedText(*meeting.quote, kShownQuoteCharacters) + "\u201D";
    return text;
}

std::string sectionLine(const std::vector<StoredMeeting>& meetings) {
    double seconds = 0;
    // Seconds are added up before rounding: three recordings of 20 seconds make 60 seconds and
    // show "1 min", where rounding each first would give 0. A total that rounds below one minute
    // leaves the minutes off.
    for (const auto& m : meetings) seconds += keptSeconds(m);
    std::string text = plural(static_cast<std::int64_t>(meetings.size()), "meeting");
    const std::int64_t minutes = roundedMinutes(seconds);
    if (minutes >= 1) text += " · " + std::to_string(minutes) + " min";
    return text;
}

// Groups neighbours only: a meeting joins the last section if the titles agree and otherwise opens
// a new one. The input must therefore already be in date order, or the same title appears more
// than once. The order within a section is that of the input.
std::vector<Section> sections(const std::vector<StoredMeeting>& meetings, TimePoint now, const Zone& zone) {
    std::vector<Section> out;
    for (const auto& meeting : meetings) {
        std::string title = sectionTitle(meeting.startedAt, now, zone);
        // The title is compared before it is moved into the new section, and is not read after
        // that.
        if (out.empty() || out.back().title != title) out.push_back({std::move(title), {}});
        out.back().meetings.push_back(meeting);
    }
    return out;
}

// ---- Rows -------------------------------------------------------------------

bool hasVideo(const StoredMeeting& meeting) {
    return (meeting.screenClips && !meeting.screenClips->empty()) || meeting.screenFile.has_value();
}

// The first clip in the list is preferred and the single screen file stands in when there are no
// clips. It gives a value exactly when hasVideo is true, as both test the same two fields.
std::optional<std::string> posterSource(const StoredMeeting& meeting) {
    if (meeting.screenClips && !meeting.screenClips->empty()) return meeting.screenClips->front().file;
    return meeting.screenFile;
}

std::string shortenedText(std::string_view text, std::size_t maxCharacters) {
    // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a cut falls at the
    // start of a character and not inside one. The cut comes when one character more than the
    // limit begins: "abcdef" with a limit of 3 gives "abc…", while "abc" is returned whole. The
    // ellipsis comes on top of the limit.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (characters++ == maxCharacters) return std::string(text.substr(0, i)) + "\u2026";
    }
    return std::string(text);
}

std::string shownTitle(const StoredMeeting& meeting) { return shortenedText(meeting.title, kShownTitleCharacters); }

std::string quoteLine(const StoredMeeting& meeting) {
    // The line falls back in steps: the quote, then a note that there is video, then how the sound
    // was recorded.
    if (meeting.quote && !meeting.quote->empty())
        return "\u201C" + shortenedText(*meeting.quote, kShownQuoteCharacters) + "\u201D";
    if (hasVideo(meeting)) return "Screen and meeting audio";
    // How it was recorded, not who spoke: a call that stayed silent was
    // still recorded. Records from before this was kept can only be told
    // by their speakers.
    const bool systemAudio = meeting.systemAudio ? *meeting.systemAudio : meeting.speakerKeys.size() >= 2;
    return systemAudio ? "Meeting audio" : "Microphone only";
}

std::optional<std::string> followUpPill(const StoredMeeting& meeting) {
    // A missing count and a count below 1 both give no pill rather than "0 follow-ups".
    if (!meeting.actionsCount || *meeting.actionsCount < 1) return std::nullopt;
    return plural(*meeting.actionsCount, "follow-up");
}

std::string statePill(const StoredMeeting& meeting) {
    return meeting.state == StoredMeeting::State::inVellumox ? "In Vellumox" : "On this computer";
}

std::string namesLine(const std::vector<std::string>& names, std::size_t total) {
    // TOTAL is raised to the number of names so that the subtraction below cannot wrap. At most
    // three names are written and the rest counted: five names with a total of 9 give three names
    // and "+6", two names with a total of 5 give both and "+3".
    total = std::max(total, names.size());
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + names[i];
    if (total > 3) text += " +" + std::to_string(total - std::min<std::size_t>(names.size(), 3));
    return text;
}

// SHOWN is the number of people a row lists. Below kShownPeople the row was not cut short, so the
// number is exact even where the record repeats a key. A full row may stand for more, and then the
// record's own key count is used, repeats included.
std::size_t peopleCount(const StoredMeeting& meeting, std::size_t shown) {
    return shown < kShownPeople ? shown : std::max(shown, meeting.speakerKeys.size());
}

// ---- Speakers ---------------------------------------------------------------

std::vector<std::string> orderedSpeakers(const std::vector<std::string>& keys, const Ordinals& ordinals) {
    return SpeakerIdentity::ordered(keys, ordinals);
}

std::map<std::string, Ordinals> ordinalIndex(const std::vector<StoredMeeting>& meetings,
                                             const SegmentLoader& segments) {
    std::map<std::string, Ordinals> index;
    for (const auto& meeting : meetings) {
        // The transcript is loaded only for meetings with a key that is neither the microphone nor
        // a numbered cluster. The others, and those with no speakers, get no entry, so a caller
        // must take a missing id as having no ordinals.
        const bool ordered = std::all_of(meeting.speakerKeys.begin(), meeting.speakerKeys.end(), [](const auto& k) {
            return isMic(k) || SpeakerIdentity::clusterNumber(k).has_value();
        });
        if (ordered) continue;
        // Speakers are listed in the order they first speak, then the record's keys are appended
        // so that a speaker with no segment is still covered. A key can stand in this list twice.
        auto keys = SpeakerIdentity::firstAppearance(segments(meeting.id));
        keys.insert(keys.end(), meeting.speakerKeys.begin(), meeting.speakerKeys.end());
        index[meeting.id] = SpeakerIdentity::ordinals(keys);
    }
    return index;
}

std::vector<LibraryPerson> people(const StoredMeeting& meeting, const Ordinals& ordinals,
                                  const std::optional<std::string>& accountName) {
    std::optional<std::string> account = accountName;
    // An empty account name is treated as no account, so that it is not passed on as someone's
    // name.
    if (account && account->empty()) account.reset();
    // A row has room for a few faces: a record naming thousands of speakers
    // (a damaged one) is not ordered and coloured in full on every drawing.
    std::vector<std::string> first;
    std::set<std::string> seen;
    // Takes the first kShownPeople distinct keys in the record's order; the set drops repeats,
    // which would otherwise use up places. Sorting comes after the cut, so it changes the order of
    // those shown but not who is shown.
    for (const auto& key : meeting.speakerKeys) {
        if (first.size() == kShownPeople) break;
        if (seen.insert(key).second) first.push_back(key);
    }
    std::vector<std::string> keys = orderedSpeakers(first, ordinals);
    std::vector<workspace::speaker_palette::Speaker> seeds;
    for (const auto& key : keys) {
        // The seeds are collected first and coloured in one call, so the palette is assigned with
        // the whole row in view.
        seeds.push_back({key, SpeakerIdentity::colorSeed(key, meeting.speakerNames, account)});
    }
    const auto palette = workspace::speaker_palette::assign(seeds);
    std::vector<LibraryPerson> out;
    for (const auto& key : keys) {
        const auto hex = palette.find(key);
        out.push_back({key, SpeakerIdentity::initials(key, meeting.speakerNames, ordinals, account),
                       SpeakerIdentity::displayName(key, meeting.speakerNames, ordinals, account),
                       hex != palette.end() ? hex->second : kDefaultSpeakerHex});
    }
    return out;
}

// ---- Talk-prints --------------------------------------------------------------

TalkPrint talkPrint(const std::vector<LiveSegment>& segments, int maxLanes) {
    // Pointers into SEGMENTS avoid copying texts while sorting; they stay valid because the input
    // is not changed here.
    std::vector<const LiveSegment*> kept;
    for (const auto& s : segments) {
        // Segments without text or without a positive length take no part, neither in the lanes
        // nor in the overall extent.
        if (s.startMs < s.endMs && !s.text.empty()) kept.push_back(&s);
    }
    if (kept.empty()) return {};
    std::int64_t origin = kept.front()->startMs, end = kept.front()->endMs;
    // The list is not yet sorted, and the segment that starts last need not be the one that ends
    // last, so both bounds are looked for over all of it.
    for (const auto* s : kept) {
        origin = std::min(origin, s->startMs);
        end = std::max(end, s->endMs);
    }
    if (origin >= end) return {};
    const double extent = static_cast<double>(end - origin);
    // Spans below are merged with the last one in their lane alone, which works only when the
    // segments come in order of their start.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const LiveSegment* a, const LiveSegment* b) { return a->startMs < b->startMs; });
    std::map<std::string, double> total;
    std::map<std::string, std::vector<TalkPrint::Span>> spans;
    for (const auto* s : kept) {
        // Times become fractions of the extent: with speech from 10,000 to 20,000 ms, a segment
        // from 12,000 to 15,000 ms becomes 0.2 to 0.5.
        const double lo = static_cast<double>(s->startMs - origin) / extent;
        const double hi = static_cast<double>(s->endMs - origin) / extent;
        // The total adds each segment's full length, overlaps included, and leaves out the gaps
        // that merging closes. It can therefore differ from the width of the lane's spans.
        total[s->speakerKey] += hi - lo;
        auto& list = spans[s->speakerKey];
        // A gap under one hundredth of the extent is closed: in a 10-second print, anything
        // shorter than 100 ms. An overlap gives a negative gap and merges too, and the max keeps a
        // short segment inside a longer one from pulling the end back.
        if (!list.empty() && lo - list.back().upper < 0.01) {
            list.back().upper = std::max(list.back().upper, hi);
        } else {
            list.push_back({lo, hi});
        }
    }
    double sum = 0;
    std::vector<std::pair<std::string, double>> order;
    // The sum covers every speaker, not just those who get a lane, so when some are cut off the
    // shares shown add up to less than 1.
    for (const auto& [key, t] : total) {
        sum += t;
        order.emplace_back(key, t);
    }
    // The map already lists keys in ascending order; a stable sort by total
    // keeps that order between equal totals.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    TalkPrint print;
    for (std::size_t i = 0; i < order.size() && static_cast<int>(i) < maxLanes; ++i) {
        print.lanes.push_back({order[i].first, spans[order[i].first], sum > 0 ? order[i].second / sum : 0});
    }
    return print;
}

std::map<std::string, TalkPrint> prints(const std::vector<StoredMeeting>& meetings, const SegmentLoader& segments) {
    std::map<std::string, TalkPrint> out;
    for (const auto& meeting : meetings) {
        auto list = segments(meeting.id);
        // The trim is applied before the print is made, so the print's extent covers what was kept
        // and not the whole recording.
        if (meeting.trim) list = meeting.trim->segments(list);
        out[meeting.id] = talkPrint(list, 4);
    }
    return out;
}

// ---- Deleting ---------------------------------------------------------------

DeleteCopy deleteCopy(int localOnly, int inVellumox) {
    const int count = localOnly + inVellumox;
    DeleteCopy copy;
    copy.title = count == 1 ? "Delete meeting?" : "Delete " + std::to_string(count) + " meetings?";
    // The cases go by how many copies would be lost for good. One local meeting and three filed
    // ones give "Delete 4 meetings?" with the "1 is local-only" text; the last branch is left for
    // two or more local ones mixed with filed ones. The single cases must come before the general
    // ones below them, or their singular wording would not be reached.
    if (localOnly == 1 && inVellumox == 0) {
        copy.message = "This is the only copy — it can't be recovered.";
    } else if (localOnly == 1) {
        copy.message = "1 is local-only — the only copy, and it can't be recovered. The rest stay in Vellumox.";
    } else if (localOnly >= 2 && inVellumox == 0) {
        copy.message = "These are the only copies — they can't be recovered.";
    } else if (localOnly == 0 && inVellumox == 1) {
        copy.message = "Removes it from this computer only. The Vellumox copy stays.";
    } else if (localOnly == 0) {
        copy.message = "Removes them from this computer only. The Vellumox copies stay.";
    } else {
        copy.message = std::to_string(localOnly) +
                       " are local-only — those are the only copies and can't be recovered. The rest stay in Vellumox.";
    }
    return copy;
}

DeleteCopy deleteCopy(const std::vector<StoredMeeting>& meetings) {
    int local = 0, filed = 0;
    // Any state other than localOnly counts as having a copy in Vellumox, and so gets the milder
    // wording.
    for (const auto& m : meetings) (m.state == StoredMeeting::State::localOnly ? local : filed)++;
    return deleteCopy(local, filed);
}

std::string deleteButtonText(std::size_t count) { return count == 1 ? "Delete" : "Delete " + std::to_string(count); }

// ---- Hero -------------------------------------------------------------------

std::string heroStats(const std::vector<StoredMeeting>& meetings, bool compact) {
    const auto stats = MeetingStore::stats(meetings);
    if (stats.meetingCount < 1) return "Recordings stay on this computer until you save them to Vellumox";
    std::string text = plural(stats.meetingCount, "recording");
    if (!compact) text += " · " + formattedByteCount(stats.totalBytes) + " on this computer";
    if (stats.localOnlyCount > 0) {
        text += " · " + std::to_string(stats.localOnlyCount) + " not in Vellumox" + (compact ? "" : " yet");
    }
    return text;
}

// ---- Search -----------------------------------------------------------------

namespace {

bool plainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair becomes one code point, and the second unit is consumed by the
        // increment inside the sum: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
        // four bytes. A surrogate without its partner takes the three-byte branch. Needles and
        // folded texts both pass through here, so equal UTF-16 gives equal bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// How common a byte is in speech written down, most common first: the
// search looks for the needle's rarest byte and checks around it.
int commonness(char c) {
    // A space scores 27 and "z" scores 1. Bytes that are not listed, such as digits and
    // punctuation, score 0 and count as the rarest. The table affects speed alone: any pivot would
    // find the same matches.
    static constexpr std::string_view kByFrequency = " etaoinshrdlcumwfgypbvkjxqz";
    const auto at = kByFrequency.find(c);
    return at == std::string_view::npos ? 0 : static_cast<int>(kByFrequency.size() - at);
}

// Where NEEDLE (ASCII, lower case) first occurs in TEXT at or after FROM,
// ASCII letters of TEXT compared in lower case. memchr finds the
// candidates for the needle's rarest letter in both cases, many times
// quicker than a loop over every byte.
std::size_t findAsciiIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    std::size_t pivot = 0;
    // The strict comparison keeps the first of equally rare bytes. In "meet", "m" scores 13
    // against 26 for "e" and 25 for "t", so the pivot is 0.
    for (std::size_t k = 1; k < needle.size(); ++k)
        if (commonness(needle[k]) < commonness(needle[pivot])) pivot = k;
    const char lower = needle[pivot];
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
    // Candidates are where the pivot byte stands: from FROM + PIVOT to the
    // last place a whole needle still fits.
    const std::size_t first = from + pivot, last = text.size() - needle.size() + pivot;
    const auto next = [&](std::size_t at, char c) {
        if (at > last) return std::string_view::npos;
        const void* hit = std::memchr(text.data() + at, c, last - at + 1);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
    };
    // Two cursors, one for each case of the pivot letter. A pivot without case has a single
    // cursor; the other stays at npos.
    std::size_t a = next(first, lower), b = upper == lower ? std::string_view::npos : next(first, upper);
    while (a != std::string_view::npos || b != std::string_view::npos) {
        // npos is the largest value, so the minimum picks the cursor that still has a candidate,
        // and candidates are checked from left to right. That is what makes the first full match
        // the earliest one.
        const std::size_t at = std::min(a, b);
        const std::size_t start = at - pivot;
        std::size_t k = 0;
        while (k < needle.size() && asciiLower(text[start + k]) == needle[k]) ++k;
        if (k == needle.size()) return start;
        // Only the cursor that gave this candidate moves on; the other still points at one not yet
        // checked.
        if (at == a) a = next(at + 1, lower);
        if (at == b) b = next(at + 1, upper);
    }
    return std::string_view::npos;
}

// The index of the line whose block holds OFFSET, given each line's start.
template <typename Start>
std::size_t lineAt(std::size_t count, std::size_t offset, Start start) {
    std::size_t lo = 0, hi = count;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (start(mid) <= offset ? lo : hi) = mid;
    }
    return lo;
}

}  // namespace

// Packs all segments into one string, each text followed by a NUL, with a small record per line
// that holds offsets into it. Texts with other than ASCII characters are also stored case-folded
// in a second string, while an ASCII text is folded as it is compared. One long string lets a
// search run over the whole transcript at once. Past the size limit the remaining segments are
// dropped.
std::shared_ptr<const SearchableTranscript> SearchableTranscript::of(const std::vector<LiveSegment>& segments) {
    auto made = std::make_shared<SearchableTranscript>();
    made->lines_.reserve(segments.size());
    std::map<std::string, std::uint32_t, std::less<>> speakers;
    for (const auto& s : segments) {
        // The offsets are 32-bit: a transcript past 4 GB keeps its first part
        // (the store reads none above 256 MB).
        if (made->texts_.size() + s.text.size() + 1 > kPlainAscii || made->folded_.size() > kPlainAscii / 2) break;
        Line line;
        line.seq = s.seq;
        line.startMs = s.startMs;
        line.endMs = s.endMs;
        line.isFinal = s.isFinal;
        // The offset is taken before the text is appended, so it marks the text's first byte. The
        // size check above keeps it below kPlainAscii, the value that matching reads in the folded
        // field as "no folded copy".
        line.text = static_cast<std::uint32_t>(made->texts_.size());
        made->texts_ += s.text;
        made->texts_ += '\0';
        // Each speaker key is stored once and lines refer to it by index. The number offered is
        // the current size of speakers_, which is the place a new key is about to take; a known
        // key keeps its earlier number.
        auto [at, added] = speakers.try_emplace(s.speakerKey, static_cast<std::uint32_t>(made->speakers_.size()));
        if (added) made->speakers_.push_back(s.speakerKey);
        line.speaker = at->second;
        if (!plainAscii(s.text)) {
            line.folded = static_cast<std::uint32_t>(made->folded_.size());
            made->folded_ += utf8(uni::foldedCase(s.text));
            made->folded_ += '\0';
        }
        made->lines_.push_back(line);
    }
    // Nothing is appended after this point, so spare capacity is given back; bytes counts capacity
    // and not length.
    made->texts_.shrink_to_fit();
    made->folded_.shrink_to_fit();
    made->lines_.shrink_to_fit();
    return made;
}

// The end comes from the next line's offset, less its separator, and not from a search for a NUL,
// so a text that holds a NUL of its own stays whole. The index must be below the number of lines.
// The view points into this transcript and is good only while the transcript lives.
std::string_view SearchableTranscript::text(std::size_t i) const {
    const std::size_t begin = lines_[i].text;
    const std::size_t end = i + 1 < lines_.size() ? lines_[i + 1].text - 1 : texts_.size() - 1;
    return std::string_view(texts_).substr(begin, end - begin);
}

LiveSegment SearchableTranscript::segment(std::size_t i) const {
    const Line& l = lines_[i];
    return LiveSegment{l.seq, l.startMs, l.endMs, std::string(text(i)), speakers_[l.speaker], l.isFinal};
}

std::vector<LiveSegment> SearchableTranscript::segments() const {
    std::vector<LiveSegment> out;
    out.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) out.push_back(segment(i));
    return out;
}

// An estimate of the memory in use, which the shelf charges against its budget.
std::size_t SearchableTranscript::bytes() const {
    std::size_t total = sizeof(*this) + texts_.capacity() + folded_.capacity() + lines_.capacity() * sizeof(Line);
    for (const auto& key : speakers_) total += sizeof(key) + key.capacity();
    return total;
}

// Gives the indexes of the lines that hold the needle, ascending and each at most once. The needle
// must already be folded the way the texts were. ASCII lines are searched in texts_ and the others
// in folded_, and the two results are then joined.
std::vector<std::size_t> SearchableTranscript::matching(std::u16string_view foldedNeedle) const {
    std::vector<std::size_t> found;
    if (foldedNeedle.empty() || lines_.empty()) return found;
    const std::string needle = utf8(foldedNeedle);
    // Plain ASCII texts fold by the ASCII rules, and fold to ASCII: a needle
    // with other characters can only be in the folded texts of the others.
    if (plainAscii(needle) && needle.find('\0') == std::string::npos) {
        const std::string_view text(texts_);
        std::size_t at = findAsciiIgnoringCase(text, needle, 0);
        while (at != std::string_view::npos) {
            const std::size_t i = lineAt(lines_.size(), at, [&](std::size_t k) { return lines_[k].text; });
            // texts_ also holds the unfolded text of lines with other characters. A hit there is
            // passed over, since the folded search below decides about those lines; counting it
            // here too would list them twice.
            if (lines_[i].folded == kPlainAscii) found.push_back(i);
            // Segments are counted, not occurrences: go on with the next one.
            if (i + 1 >= lines_.size()) break;
            at = findAsciiIgnoringCase(text, needle, lines_[i + 1].text);
        }
    }
    std::vector<std::size_t> others;
    // Built in line order, so the folded offsets ascend from entry to entry, as lineAt needs.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].folded != kPlainAscii) others.push_back(i);
    if (!others.empty()) {
        const std::string_view folded(folded_);
        std::size_t at = folded.find(needle);
        while (at != std::string_view::npos) {
            const std::size_t k = lineAt(others.size(), at, [&](std::size_t j) { return lines_[others[j]].folded; });
            found.push_back(others[k]);
            if (k + 1 >= others.size()) break;
            at = folded.find(needle, lines_[others[k + 1]].folded);
        }
        // Each pass appends in ascending order, but the second starts again from the top: 0 and 2
        // followed by 1 must become 0, 1, 2. matchingAmong relies on this order when the result is
        // handed back to it.
        std::sort(found.begin(), found.end());
    }
    return found;
}

// Does the work of matching, but looks only at LINES, which must be ascending. It suits a needle
// that contains an earlier one: a line that holds "budget" was already among the lines that held
// "bud".
std::vector<std::size_t> SearchableTranscript::matchingAmong(std::u16string_view foldedNeedle,
                                                             const std::vector<std::size_t>& lines) const {
    std::vector<std::size_t> found;
    if (foldedNeedle.empty()) return found;
    const std::string needle = utf8(foldedNeedle);
    const bool ascii = plainAscii(needle) && needle.find('\0') == std::string::npos;
    // A folded text runs to where the next folded one starts (a NUL ends it,
    // though the text may hold one of its own): the next is found by a
    // cursor that only moves forward, as LINES do.
    std::size_t next = 0;
    for (const std::size_t i : lines) {
        // The indexes ascend, so once one is past the end the rest are too.
        if (i >= lines_.size()) break;
        const Line& line = lines_[i];
        if (line.folded == kPlainAscii) {
            if (ascii && findAsciiIgnoringCase(text(i), needle, 0) != std::string_view::npos) found.push_back(i);
            continue;
        }
        // The cursor starts no earlier than the line after this one and skips lines without a
        // folded copy, which have no offset to read. As it does not go back, all lines together
        // cost one pass over the transcript at most.
        next = std::max(next, i + 1);
        while (next < lines_.size() && lines_[next].folded == kPlainAscii) ++next;
        // One byte less leaves out the separator. The last folded text ends at the final byte of
        // folded_.
        const std::size_t end = next < lines_.size() ? lines_[next].folded - 1 : folded_.size() - 1;
        const std::string_view own = std::string_view(folded_).substr(line.folded, end - line.folded);
        if (own.find(needle) != std::string_view::npos) found.push_back(i);
    }
    return found;
}

TranscriptShelf::TranscriptShelf(fs::path folder, std::size_t budget) : folder_(std::move(folder)), budget_(budget) {}

// Gives the cached transcript while the file's stamp is unchanged, and reads the file again
// otherwise. The result is shared and read-only, so a caller may go on using it after the shelf
// has let it go. A file that is missing or cannot be read gives an empty transcript rather than an
// error.
std::shared_ptr<const SearchableTranscript> TranscriptShelf::transcript(const std::string& id) {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& empty = *new const auto(SearchableTranscript::of({}));
    // The id becomes part of a file name, so one that is not a plain name is turned away before
    // any path is built.
    if (!MeetingStore::isPlainName(id)) return empty;
    const fs::path file = folder_ / MeetingStore::segmentsFileName(id);
    // One stat gives both the time and the size: a keystroke asks this of
    // every meeting.
    struct stat info {};
    const bool found = ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    // The stamp is taken before the file is read. If the file changes in between, the entry
    // carries the older stamp, so the next call sees a difference and reads again. The other order
    // could keep old text under a new stamp.
    const Stamp stamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<std::uintmax_t>(info.st_size)};
    {
        std::lock_guard lock(lock_);
        const auto it = entries_.find(id);
        if (it != entries_.end() && found && it->second.stamp == stamp) return it->second.transcript;
        // An entry that gets this far is out of date or its file is gone. Its bytes must be taken
        // off kept_ together with the entry, or the budget would slowly fill with transcripts no
        // longer held.
        if (it != entries_.end()) {
            kept_ -= it->second.bytes;
            entries_.erase(it);
        }
        if (!found) return empty;
    }
    // Read outside the lock: a long transcript does not hold up the others.
    std::shared_ptr<const SearchableTranscript> read;
    try {
        read = SearchableTranscript::of(MeetingStore::loadSegments(folder_, id));
    } catch (const std::exception&) {
        // The empty transcript is stored under the file's stamp like any other, so a file that
        // fails to load is not tried again at each keystroke, but is once it changes.
        read = empty;
    }
    const std::size_t bytes = read->bytes();
    std::lock_guard lock(lock_);
    // Another thread may have read and stored the same transcript while the lock was free; then
    // this copy is returned but not stored, so its bytes are not counted twice. One that would
    // pass the budget is also just returned: nothing else is evicted for it, and the next call
    // reads the file again.
    if (entries_.find(id) == entries_.end() && kept_ + bytes <= budget_) {
        entries_[id] = {stamp, read, bytes};
        kept_ += bytes;
    }
    return read;
}

// Drops the entries of meetings not in IDS, which is how room is made for others. Transcripts
// still in use elsewhere live on through their shared pointers.
void TranscriptShelf::keepOnly(const std::set<std::string>& ids) {
    std::lock_guard lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (ids.contains(it->first)) {
            ++it;
        } else {
            kept_ -= it->second.bytes;
            it = entries_.erase(it);
        }
    }
}

std::size_t TranscriptShelf::keptBytes() {
    std::lock_guard lock(lock_);
    return kept_;
}

// The function returned here, like the one from source, holds a bare pointer to the shelf, so the
// shelf must outlive it.
SegmentLoader TranscriptShelf::loader() {
    return [this](const std::string& id) { return segments(id); };
}

TranscriptSource TranscriptShelf::source() {
    return [this](const std::string& id) { return transcript(id); };
}

// Uses the same trimming as the searches, so a query of nothing but spaces and tabs is no search
// here and gives no results there.
bool isSearching(const std::string& query) { return !uni::trimSpacesAndTabs(query).empty(); }

namespace {

// A hit's text as a list shows it: whole, unless it runs past what any
// segment of speech holds (a damaged or hostile transcript), when its start
// stands for it.
std::string shownText(std::string_view text) {
    constexpr std::size_t kLongest = 16 * 1024;
    if (text.size() <= kLongest) return std::string(text);
    // The text is longer than the limit here, so reading the byte at the cut is within bounds. If
    // a two-byte character spans bytes 16,383 and 16,384, the cut moves back to 16,383.
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace

namespace {

// The segments of one meeting's transcript that hold the needle.
using SegmentMatcher =
    std::function<std::vector<std::size_t>(const std::string& id, const std::shared_ptr<const SearchableTranscript>&)>;

// Whether the meeting's title or quote holds the needle.
using NameMatcher = std::function<bool(const StoredMeeting&)>;

// A title or quote is looked through as far as anyone could read it (a
// damaged record's may run to megabytes, each keystroke).
std::u16string foldedHead(const std::string& text) {
    constexpr std::size_t kSearchedBytes = 64 * 1024;
    return uni::foldedCase(std::string_view(text).substr(0, kSearchedBytes));
}

// The search shared by searchResults and SearchMemo; they differ in the two functions they pass
// in. The filter comes first, so transcripts of meetings it leaves out are not loaded. Groups keep
// the order of MEETINGS.
std::vector<SearchGroup> collectGroups(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const TranscriptSource& transcripts, const SegmentMatcher& match,
                                       const NameMatcher& named) {
    std::vector<SearchGroup> groups;
    groups.reserve(meetings.size());
    for (const auto& meeting : meetings) {
        if (!admits(filter, meeting)) continue;
        const auto transcript = transcripts(meeting.id);
        SearchGroup group;
        const auto matching = match(meeting.id, transcript);
        // The total counts every matching segment, while the hits stop at kHitsPerGroup; moreLine
        // shows the difference.
        group.total = static_cast<int>(matching.size());
        for (std::size_t i = 0; i < matching.size() && i < kHitsPerGroup; ++i) {
            const std::size_t k = matching[i];
            group.hits.push_back({meeting.id, transcript->seq(k), transcript->startMs(k), transcript->speakerKey(k),
                                  shownText(transcript->text(k))});
        }
        // The title and quote are tried only when the transcript has no match. A meeting found by
        // them alone becomes a group with a total of 0 and no hits.
        if (group.total == 0 && !named(meeting)) continue;
        group.meeting = meeting;
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace

std::vector<SearchGroup> searchResults(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const std::string& query, const TranscriptSource& transcripts) {
    const std::string needle = uni::trimSpacesAndTabs(query);
    if (needle.empty()) return {};
    const std::u16string folded = uni::foldedCase(needle);
    return collectGroups(
        meetings, filter, transcripts,
        [&](const std::string&, const auto& transcript) { return transcript->matching(folded); },
        [&](const StoredMeeting& m) {
            return uni::containsFolded(foldedHead(m.title), folded) ||
                   (m.quote && uni::containsFolded(foldedHead(*m.quote), folded));
        });
}

// Gives what searchResults gives, but reuses earlier answers as a query grows. It changes past_
// and names_ without a lock, so calls on one memo must not overlap.
std::vector<SearchGroup> SearchMemo::results(const std::vector<StoredMeeting>& meetings, Filter filter,
                                             const std::string& query, const TranscriptSource& transcripts) {
    // What is remembered is bounded: a query found in nearly every segment
    // of a large library is not kept.
    constexpr std::size_t kQueries = 4, kLines = 4u << 20;
    const std::string needle = uni::trimSpacesAndTabs(query);
    if (needle.empty()) return {};
    const std::u16string folded = uni::foldedCase(needle);
    Past now;
    now.needle = utf8(folded);
    // A NUL in the needle lets a full search run across segments' ends, which
    // a search of single segments would not: such a query is searched whole.
    const bool narrowable = now.needle.find('\0') == std::string::npos;
    // A remembered query can serve as a base when the new one contains it, at any position: each
    // line that holds "budget" also holds "udge". The longest such needle is taken, as it tends to
    // leave the fewest lines to look at. BASE points into past_, so that list must not change
    // until the groups are collected.
    const Past* base = nullptr;
    for (const auto& past : past_) {
        if (narrowable && now.needle.find(past.needle) != std::string::npos &&
            (!base || past.needle.size() > base->needle.size()))
            base = &past;
    }
    const auto named = [&](const StoredMeeting& m) {
        // Titles change seldom: each is folded once, not at each keystroke.
        auto& names = names_[m.id];
        // A fold is made again when the title or quote differs from the one it was made from, so a
        // renamed meeting is found by its new name at once.
        if (!names.folded || names.title != m.title || names.quote != m.quote) {
            names.title = m.title;
            names.quote = m.quote;
            names.folded = foldedHead(m.title);
            names.foldedQuote = m.quote ? std::optional(foldedHead(*m.quote)) : std::nullopt;
        }
        return uni::containsFolded(*names.folded, folded) ||
               (names.foldedQuote && uni::containsFolded(*names.foldedQuote, folded));
    };
    // With 100 meetings the names are dropped once more than 264 are held. Clearing costs one
    // fresh fold for each name that is looked at later and changes no result.
    if (names_.size() > 2 * meetings.size() + 64) names_.clear();  // deleted meetings' names go in time
    auto groups = collectGroups(
        meetings, filter, transcripts,
        [&](const std::string& id, const auto& t) {
            const Matches* known = nullptr;
            if (base) {
                // Remembered line numbers mean something only for the transcript they came from.
                // When neither pointer orders before the other, both share one control block and
                // so are the same copy. A transcript that was read again, or a meeting the earlier
                // filter left out, is searched in full.
                const auto it = base->meetings.find(id);
                // The same copy of the transcript, still held by the shelf.
                if (it != base->meetings.end() && !it->second.transcript.expired() &&
                    !it->second.transcript.owner_before(t) && !t.owner_before(it->second.transcript))
                    known = &it->second;
            }
            auto lines = known ? t->matchingAmong(folded, known->lines) : t->matching(folded);
            now.lines += lines.size();
            // The lines are kept even when there are none: the next longer query then has nothing
            // to look at in this meeting. The copy is needed because the list is also returned.
            now.meetings[id] = {t, lines};
            return lines;
        },
        named);
    // Runs after the groups are made, since BASE may point at the very entry removed here. Taking
    // out the same needle first keeps a repeated query from filling several of the few places.
    std::erase_if(past_, [&](const Past& p) { return p.needle == now.needle; });
    // New entries go to the front, so the resize below drops the oldest. NOW is moved from here
    // and not used again.
    if (narrowable && now.lines <= kLines) past_.insert(past_.begin(), std::move(now));
    if (past_.size() > kQueries) past_.resize(kQueries);
    return groups;
}

std::vector<SearchGroup> searchResults(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const std::string& query, const SegmentLoader& segments) {
    // Builds a searchable transcript for each admitted meeting on each call and keeps none of
    // them.
    return searchResults(meetings, filter, query,
                         [&](const std::string& id) { return SearchableTranscript::of(segments(id)); });
}

std::string searchSummary(const std::vector<SearchGroup>& groups) {
    std::int64_t hits = 0;
    // Adds up the full totals and not the hits listed. A group found by title alone adds a meeting
    // but no match, so "0 transcript matches in 1 meeting" can appear.
    for (const auto& g : groups) hits += g.total;
    return plural(hits, "transcript match", "es") + " in " +
           plural(static_cast<std::int64_t>(groups.size()), "meeting");
}

std::optional<std::string> moreLine(const SearchGroup& group) {
    const auto listed = static_cast<int>(group.hits.size());
    // With 3 hits listed out of a total of 7 this gives "+4 more in this meeting".
    if (listed >= group.total) return std::nullopt;
    return "+" + std::to_string(group.total - listed) + " more in this meeting";
}

std::string emptyMatchesTitle(const std::string& query) {
    return query.empty() ? "Nothing matches this filter" : "No matches for \u201C" + query + "\u201D";
}

std::string snippetWindow(const std::string& text, const std::string& query, int radius) {
    // The text is split into characters and joined again below, so that the positions found in
    // TRIMMED can be used as indexes into CHARS.
    const auto chars = uni::characters(uni::trimWhitespace(text));
    const std::size_t r = radius > 0 ? static_cast<std::size_t>(radius) : 0;
    const auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
        return out;
    };
    std::string trimmed = join(0, chars.size());
    const auto found = uni::findIgnoringCaseAndMarks(trimmed, uni::trimSpacesAndTabs(query));
    // Without a match, as when the query is empty or was found elsewhere, the window is the first
    // 2 * r characters, with no ellipsis.
    if (found.empty()) return join(0, 2 * r);
    // The comparison keeps the unsigned subtraction from wrapping near the start. In a text of 100
    // characters with a match at 40 to 45 and a radius of 20, the window runs from 20 to 65 and
    // gets an ellipsis on both sides.
    const std::size_t start = found.front().start > r ? found.front().start - r : 0;
    const std::size_t end = std::min(chars.size(), found.front().end + r);
    // Trimmed before the ellipses are added, so that no space stands between them and the words.
    std::string window = uni::trimSpacesAndTabs(join(start, end));
    if (start > 0) window = "\u2026" + window;
    if (end < chars.size()) window += "\u2026";
    return window;
}

// The ranges count from the start of SNIPPET, so pass the text as it is shown, ellipses included,
// and not the whole segment.
std::vector<uni::CharacterRange> highlights(const std::string& snippet, const std::string& query) {
    return uni::findIgnoringCaseAndMarks(snippet, uni::trimSpacesAndTabs(query));
}

}  // namespace vd::app::library
