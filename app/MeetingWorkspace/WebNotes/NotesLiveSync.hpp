#pragma once

// Live co-editing of a filed meeting's notes with its agenda. Joins the
// agenda's room on the service's web socket, relays the room's binary frames
// between the socket and the editor page (the page merges; the program
// never reads a frame), and saves the agenda's content 1.5 s after the last
// local edit. A memo per meeting (".notes.sync.json") names the room and the
// HTML page and service last agreed on. UI thread only; the service calls
// run on the shared executor.

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/ViewModel.hpp"

class QTimer;
class QWebSocket;

namespace vd::app::meetings {
class MeetingsAPI;
}

namespace vd::app::webnotes {

class NotesLiveSync : public ViewModel {
    Q_OBJECT
public:
    enum class Status { off, connecting, live, offline };

    struct Target {
        std::string meetingId;
        std::string projectId;
        std::string agendaId;
        bool operator==(const Target&) const = default;
        std::string room() const { return "agenda_" + agendaId; }
    };
    struct User {
        std::string id;
        std::string name;
    };

    // The blocking calls run off the UI thread; the rest on it.
    struct Services {
        std::function<std::optional<std::string>(const std::string& projectId, const std::string& agendaId)>
            agendaContent;
        std::function<std::string()> webSocketToken;
        std::function<std::optional<std::string>(const std::string& room, const std::string& token)> collabSocketURL;
        std::function<void(const std::string& projectId, const std::string& agendaId, const std::string& html)>
            saveAgendaContent;
        std::function<std::optional<NotesSyncMemo>(const std::string& meetingId)> memo;
        std::function<void(const std::string& meetingId, const NotesSyncMemo& memo)> saveMemo;
        std::function<void(const std::string& line)> log;
        // Every wait (the save's quiet time, the back-off) is multiplied by
        // it; tests shorten them.
        double timeScale = 1;
    };

    explicit NotesLiveSync(Services services, QObject* parent = nullptr);
    ~NotesLiveSync() override;

    // Starts, switches or (with no target) stops co-editing; the same
    // target and editor again keep the connection.
    void run(const std::optional<Target>& target, WebNotesController* editor, const User& user);
    void stop();
    // The native editor has no room to join: its notes of a filed meeting
    // go to the agenda as whole documents, on the same quiet time after the
    // last edit as the web editor's, and stop() sends one still waiting.
    // SHOWN is the notes as the editor holds them now: only a change from
    // it is sent. The same target again keeps what is waiting.
    void runWithoutRoom(const std::optional<Target>& target, const std::string& shown);
    // An edit of the native editor; ignored unless running without a room.
    void edited(const std::string& html);
    // Stops only while the sync still works with EDITOR: an editor that
    // finishes after another page took the sync leaves that page's alone.
    void stopFor(const WebNotesController* editor);

    Status status() const { return status_; }
    // Why the last save to the agenda failed; none once one succeeds, and
    // none while stopped.
    const std::optional<std::string>& saveError() const { return saveError_; }

    // The wait before join ATTEMPT (0 first): 1, 2, 4, 8, 16, then 30 s.
    static int retrySeconds(int attempt);

private:
    void connectNow();
    void opened(int generation);
    void dropped(int generation);
    void localChange(const std::string& html);
    // A whole-document save, with what its answer is checked against.
    struct Save {
        Target target;
        std::string html;
        QPointer<WebNotesController> editor;
        int epoch = 0;
        int number = 0;
    };
    struct SaveLane;
    // By value: callers hand in pendingHTML_, which save() clears.
    void save(std::string html);
    void saved(const Save& job, const Outcome<void>& outcome);
    void synced(const std::string& html, const NotesSyncMemo& memo);
    void sendFrame(const std::string& b64);
    void closeSocket(bool goingAway);
    void detachEditor();
    int scaled(double ms) const;

    Services services_;
    Status status_ = Status::off;
    QPointer<WebNotesController> editor_;
    std::optional<Target> target_;
    // Running for the native editor: no socket, no page.
    bool withoutRoom_ = false;
    std::optional<std::string> lastSentHTML_;
    User user_;
    QWebSocket* socket_ = nullptr;
    int generation_ = 0;
    int attempt_ = 0;
    QTimer* reconnect_ = nullptr;
    QTimer* saveDebounce_ = nullptr;
    QTimer* saveRetry_ = nullptr;
    int saveFailures_ = 0;
    // Raised by stop(): a failed save of an earlier run is not retried.
    int saveEpoch_ = 0;
    std::optional<std::string> pendingHTML_;
    // One save at a time: each sends the whole document, so two in flight
    // could reach the service in either order and leave it the older one.
    // The lane outlives the sync, so a save asked for at the end still goes.
    std::shared_ptr<SaveLane> saveLane_;
    int savesAsked_ = 0;
    std::string serverHTML_;
    std::optional<std::string> saveError_;
    // Frames from the page that are not Base64 are logged once a burst.
    std::chrono::steady_clock::time_point badFrameLogged_{};
    int badFramesUnlogged_ = 0;
};

// Co-editing over the meetings client API, its memos kept in the library
// folder.
NotesLiveSync::Services notesLiveSyncServices(std::shared_ptr<meetings::MeetingsAPI> api);

}  // namespace vd::app::webnotes
