#pragma once

// Small pure helpers the meeting page and its neighbours share: clock and
// block stamps, follow-up counts, the notes editor's slash commands,
// transcript search, the export file name and the read-along position.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app::workspace {

using panel::TranscriptBlock;

// "m:ss", or "h:mm:ss" from one hour on; what is no finite number, or
// negative, reads "0:00".
QString clockLabel(double seconds);
// The speakers of a transcript: each of KEYS (in transcript order, repeats
// allowed) once, "mic" first, then by number (cluster number, else
// ordinal), then by name.
std::vector<std::string> dadezKeys(const std::vector<std::string>& keys, const SpeakerIdentity::Ordinals& ordinals);

// A block's text as the page lays it out: cut at the bound of shown text
// (a block joins many segments) with "…" past it.
inline constexpr std::size_t kShownBlockCharacters = panel::TranscriptBlocks::kShownCharacters;
inline std::string shownBlockText(const std::string& text) { return panel::TranscriptBlocks::shownText(text); }

// The most people a list of the page lays out (the people list, the
// voices of the transcript tab); the rest are counted (a record may name
// hundreds of thousands of speakers).
inline constexpr std::size_t kListedPeople = 500;
// "and 12 more", "and 199,500 more" (the locale's digit groups); empty
// for none.
QString moreNotListed(std::size_t count);

// What the page or the library says when no file manager could show a
// meeting's file, with the desktop's reason WHY.
QString noFileManagerMessage(const std::string& why);

// A failed write of a meeting's file in words, as the notes' failures
// read: the cause and the recordings folder it lies in, not the file
// system's own text with a temporary file's name. An error that is no
// file system error tells its own text ("failed" when it has none).
std::string writeFailureInWords(const std::exception_ptr& error);

// "hh:mm:ss", the hours growing past two digits.
QString timerLabel(double seconds);

// "m:ss" of the whole seconds of MS (at least 0); minutes grow past 59.
QString blockStamp(double ms);

// Whether the unit before CARET (UTF-16) is a "/" that starts its line.
bool isSlashTrigger(QStringView text, int caret);

struct SlashCommand {
    MeetingMarker::Kind kind = MeetingMarker::Kind::task;
    QString text;  // the rest of the line, trimmed; may be empty
    bool operator==(const SlashCommand&) const = default;
};
// "/task …", "/decision …", "/quote …" (the word in any letter case).
std::optional<SlashCommand> slashCommand(QStringView line);
// A line that marks itself as it is typed: "Task:", "TODO:" or "[ ]" (a
// task) or "Decision:" (a decision), in any letter case, then its text;
// none without text after the mark. Both notes editors read a finished line
// so.
std::optional<SlashCommand> typedMarker(QStringView line);

// Tasks and decisions (quotes are never filed), in order.
std::vector<MeetingMarker> approvable(const std::vector<MeetingMarker>& markers);
// The approvable markers not approved yet.
int pendingCount(const std::vector<MeetingMarker>& markers);
// "3 follow-ups · 1 approved"; none without an approvable marker.
std::optional<QString> followUpsLine(const std::vector<MeetingMarker>& markers);
// "2 filed · 1 approved · 3 to review"; none without an approvable marker.
std::optional<QString> followUpsSummary(const std::vector<MeetingMarker>& markers);

// The blocks whose text or speaker holds QUERY (trimmed of spaces and tabs)
// without regard to case; every index for an empty query.
std::vector<std::size_t> filteredIndices(const std::vector<TranscriptBlock>& blocks, QStringView query);

// filteredIndices for a list searched again at every keystroke: each
// block's text and speaker are converted and case-folded once, and again
// only when they change, so a keystroke compares folded texts. The folded
// texts lie one after another in one string (a transcript may hold
// hundreds of thousands of blocks), each block knowing what it was folded
// from by its length and hash, not by a copy.
class BlockSearch {
public:
    std::vector<std::size_t> filtered(const std::vector<TranscriptBlock>& blocks, QStringView query);

private:
    struct Folded {
        std::uint64_t source = 0;
        qsizetype at = 0;  // in folds_: the text, then the speaker
        std::uint32_t textLength = 0;
        std::uint32_t speakerLength = 0;
    };
    std::vector<Folded> folded_;
    QString folds_;
};
// "<title> — transcript.txt" with "/" and ":" made "-", or
// "Meeting transcript.txt" for a blank title.
QString transcriptExportFilename(QStringView title);
// The mode of a transcript the user saves: their document, readable like
// any other (written with vd::paths::writeFileAtomically).
inline constexpr std::filesystem::perms kSavedTranscriptMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
// The page's line for a file saved that no file manager could show: where
// it went, then WHY.
QString savedButNotShown(const std::filesystem::path& file, const std::string& why);
// Each block's speaker key at its first occurrence, in block order.
std::vector<std::string> orderedBlockKeys(const std::vector<TranscriptBlock>& blocks);
// The speakers of BLOCKS in order of first appearance, then those of
// EXTRA not seen yet, numbered the way every view of the page names them.
SpeakerIdentity::Ordinals pageOrdinals(const std::vector<TranscriptBlock>& blocks,
                                       const std::vector<std::string>& extra = {});

// The speakers of a page, worked out once for a transcript and its record's
// keys and shared by every room that names them: each key's ordinal
// (pageOrdinals) and who spoke, in the page's order (dadezKeys).
struct SpeakerRoster {
    SpeakerIdentity::Ordinals ordinals;
    std::vector<std::string> keys;
};
using SharedRoster = std::shared_ptr<const SpeakerRoster>;
using SharedKeys = std::shared_ptr<const std::vector<std::string>>;
SharedRoster speakerRoster(const std::vector<TranscriptBlock>& blocks, const std::vector<std::string>& recordKeys);

// The rosters a page made, each kept with the transcript and record keys it
// was made for. A meeting of hundreds of thousands of voices takes long to
// number: its page numbers it once, off the UI thread, and its rooms take
// that roster rather than each numbering it again. UI thread only.
class SpeakerRosters {
public:
    // The roster of BLOCKS and RECORD_KEYS: the kept one made for the same
    // transcript (the same blocks) and keys, else one made now and kept.
    SharedRoster of(const panel::SharedBlocks& blocks, const std::vector<std::string>& recordKeys);
    // Keeps ROSTER, made elsewhere for BLOCKS and RECORD_KEYS.
    void keep(panel::SharedBlocks blocks, SharedKeys recordKeys, SharedRoster roster);

private:
    struct Entry {
        panel::SharedBlocks blocks;
        SharedKeys recordKeys;
        SharedRoster roster;
    };
    // A trimmed page shows three transcripts: the whole, what overlaps the
    // kept range (its lanes) and what lies wholly inside it (its tab).
    static constexpr std::size_t kKept = 3;
    std::vector<Entry> entries_;
};
// The transcript as copied and saved: one "[m:ss] Name: text" line per
// block, the name as the page shows it (NAMES, ORDINALS, the account's name
// for "mic"), joined by line feeds, without a trailing one. Times count
// from the start of the recording: a kept range is not subtracted.
std::string transcriptText(const std::vector<TranscriptBlock>& blocks,
                           const std::optional<SpeakerIdentity::Names>& names,
                           const SpeakerIdentity::Ordinals& ordinals, const std::optional<std::string>& accountName);

// The last block started by MS (0 when none has); none for no blocks.
std::optional<std::size_t> blockIndex(double ms, const std::vector<TranscriptBlock>& blocks);

// How much of a span is spoken by a clock time: (span start, span end,
// clock) → a fraction 0 … 1, or none when it cannot tell.
using Pace = std::function<std::optional<double>(double startMs, double endMs, double clockMs)>;
struct SpokenPosition {
    std::size_t span = 0;
    std::int64_t spokenEnd = 0;  // characters of the block's text
    bool operator==(const SpokenPosition&) const = default;
};
// The span being spoken at CLOCK_MS and the end of the word being spoken in
// it; none before the first span.
std::optional<SpokenPosition> spokenPosition(const TranscriptBlock& block, double clockMs, const Pace& pace = {});
// The clock time at which the word holding CHARACTER starts.
double clockMs(std::int64_t character, const TranscriptBlock& block, const Pace& pace = {});

}  // namespace vd::app::workspace
