#pragma once

// The rules of the meeting page's notes pane: which meeting's notes files
// it reads, the first content and first error it hands the notes editor,
// the footer's status line and its tone, and the small values the page's
// header shares with it (the start time and the header's date and time).

#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app::workspace::notes_pane {

// The meeting whose notes files the pane reads: a stored meeting's id; for
// the live page the live id, else the running recording's local id; none
// when the live page has neither.
std::optional<std::string> notesMeetingId(const std::optional<std::string>& storedId,
                                          const std::optional<std::string>& liveId,
                                          const std::optional<std::string>& activeLocalId);

// What the notes pane opens with, as read from the meeting's files (the
// read blocks: the page runs it through its file queue, off the UI
// thread, after the writes queued before it).
struct NotesFiles {
    std::optional<std::string> html;  // the saved notes HTML; none before any was saved
    bool htmlUnreadable = false;      // a saved HTML file exists but cannot be read
    std::string htmlError;            // why, when it cannot
    std::string markdown;             // the native editor's Markdown copy
    std::vector<MeetingMarker> markers;
    std::optional<std::string> state;  // the web editor's saved state
};

// Reads the notes files of ID through FILES. Blocks on the disk.
NotesFiles readNotesFiles(MeetingPageFiles& files, const std::string& id);

struct InitialNotes {
    QString html;                  // the editor's first content
    std::optional<QString> error;  // shown instead of loading the editor
};

// The web editor's first content: the saved notes HTML, or, before any
// was saved, the agenda HTML of the Markdown notes and the markers. An
// unreadable HTML file gives an empty editor with the read error, and the
// file is left alone.
InitialNotes initialNotes(const NotesFiles& files);

struct EditorNotes {
    QString markdown;              // what the native editor opens with
    std::optional<QString> error;  // the saved HTML could not be read: the editor stays unloaded
};

// The Markdown the native notes editor opens with: the Markdown notes when
// the saved HTML was made from them (or there is none), so a reopening
// gives back exactly what was written; otherwise the HTML (written by the
// web editor since) read as Markdown, where headings, lists, marks, links
// and tables survive but the dialect's own classes do not. When a saved
// HTML file exists but cannot be read (a FIFO, a file over the size
// limit) the read error instead, with the Markdown copy: then the editor
// must not open, or leaving the page would write its older Markdown copy
// over the file.
EditorNotes editorNotes(const NotesFiles& files);

inline const QString kNotesReadError = QStringLiteral(
    "Couldn’t read the saved notes. Reopen the recording after checking the file. Your notes have not been "
    "changed.");

enum class Phase { prepared, live, after };

// What the agenda in the service holds of a filed meeting's notes: not yet
// known (its record and files are being read), the notes as they are in
// the meeting's files (or there are none to send), or something else (they
// never reached it, or were edited since).
enum class AgendaCopy { unknown, held, behind };

// Whether the agenda of STORED holds the notes of its files: HTML (none
// without a saved HTML file), else MARKDOWN with MARKERS, as a push would
// send them. Co-edited notes (MEMO names the agenda's room) are there once
// the sync agreed on them with the service; others once the record's last
// push carried them. Notes with a PENDING mark never are; no notes at all
// leave nothing to send.
AgendaCopy agendaCopy(const StoredMeeting& stored, const std::optional<std::string>& html,
                      const std::string& markdown, const std::vector<MeetingMarker>& markers,
                      const std::optional<NotesSyncMemo>& memo, bool pending);

struct StatusInputs {
    std::optional<QString> saveError;
    Phase phase = Phase::prepared;
    // The running recording goes to the service.
    bool recordingToService = false;
    // The stored meeting is filed in the service.
    bool storedInVellumox = false;
    // Co-edited notes: why the last save to the agenda failed (none once
    // the service accepts one).
    std::optional<QString> agendaSaveError;
    // Co-edited notes: an edit not yet in the meeting's files, or not yet
    // acknowledged by the service.
    bool agendaUnsent = false;
    // The editor holds no notes: the saved ones could not be read, or the
    // editor could not load. Nothing is written or sent, so the footer
    // never says they are saved or synced.
    bool notesNotOpen = false;
    // Filed notes: whether the service is known to hold them as the
    // meeting's files do. Only then are they synced.
    AgendaCopy agendaCopy = AgendaCopy::unknown;
    // Co-editing will send notes the agenda lacks without the user doing
    // anything (it joins again, or retries a save).
    bool sentAgain = false;
};

struct Status {
    enum class Tone { muted, success, warn };
    QString text;
    Tone tone = Tone::muted;
    // The filled warning triangle instead of the check mark.
    bool warning = false;
    bool operator==(const Status&) const = default;
};

Status notesStatus(const StatusInputs& inputs);

using TimePoint = std::chrono::system_clock::time_point;

// When the meeting started: the stored route's meeting, else the running
// recording, else the page's stored copy, else now.
TimePoint startedAt(const std::optional<TimePoint>& routeMeeting, const std::optional<TimePoint>& activeRecording,
                    const std::optional<TimePoint>& stored, TimePoint now);

// The header's date ("Tue Dec 15") and time ("3:20 PM") in the user's locale.
std::string headerDate(TimePoint t);
std::string headerTime(TimePoint t);

}  // namespace vd::app::workspace::notes_pane
