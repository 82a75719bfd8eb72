#pragma once

// What the rest of the program uses of the meeting page's shared helpers:
// clock labels, block stamps, slash commands, follow-up counts, transcript
// search, the export file name and the read-along position; and the
// page's own files (notes, editor state, markers, record) as a service.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

namespace vd::app::workspace {

// The files of a meeting page under a meeting's id: the notes (HTML, and
// the native editor's Markdown beside it), the notes editor's state, the
// markers and the stored record. Every call blocks on the disk: the page
// runs them through a PageFileQueue, never on the UI thread. A failed write
// throws.
class MeetingPageFiles {
public:
    virtual ~MeetingPageFiles() = default;
    virtual std::vector<MeetingMarker> markers(const std::string& id) = 0;
    virtual void saveMarkers(const std::string& id, const std::vector<MeetingMarker>& markers) = 0;
    virtual std::optional<std::string> notesHTML(const std::string& id) = 0;
    virtual void saveNotesHTML(const std::string& id, const std::string& html) = 0;
    virtual void saveNotes(const std::string& id, const std::string& markdown) = 0;
    virtual std::optional<std::string> notesState(const std::string& id) = 0;
    virtual void saveNotesState(const std::string& id, const std::string& state) = 0;
    // Moves the editor's state aside under a numbered ".bad" name (never
    // overwriting one); returns the name it has now.
    virtual std::filesystem::path setAsideNotesState(const std::string& id) = 0;
    // The record of ID as it is on disk; none without a readable one.
    virtual std::optional<StoredMeeting> record(const std::string& id) = 0;
    // Meeting ID is being deleted: no write under it lands from here on,
    // those already queued included. Does not block.
    virtual void forget(const std::string& id) = 0;
    // A failed write's cause in words (never the file system's own text or
    // a temporary file's name).
    virtual std::string failureInWords(const std::exception& error) = 0;

    // Writes the destination the page chose for MEETING (takeDestination)
    // onto its record as it is on disk, under the store's lock, so what
    // another writer changed since the page's copy was taken (the pusher's
    // filing, a rename, a trim) stays; without a readable record, MEETING
    // whole. Nothing once its id is forgotten. The page's other record
    // changes (title, notes file, action count) go field by field through
    // the library.
    virtual void saveRecord(const StoredMeeting& meeting) = 0;

    // The notes pane's reads, run through the queue as the page opens.
    // The native editor's Markdown copy of the notes: empty when there is
    // none or it cannot be read (the HTML is the notes that count).
    virtual std::string notesMarkdown(const std::string& id) = 0;
};

// What a page's record write sets from the page's copy PAGE onto RECORD:
// the chosen project, folder and agenda, and the project a filed meeting
// was moved to (a copy without a project leaves the record's).
void takeDestination(StoredMeeting& record, const StoredMeeting& page);

// Runs WORK (blocking, over the page's files) after every WORK queued
// before it, off the UI thread, then DONE on the UI thread: what is queued
// lands in order, also after the page that queued it has gone.
using PageFileQueue = std::function<void(std::function<void()> work, std::function<void()> done)>;

// The page's files in the recordings folder DIRECTORY (asked for at each
// call, where it is given as a function).
std::shared_ptr<MeetingPageFiles> diskMeetingPageFiles(std::filesystem::path directory);
std::shared_ptr<MeetingPageFiles> diskMeetingPageFiles(std::function<std::filesystem::path()> directory);
// One queue on the shared executor, for every page the program makes.
PageFileQueue offUiPageFileQueue();

}  // namespace vd::app::workspace
