#pragma once

// The rules of the meetings library, free of widgets: which meetings a
// filter admits, day sections and their lines, paging, the labels of dates,
// times and lengths, the order and ordinals of a meeting's speakers and the
// people on its row, talk-prints, the delete confirmation's texts, the hero's
// counts, and the transcript search with its snippets. Everything is a pure
// function of its arguments, the locale and the segment source it is given.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::library {

using TimePoint = std::chrono::system_clock::time_point;
using Zone = vd::unicode::CalendarZone;
using Ordinals = std::map<std::string, std::int64_t>;
// A meeting id → its segments; an empty list when they cannot be read.
using SegmentLoader = std::function<std::vector<LiveSegment>(const std::string& id)>;

// ---- Filters ----------------------------------------------------------------

enum class Filter { all, localOnly, inVellumox, hasActions };
inline constexpr Filter kFilters[] = {Filter::all, Filter::localOnly, Filter::inVellumox, Filter::hasActions};
const char* rawValue(Filter filter);
std::optional<Filter> filterFromRawValue(const std::string& raw);
// "All", "Local only", "In Vellumox", "Has actions".
const char* label(Filter filter);
bool admits(Filter filter, const StoredMeeting& meeting);
// The pill's text: the label, and " · N" for "Local only" when N ≥ 1.
std::string pillText(Filter filter, int localOnlyCount);

// ---- Paging -----------------------------------------------------------------

inline constexpr int kPageSize = 10;

struct PageInfo {
    int sliceStart = 0;
    int sliceEnd = 0;  // exclusive
    std::string label;
    bool canPrev = false;
    bool canNext = false;
    bool operator==(const PageInfo&) const = default;
};
int clampPage(int page, int total, int pageSize = kPageSize);
PageInfo pageInfo(int page, int total, int pageSize = kPageSize);

// ---- Labels -----------------------------------------------------------------

// "Today", "Yesterday", "This week", else the month ("March", "March 2024").
std::string sectionTitle(TimePoint date, TimePoint now, const Zone& zone = {});
// "Today", "Yesterday", else "Mar 4" or, in another year, "Mar 4, 2024".
std::string dayLabel(TimePoint date, TimePoint now, const Zone& zone = {});
// "42 min", "1 hr", "1 hr 5 min"; never below 1 min. Lengths that are no
// finite number read as 0; huge ones are capped.
std::string durationLabel(double seconds);
// "m:ss", or "h:mm:ss" from one hour on; negative reads 0:00.
std::string timestamp(std::int64_t ms);
// The seconds of the meeting that are kept: its trim's length, else its
// duration; a length that is no finite number reads 0.
double keptSeconds(const StoredMeeting& meeting);
// "Yesterday, 3:41 PM · 1 hr 5 min · “quote”".
std::string subtitle(const StoredMeeting& meeting, TimePoint now, const Zone& zone = {});
// "3 meetings · 47 min" over a section's meetings.
std::string sectionLine(const std::vector<StoredMeeting>& meetings);
// A row's start time (short style).
std::string timeLabel(TimePoint date, const Zone& zone = {});

struct Section {
    std::string title;
    std::vector<StoredMeeting> meetings;
};
// Runs of consecutive meetings with one section title.
std::vector<Section> sections(const std::vector<StoredMeeting>& meetings, TimePoint now, const Zone& zone = {});

// ---- Rows -------------------------------------------------------------------

bool hasVideo(const StoredMeeting& meeting);
// The first video file: the first clip's, else the screen recording's.
std::optional<std::string> posterSource(const StoredMeeting& meeting);
// TEXT cut to its first MAX_CHARACTERS characters (code points) and "…"
// when longer: what a row shows of a title or a quote, however long the
// record's (a damaged one may hold megabytes).
std::string shortenedText(std::string_view text, std::size_t maxCharacters);
inline constexpr std::size_t kShownTitleCharacters = 200;
inline constexpr std::size_t kShownQuoteCharacters = 300;
// The meeting's title as rows and cards show it.
std::string shownTitle(const StoredMeeting& meeting);
// "“quote”", "Screen and meeting audio", "Microphone only" or "Meeting audio".
std::string quoteLine(const StoredMeeting& meeting);
// "1 follow-up", "3 follow-ups"; none below 1.
std::optional<std::string> followUpPill(const StoredMeeting& meeting);
// "In Vellumox" or "On this computer".
std::string statePill(const StoredMeeting& meeting);
// The names of the first three people and " +N" for the rest, of TOTAL
// people (at least the names given; a row is given the first few only).
std::string namesLine(const std::vector<std::string>& names, std::size_t total = 0);
// How many people a meeting's row counts: the people it shows, or, when
// those are only the first kShownPeople, every key of the record.
std::size_t peopleCount(const StoredMeeting& meeting, std::size_t shown);

// ---- Speakers ---------------------------------------------------------------

inline constexpr const char* kDefaultSpeakerHex = "#7EB4F9";

// "mic" first, then numbered keys by number (a key's ordinal stands in for a
// number), then the rest in the locale's name order. Duplicates stay.
std::vector<std::string> orderedSpeakers(const std::vector<std::string>& keys, const Ordinals& ordinals);
// Ordinals of every meeting that has a key other than "mic" and the
// numbered ones; segments are read only for those.
std::map<std::string, Ordinals> ordinalIndex(const std::vector<StoredMeeting>& meetings, const SegmentLoader& segments);

struct LibraryPerson {
    std::string key;
    std::string initials;
    std::string name;
    std::string hex;
    bool operator==(const LibraryPerson&) const = default;
};
// One person per distinct key, in display order (a repeated key is shown
// once), of the first kShownPeople distinct keys of the record.
inline constexpr std::size_t kShownPeople = 64;
std::vector<LibraryPerson> people(const StoredMeeting& meeting, const Ordinals& ordinals,
                                  const std::optional<std::string>& accountName);

// ---- Talk-prints --------------------------------------------------------------

struct TalkPrint {
    struct Span {
        double lower = 0;
        double upper = 0;
        bool operator==(const Span&) const = default;
    };
    struct Lane {
        std::string key;
        std::vector<Span> spans;
        double share = 0;
        bool operator==(const Lane&) const = default;
    };
    std::vector<Lane> lanes;
    bool operator==(const TalkPrint&) const = default;
};
TalkPrint talkPrint(const std::vector<LiveSegment>& segments, int maxLanes);
// Every meeting's talk-print (four lanes) over its kept range.
std::map<std::string, TalkPrint> prints(const std::vector<StoredMeeting>& meetings, const SegmentLoader& segments);

// ---- Deleting ---------------------------------------------------------------

struct DeleteCopy {
    std::string title;
    std::string message;
    bool operator==(const DeleteCopy&) const = default;
};
DeleteCopy deleteCopy(int localOnly, int inVellumox);
DeleteCopy deleteCopy(const std::vector<StoredMeeting>& meetings);
// "Delete" for one meeting, else "Delete N".
std::string deleteButtonText(std::size_t count);

// ---- Hero -------------------------------------------------------------------

// "3 recordings · 1.2 MB on this computer · 2 not in Vellumox yet", or in
// the compact form "3 recordings · 2 not in Vellumox".
std::string heroStats(const std::vector<StoredMeeting>& meetings, bool compact);

// ---- Search -----------------------------------------------------------------

// A transcript as the library keeps it for searching: every segment's text
// in one block as written, its other fields in a small line each, and the
// case-folded texts of the segments that are not plain ASCII (a plain ASCII
// text folds by the ASCII rules, which the search applies as it goes). About
// the size of the texts themselves, where a list of segments with a folded
// copy beside it took four times that.
class SearchableTranscript {
public:
    static std::shared_ptr<const SearchableTranscript> of(const std::vector<LiveSegment>& segments);

    std::size_t size() const { return lines_.size(); }
    std::int64_t seq(std::size_t i) const { return lines_[i].seq; }
    std::int64_t startMs(std::size_t i) const { return lines_[i].startMs; }
    const std::string& speakerKey(std::size_t i) const { return speakers_[lines_[i].speaker]; }
    std::string_view text(std::size_t i) const;
    LiveSegment segment(std::size_t i) const;
    // Every segment, rebuilt.
    std::vector<LiveSegment> segments() const;
    // The segments whose text holds FOLDED_NEEDLE (foldedCase, non-empty),
    // in order.
    std::vector<std::size_t> matching(std::u16string_view foldedNeedle) const;
    // Those of LINES (ascending) that matching would give for FOLDED_NEEDLE.
    std::vector<std::size_t> matchingAmong(std::u16string_view foldedNeedle,
                                           const std::vector<std::size_t>& lines) const;
    // The memory it holds, near enough.
    std::size_t bytes() const;

private:
    static constexpr std::uint32_t kPlainAscii = 0xFFFFFFFF;
    struct Line {
        std::int64_t seq = 0;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::uint32_t text = 0;              // where the text starts in texts_ (a NUL ends it)
        std::uint32_t speaker = 0;           // in speakers_
        std::uint32_t folded = kPlainAscii;  // where its folded text starts in folded_
        bool isFinal = false;
    };
    std::string texts_;
    std::string folded_;  // UTF-8, each ended by a NUL
    std::vector<Line> lines_;
    std::vector<std::string> speakers_;
};
using TranscriptSource = std::function<std::shared_ptr<const SearchableTranscript>(const std::string& id)>;

// The transcripts of the recordings folder, read through the store's
// reader and kept while each file's modification time and size stay the
// same, so repeated searches read only what changed. What it keeps is
// bounded: past BUDGET bytes a transcript is read for each use and not
// kept (those kept stay, so a search over a large library still finds most
// in memory). Safe to share between threads.
class TranscriptShelf {
public:
    static constexpr std::size_t kDefaultBudget = 96u << 20;
    explicit TranscriptShelf(std::filesystem::path folder, std::size_t budget = kDefaultBudget);
    const std::filesystem::path& folder() const { return folder_; }
    // The transcript of ID; empty when it is missing, unreadable or ID is no
    // plain file name.
    std::shared_ptr<const SearchableTranscript> transcript(const std::string& id);
    std::vector<LiveSegment> segments(const std::string& id) { return transcript(id)->segments(); }
    SegmentLoader loader();
    TranscriptSource source();
    // Forgets the transcripts of meetings not in IDS (deleted ones).
    void keepOnly(const std::set<std::string>& ids);
    // Bytes of the transcripts kept now.
    std::size_t keptBytes();

private:
    // The file's modification time (seconds, nanoseconds) and size.
    struct Stamp {
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp stamp;
        std::shared_ptr<const SearchableTranscript> transcript;
        std::size_t bytes = 0;
    };
    std::filesystem::path folder_;
    std::size_t budget_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::size_t kept_ = 0;
};

inline constexpr std::size_t kHitsPerGroup = 8;

struct SearchHit {
    std::string meetingId;
    std::int64_t seq = 0;
    std::int64_t timeMs = 0;
    std::string speakerKey;
    std::string text;
    bool operator==(const SearchHit&) const = default;
    std::string id() const { return meetingId + "#" + std::to_string(seq); }
};
struct SearchGroup {
    StoredMeeting meeting;
    std::vector<SearchHit> hits;
    int total = 0;
};

// Whether the query, trimmed of spaces and tabs, is not empty.
bool isSearching(const std::string& query);
std::vector<SearchGroup> searchResults(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const std::string& query, const TranscriptSource& transcripts);
std::vector<SearchGroup> searchResults(const std::vector<StoredMeeting>& meetings, Filter filter,
                                       const std::string& query, const SegmentLoader& segments);
// The same results, remembering which segments matched the last few
// queries: a query holding one of them (the next letter of a word, or one
// taken back) looks only through the segments that matched it, instead of
// through every transcript. A transcript the shelf read again since is
// searched whole. For one thread.
class SearchMemo {
public:
    std::vector<SearchGroup> results(const std::vector<StoredMeeting>& meetings, Filter filter,
                                     const std::string& query, const TranscriptSource& transcripts);

private:
    struct Matches {
        std::weak_ptr<const SearchableTranscript> transcript;
        std::vector<std::size_t> lines;
    };
    struct Past {
        std::string needle;  // folded, UTF-8
        std::map<std::string, Matches> meetings;
        std::size_t lines = 0;
    };
    struct Names {
        std::string title;
        std::optional<std::string> quote;
        std::optional<std::u16string> folded;
        std::optional<std::u16string> foldedQuote;
    };
    std::vector<Past> past_;  // the most recent first
    std::map<std::string, Names> names_;
};

// "12 transcript matches in 2 meetings".
std::string searchSummary(const std::vector<SearchGroup>& groups);
// "+4 more in this meeting"; none when every match is listed.
std::optional<std::string> moreLine(const SearchGroup& group);
// "No matches for “…”" for a typed query, else "Nothing matches this filter".
std::string emptyMatchesTitle(const std::string& query);

// The part of TEXT around the first match of QUERY (case and accents
// ignored), RADIUS characters either side, with "…" where text was cut.
std::string snippetWindow(const std::string& text, const std::string& query, int radius);
// Where QUERY (trimmed) occurs in SNIPPET, in characters, for highlighting.
std::vector<vd::unicode::CharacterRange> highlights(const std::string& snippet, const std::string& query);

// ---- Other texts ------------------------------------------------------------

extern const char* const kEmptyLibraryTitle;
extern const char* const kEmptyLibraryMessage;
// An empty library while the meeting just stopped is being finished: it
// is no empty library for long, and the user waits for that meeting.
extern const char* const kSavingMeetingTitle;
extern const char* const kSavingMeetingMessage;
extern const char* const kEmptyMatchesHint;
extern const char* const kDetectionSubtitle;
extern const char* const kSavedNotice;
extern const char* const kMeetingAudioTitle;
extern const char* const kMeetingAudioMessage;
extern const char* const kRevealItem;
// A record the library cannot read, as its row says.
extern const char* const kUnreadableMeetingTitle;
extern const char* const kUnreadableSectionTitle;

// What of a meeting whose record could not be read is still beside it: an
// audio track of its recording, its notes.
struct Remains {
    bool recording = false;
    bool notes = false;
    bool operator==(const Remains&) const = default;
};
// What its row says of it: that the record is damaged or too large, and
// which of its recording and notes are still there, when any is.
std::string unreadableDetail(const Remains& remains);

// The line under an unreadable meeting's title: when its record was last
// written ("Saved Yesterday, 3:41 PM"), or that this is not known.
std::string unreadableSubtitle(const UnreadableRecord& record, TimePoint now, const Zone& zone = {});

}  // namespace vd::app::library
