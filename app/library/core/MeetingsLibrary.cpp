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
const char* const kEmptyMatchesHint = "Try another search, or clear the filter to see every meeting.";
const char* const kDetectionSubtitle = "Saved to this computer. Nothing is uploaded until you save it to Vellumox.";
const char* const kSavedNotice = "Recording saved — it's at the top of your meetings.";
const char* const kMeetingAudioTitle = "Enable meeting audio";
const char* const kMeetingAudioMessage =
    "Capture the other side of the call. It is recorded from the sound server's monitor of your speakers. Video is "
    "a separate choice.";
const char* const kRevealItem = "Show in File Manager";

namespace {

// A length in whole minutes, rounded half away from zero; what is no
// finite number reads 0 and a huge length is capped far below the range of
// the integer it becomes.
std::int64_t roundedMinutes(double seconds) {
    constexpr double kMaxMinutes = 1e12;
    if (std::isnan(seconds)) return 0;
    const double minutes = std::round(seconds / 60);
    if (!(minutes < kMaxMinutes)) return static_cast<std::int64_t>(kMaxMinutes);
    if (!(minutes > -kMaxMinutes)) return -static_cast<std::int64_t>(kMaxMinutes);
    return static_cast<std::int64_t>(minutes);
}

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
    return "all";
}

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
        case Filter::hasActions: return meeting.actionsCount && *meeting.actionsCount >= 1;
    }
    return false;
}

std::string pillText(Filter filter, int localOnlyCount) {
    std::string text = label(filter);
    if (filter == Filter::localOnly && localOnlyCount >= 1) text += " · " + std::to_string(localOnlyCount);
    return text;
}

// ---- Paging -----------------------------------------------------------------

int clampPage(int page, int total, int pageSize) {
    if (pageSize < 1) pageSize = 1;
    const int count = total > 0 ? (total + pageSize - 1) / pageSize : 0;
    const int last = count < 2 ? 0 : count - 1;
    return std::clamp(page, 0, last);
}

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
    if (uni::sameDay(date, now, zone)) return "Today";
    if (auto yesterday = uni::addingDays(now, -1, zone); yesterday && uni::sameDay(date, *yesterday, zone)) {
        return "Yesterday";
    }
    if (auto weekStart = uni::addingDays(uni::startOfDay(now, zone), -6, zone);
        weekStart && date >= *weekStart && date <= now) {
        return "This week";
    }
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
    const std::int64_t minutes = std::max<std::int64_t>(1, roundedMinutes(seconds));
    if (minutes < 60) return std::to_string(minutes) + " min";
    const std::int64_t hours = minutes / 60, rest = minutes % 60;
    if (rest == 0) return std::to_string(hours) + " hr";
    return std::to_string(hours) + " hr " + std::to_string(rest) + " min";
}

std::string timestamp(std::int64_t ms) {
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

double keptSeconds(const StoredMeeting& meeting) {
    const double seconds = meeting.trim ? meeting.trim->end - meeting.trim->start : meeting.durationSeconds;
    return std::isfinite(seconds) ? seconds : 0;
}

std::string timeLabel(TimePoint date, const Zone& zone) { return uni::formatShortTime(date, zone); }

std::string subtitle(const StoredMeeting& meeting, TimePoint now, const Zone& zone) {
    std::string text = dayLabel(meeting.startedAt, now, zone) + ", " + timeLabel(meeting.startedAt, zone) + " · " +
                       durationLabel(keptSeconds(meeting));
    if (meeting.quote && !meeting.quote->empty()) text += " · \u201C" + *meeting.quote + "\u201D";
    return text;
}

std::string sectionLine(const std::vector<StoredMeeting>& meetings) {
    double seconds = 0;
    for (const auto& m : meetings) seconds += keptSeconds(m);
    std::string text = plural(static_cast<std::int64_t>(meetings.size()), "meeting");
    const std::int64_t minutes = roundedMinutes(seconds);
    if (minutes >= 1) text += " · " + std::to_string(minutes) + " min";
    return text;
}

std::vector<Section> sections(const std::vector<StoredMeeting>& meetings, TimePoint now, const Zone& zone) {
    std::vector<Section> out;
    for (const auto& meeting : meetings) {
        std::string title = sectionTitle(meeting.startedAt, now, zone);
        if (out.empty() || out.back().title != title) out.push_back({std::move(title), {}});
        out.back().meetings.push_back(meeting);
    }
    return out;
}

// ---- Rows -------------------------------------------------------------------

bool hasVideo(const StoredMeeting& meeting) {
    return (meeting.screenClips && !meeting.screenClips->empty()) || meeting.screenFile.has_value();
}

std::optional<std::string> posterSource(const StoredMeeting& meeting) {
    if (meeting.screenClips && !meeting.screenClips->empty()) return meeting.screenClips->front().file;
    return meeting.screenFile;
}

std::string quoteLine(const StoredMeeting& meeting) {
    if (meeting.quote && !meeting.quote->empty()) return "\u201C" + *meeting.quote + "\u201D";
    if (hasVideo(meeting)) return "Screen and meeting audio";
    if (meeting.speakerKeys.size() < 2) return "Microphone only";
    return "Meeting audio";
}

std::optional<std::string> followUpPill(const StoredMeeting& meeting) {
    if (!meeting.actionsCount || *meeting.actionsCount < 1) return std::nullopt;
    return plural(*meeting.actionsCount, "follow-up");
}

std::string statePill(const StoredMeeting& meeting) {
    return meeting.state == StoredMeeting::State::inVellumox ? "In Vellumox" : "On this computer";
}

std::string namesLine(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 3) text += " +" + std::to_string(names.size() - 3);
    return text;
}

// ---- Speakers ---------------------------------------------------------------

std::vector<std::string> orderedSpeakers(const std::vector<std::string>& keys, const Ordinals& ordinals) {
    return SpeakerIdentity::ordered(keys, ordinals);
}

std::map<std::string, Ordinals> ordinalIndex(const std::vector<StoredMeeting>& meetings,
                                             const SegmentLoader& segments) {
    std::map<std::string, Ordinals> index;
    for (const auto& meeting : meetings) {
        const bool ordered = std::all_of(meeting.speakerKeys.begin(), meeting.speakerKeys.end(), [](const auto& k) {
            return isMic(k) || SpeakerIdentity::clusterNumber(k).has_value();
        });
        if (ordered) continue;
        auto keys = SpeakerIdentity::firstAppearance(segments(meeting.id));
        keys.insert(keys.end(), meeting.speakerKeys.begin(), meeting.speakerKeys.end());
        index[meeting.id] = SpeakerIdentity::ordinals(keys);
    }
    return index;
}

std::vector<LibraryPerson> people(const StoredMeeting& meeting, const Ordinals& ordinals,
                                  const std::optional<std::string>& accountName) {
    std::optional<std::string> account = accountName;
    if (account && account->empty()) account.reset();
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (auto& key : orderedSpeakers(meeting.speakerKeys, ordinals)) {
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }
    std::vector<workspace::speaker_palette::Speaker> seeds;
    for (const auto& key : keys) {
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
    std::vector<const LiveSegment*> kept;
    for (const auto& s : segments) {
        if (s.startMs < s.endMs && !s.text.empty()) kept.push_back(&s);
    }
    if (kept.empty()) return {};
    std::int64_t origin = kept.front()->startMs, end = kept.front()->endMs;
    for (const auto* s : kept) {
        origin = std::min(origin, s->startMs);
        end = std::max(end, s->endMs);
    }
    if (origin >= end) return {};
    const double extent = static_cast<double>(end - origin);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const LiveSegment* a, const LiveSegment* b) { return a->startMs < b->startMs; });
    std::map<std::string, double> total;
    std::map<std::string, std::vector<TalkPrint::Span>> spans;
    for (const auto* s : kept) {
        const double lo = static_cast<double>(s->startMs - origin) / extent;
        const double hi = static_cast<double>(s->endMs - origin) / extent;
        total[s->speakerKey] += hi - lo;
        auto& list = spans[s->speakerKey];
        if (!list.empty() && lo - list.back().upper < 0.01) {
            list.back().upper = std::max(list.back().upper, hi);
        } else {
            list.push_back({lo, hi});
        }
    }
    double sum = 0;
    std::vector<std::pair<std::string, double>> order;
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
    for (const auto& m : meetings) (m.state == StoredMeeting::State::localOnly ? local : filed)++;
    return deleteCopy(local, filed);
}

std::string deleteButtonText(std::size_t count) { return count == 1 ? "Delete" : "Delete " + std::to_string(count); }

// ---- Hero -------------------------------------------------------------------

std::string heroStats(const std::vector<StoredMeeting>& meetings, bool compact) {
    const auto stats = MeetingLibrary::stats(meetings);
    if (stats.meetingCount < 1) return "Recordings stay on this computer until you save them to Vellumox";
    std::string text = plural(stats.meetingCount, "recording");
    if (!compact) text += " · " + formattedByteCount(stats.totalBytes) + " on this computer";
    if (stats.localOnlyCount > 0) {
        text += " · " + std::to_string(stats.localOnlyCount) + " not in Vellumox" + (compact ? "" : " yet");
    }
    return text;
}

// ---- Search -----------------------------------------------------------------

std::shared_ptr<const SearchableTranscript> SearchableTranscript::of(std::vector<LiveSegment> segments) {
    auto made = std::make_shared<SearchableTranscript>();
    made->starts.reserve(segments.size());
    for (const auto& s : segments) {
        made->starts.push_back(made->folded.size());
        made->folded += uni::foldedCase(s.text);
        made->folded += u'\0';
    }
    made->segments = std::move(segments);
    return made;
}

namespace {

// Where NEEDLE first occurs in TEXT at or after FROM. glibc's memmem over
// the bytes is many times quicker than a loop over char16_t units on a
// long transcript; a hit that starts inside a unit is no hit.
std::size_t findUnits(std::u16string_view text, std::u16string_view needle, std::size_t from) {
    const auto* bytes = reinterpret_cast<const char*>(text.data());
    const std::size_t total = text.size() * 2, length = needle.size() * 2;
    std::size_t at = from * 2;
    while (at + length <= total) {
        const void* hit = ::memmem(bytes + at, total - at, needle.data(), length);
        if (!hit) break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
        if (offset % 2 == 0) return offset / 2;
        at = offset + 1;
    }
    return std::u16string_view::npos;
}

}  // namespace

std::vector<std::size_t> SearchableTranscript::matching(std::u16string_view foldedNeedle) const {
    std::vector<std::size_t> found;
    if (foldedNeedle.empty()) return found;
    const std::u16string_view text(folded);
    std::size_t at = findUnits(text, foldedNeedle, 0);
    while (at != std::u16string_view::npos) {
        const auto segment =
            static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
        const std::size_t end = segment + 1 < starts.size() ? starts[segment + 1] - 1 : text.size() - 1;
        if (at + foldedNeedle.size() <= end) {
            found.push_back(segment);
            // Segments are counted, not occurrences: go on with the next one.
            at = segment + 1 < starts.size() ? findUnits(text, foldedNeedle, starts[segment + 1])
                                             : std::u16string_view::npos;
        } else {
            at = findUnits(text, foldedNeedle, at + 1);
        }
    }
    return found;
}

TranscriptShelf::TranscriptShelf(fs::path folder) : folder_(std::move(folder)) {}

std::shared_ptr<const SearchableTranscript> TranscriptShelf::transcript(const std::string& id) {
    static const auto empty = SearchableTranscript::of({});
    if (!MeetingLibrary::isPlainName(id)) return empty;
    const fs::path file = folder_ / MeetingLibrary::segmentsFileName(id);
    // One stat gives both the time and the size: a keystroke asks this of
    // every meeting.
    struct stat info {};
    const bool found = ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    const Stamp stamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<std::uintmax_t>(info.st_size)};
    std::lock_guard lock(lock_);
    if (!found) {
        entries_.erase(id);
        return empty;
    }
    if (auto it = entries_.find(id); it != entries_.end() && it->second.stamp == stamp) return it->second.transcript;
    std::shared_ptr<const SearchableTranscript> read;
    try {
        read = SearchableTranscript::of(MeetingLibrary::loadSegments(folder_, id));
    } catch (const std::exception&) {
        read = empty;
    }
    entries_[id] = {stamp, read};
    return read;
}

SegmentLoader TranscriptShelf::loader() {
    return [this](const std::string& id) { return segments(id); };
}

TranscriptSource TranscriptShelf::source() {
    return [this](const std::string& id) { return transcript(id); };
}

bool isSearching(const std::string& query) { return !uni::trimSpacesAndTabs(query).empty(); }

std::vector<SearchGroup> searchResults(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const std::string& query, const TranscriptSource& transcripts) {
    const std::string needle = uni::trimSpacesAndTabs(query);
    if (needle.empty()) return {};
    const std::u16string folded = uni::foldedCase(needle);
    std::vector<SearchGroup> groups;
    for (const auto& meeting : meetings) {
        if (!admits(filter, meeting)) continue;
        const auto transcript = transcripts(meeting.id);
        SearchGroup group;
        const auto matching = transcript->matching(folded);
        group.total = static_cast<int>(matching.size());
        for (std::size_t i = 0; i < matching.size() && i < kHitsPerGroup; ++i) {
            const auto& s = transcript->segments[matching[i]];
            group.hits.push_back({meeting.id, s.seq, s.startMs, s.speakerKey, s.text});
        }
        const bool named = uni::containsFolded(uni::foldedCase(meeting.title), folded) ||
                           (meeting.quote && uni::containsFolded(uni::foldedCase(*meeting.quote), folded));
        if (!named && group.total == 0) continue;
        group.meeting = meeting;
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<SearchGroup> searchResults(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const std::string& query, const SegmentLoader& segments) {
    return searchResults(meetings, filter, query,
                         [&](const std::string& id) { return SearchableTranscript::of(segments(id)); });
}

std::string searchSummary(const std::vector<SearchGroup>& groups) {
    std::int64_t hits = 0;
    for (const auto& g : groups) hits += g.total;
    return plural(hits, "transcript match", "es") + " in " +
           plural(static_cast<std::int64_t>(groups.size()), "meeting");
}

std::optional<std::string> moreLine(const SearchGroup& group) {
    const auto listed = static_cast<int>(group.hits.size());
    if (listed >= group.total) return std::nullopt;
    return "+" + std::to_string(group.total - listed) + " more in this meeting";
}

std::string emptyMatchesTitle(const std::string& query) {
    return query.empty() ? "Nothing matches this filter" : "No matches for \u201C" + query + "\u201D";
}

std::string snippetWindow(const std::string& text, const std::string& query, int radius) {
    const auto chars = uni::characters(uni::trimWhitespace(text));
    const std::size_t r = radius > 0 ? static_cast<std::size_t>(radius) : 0;
    const auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
        return out;
    };
    std::string trimmed = join(0, chars.size());
    const auto found = uni::findIgnoringCaseAndMarks(trimmed, uni::trimSpacesAndTabs(query));
    if (found.empty()) return join(0, 2 * r);
    const std::size_t start = found.front().start > r ? found.front().start - r : 0;
    const std::size_t end = std::min(chars.size(), found.front().end + r);
    std::string window = uni::trimSpacesAndTabs(join(start, end));
    if (start > 0) window = "\u2026" + window;
    if (end < chars.size()) window += "\u2026";
    return window;
}

std::vector<uni::CharacterRange> highlights(const std::string& snippet, const std::string& query) {
    return uni::findIgnoringCaseAndMarks(snippet, uni::trimSpacesAndTabs(query));
}

}  // namespace vd::app::library
