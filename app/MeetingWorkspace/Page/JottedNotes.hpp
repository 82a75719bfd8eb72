#pragma once

// Notes jotted in the floating panel during a recording. Each one goes into
// the meeting's notes: into the editor of the live meeting page while one
// is open (so its autosave keeps it and the push sends it), else appended to
// the notes file on disk. A note that starts with "Task:" or "Decision:" is
// also that kind of marker.

#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app {
class Notifier;
class RecordingSession;
}  // namespace vd::app

namespace vd::app::workspace {

class MeetingWorkspaceModel;

struct JottedNote {
    // The text to put in the notes (the whole note, trimmed).
    std::string text;
    // A task or decision, with the text after its prefix.
    std::optional<std::pair<MeetingMarker::Kind, std::string>> marker;
};

// TEXT read as a note: trimmed, and a marker when it starts with "Task:" or
// "Decision:" (any case) followed by some text. None when blank.
std::optional<JottedNote> readJottedNote(const std::string& text);

// Appends NOTE to meeting ID's notes through FILES as a paragraph of its
// own (and its marker to the markers); blocks, and throws what the files
// throw.
void appendJottedNote(MeetingPageFiles& files, const std::string& id, const JottedNote& note);

// The way from the panel to the meeting's notes. The live page attaches
// itself while it shows; the program's one relay outlives pages.
class JotRelay {
public:
    // A note no page takes is appended to the meeting's FILES through
    // QUEUE (the pages' own, so it lands in order with their writes).
    JotRelay(std::shared_ptr<MeetingPageFiles> files, PageFileQueue queue);
    void attach(MeetingWorkspaceModel* page);
    void detach(MeetingWorkspaceModel* page);
    // Files TEXT for meeting ID: the attached page takes it when it shows
    // that meeting with a ready editor, else it is appended to its files
    // off the UI thread, and FAILED (when given) gets why a note could not
    // be kept. Returns false for a blank note.
    bool jot(const std::string& id, const std::string& text, std::function<void(const std::string&)> failed = {});
    // While an editor that has left the page still writes its last notes
    // of meeting ID, notes jotted for it wait (appended before, they would
    // be written over): they go to its files once the returned release
    // runs, after that last write was queued.
    std::function<void()> holdWhileClosing(const std::string& id);

private:
    struct Held {
        std::string id;
        JottedNote note;
        std::function<void(const std::string&)> failed;
    };
    void append(const std::string& id, const JottedNote& note, std::function<void(const std::string&)> failed);

    std::shared_ptr<MeetingPageFiles> files_;
    PageFileQueue queue_;
    QPointer<MeetingWorkspaceModel> page_;
    std::map<std::string, int> closing_;
    std::vector<Held> held_;
};

// Why a note jotted with no recording under way was not kept.
inline constexpr const char* kNoRecordingForNote =
    "No recording is under way, so there is no meeting to keep it in. Start a recording, then jot it again.";

// What the floating panel calls with a jotted note: RELAY files it for the
// recording SESSION has under way, and a note that cannot be kept (no
// recording under way, or its write failed) is told through NOTIFIER,
// with the reason in words.
std::function<void(const std::string&)> panelJots(std::shared_ptr<JotRelay> relay, RecordingSession& session,
                                                  std::shared_ptr<Notifier> notifier);

}  // namespace vd::app::workspace
