#pragma once

// Live co-editing of a filed meeting's notes with its agenda. Joins the
// agenda's room on the service's web socket, relays the room's binary frames
// between the socket and the editor page (the page merges; the program
// never reads a frame), and saves the agenda's content 1.5 s after the last
// local edit. A memo per meeting (".notes.sync.json") names the room and the
// HTML page and service last agreed on. UI thread only; the service calls
// run on the shared executor, and the memo, the pending mark and the notes
// read from the meeting's files run as work of the page's file queue, in
// order with the page's own writes.
//
// Only notes already written to the meeting's files are sent: the page
// tells the sync before and after each write. The native editor's notes
// (no room) carry a pending mark beside the meeting (".notes.pending.json")
// from before their first write until the service has acknowledged them, so
// notes a kill or a failed save left unacknowledged are sent once at the
// next start (resendPending) or when the meeting is next opened. Notes
// written while no page had the sync bound (signed out) carry no mark: they
// differ from the memo's, and go when the meeting is next opened if the
// agenda still holds what the memo says it agreed on.

#include <QPointer>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

    // The blocking calls run off the UI thread (the files' calls as work of
    // FILES); the rest on it.
    struct Services {
        std::function<std::optional<std::string>(const std::string& projectId, const std::string& agendaId)>
            agendaContent;
        std::function<std::string()> webSocketToken;
        std::function<std::optional<std::string>(const std::string& room, const std::string& token)> collabSocketURL;
        std::function<void(const std::string& projectId, const std::string& agendaId, const std::string& html)>
            saveAgendaContent;
        std::function<std::optional<NotesSyncMemo>(const std::string& meetingId)> memo;
        std::function<void(const std::string& meetingId, const NotesSyncMemo& memo)> saveMemo;
        // The meeting's notes HTML as written in its files; none when there
        // is none or it does not read.
        std::function<std::optional<std::string>(const std::string& meetingId)> notesOnDisk;
        // The pending marks: read one, write one, remove one, and every
        // meeting that has one (off the UI thread).
        std::function<std::optional<PendingNotes>(const std::string& meetingId)> pending;
        std::function<void(const std::string& meetingId, const PendingNotes& mark)> markPending;
        std::function<void(const std::string& meetingId)> clearPending;
        std::function<std::vector<std::pair<std::string, PendingNotes>>()> allPending;
        std::function<void(const std::string& line)> log;
        // Runs WORK over the meeting's files after the file work queued
        // before it, off the UI thread, then DONE on the UI thread (the
        // page's PageFileQueue). An empty one runs both at once, in the
        // caller.
        std::function<void(std::function<void()> work, std::function<void()> done)> files;
        // Every wait (the save's quiet time, the back-off) is multiplied by
        // it; tests shorten them.
        double timeScale = 1;
    };

    explicit NotesLiveSync(Services services, QObject* parent = nullptr);
    ~NotesLiveSync() override;

    // Starts, switches or (with no target) stops co-editing; the same
    // target and editor again keep the connection. Another editor taking
    // over from one whose page is closing waits until that page has let
    // the sync go (stopFor, or its editor gone) and its last save is
    // answered: its last frames reach the room and its last notes the
    // agenda before the new page joins.
    void run(const std::optional<Target>& target, WebNotesController* editor, const User& user);
    void stop();
    // The native editor has no room to join: its notes of a filed meeting
    // go to the agenda as whole documents, each as soon as it is written
    // to the meeting's files (the page's own quiet time), and stop() sends
    // one written but not yet sent. SHOWN is the notes as the editor holds
    // them now: only a change from it is sent, unless the meeting's pending
    // mark says its notes never reached the agenda, or they differ from
    // what the memo says the agenda agreed on and the agenda still holds
    // that, in which case the notes on disk are sent now, once. The same
    // target again keeps what is waiting.
    void runWithoutRoom(const std::optional<Target>& target, const std::string& shown);
    // An edit of the native editor; ignored unless running without a room.
    void edited(const std::string& html);
    // The page is about to write MEETING_ID's notes, and wrote HTML: only
    // what was written is ever sent.
    void writing(const std::string& meetingId);
    void written(const std::string& meetingId, const std::string& html);
    // Sends, once, the notes of every meeting whose pending mark says the
    // service never acknowledged them (at start-up). The marks and notes
    // are read in order with the pages' writes; a meeting a page has had
    // open since is that page's to send. An acknowledged resend leaves the
    // memo a page's save leaves, so the next opening knows the agenda holds
    // these notes; a refused one leaves the mark for the next start.
    void resendPending();
    // An edit of the bound meeting that the service has not acknowledged
    // yet: not yet written, written and not yet sent, on its way, or
    // refused and waiting to be sent again.
    bool unsent() const;
    // The bound meeting's notes are known to be what the agenda holds now:
    // in the room with nothing unsent, or (without a room) the service
    // acknowledged the notes as last written.
    bool inStep() const;
    // Notes of the bound meeting the agenda lacks will go without the user
    // doing anything: the room is being joined (or joined again after a
    // back-off), or a save is on its way or retried.
    bool sendsAgain() const;
    // Stops only while the sync still works with EDITOR: an editor that
    // finishes after another page took the sync leaves that page's alone.
    void stopFor(const WebNotesController* editor);

    // Changes each time the sync is bound to a target, the same one again
    // included.
    std::uint64_t binding() const { return binding_; }

    Status status() const { return status_; }
    // Why the last save to the agenda failed; none once one succeeds, and
    // none while stopped.
    const std::optional<std::string>& saveError() const { return saveError_; }

    // The wait before join ATTEMPT (0 first): 1, 2, 4, 8, 16, then 30 s.
    static int retrySeconds(int attempt);
    // The token call's ERROR says this service has no co-editing room for
    // the user (it does not know the call, or refuses it), which asking
    // again will not change; a network failure or a 5xx may pass.
    static bool offersNoRoom(const std::exception& error);

private:
    // The editor that waited for a closing page's editor takes over, once
    // nothing of that page is on its way to the agenda.
    void takeOverWhenSent();
    void connectNow();
    // Joins the room once the memo of this connection has been read.
    void join(int generation);
    void opened(int generation);
    // Runs WORK as file work, then DONE (when given) on the UI thread, the
    // sync gone or not.
    void fileWork(std::function<void()> work, std::function<void()> done = {});
    // Reads what the binding needs of the meeting's files: the notes as
    // written there, and (WITH_MARK) its pending mark and memo.
    void readFiles(bool withMark);
    void filesRead(std::optional<PendingNotes> mark, std::optional<std::string> html,
                   std::optional<NotesSyncMemo> memo);
    // HTML on disk differs from AGREED, what the agenda last held of the
    // bound meeting's notes: sent when the agenda still holds AGREED.
    void checkAgenda(std::string agreed, std::string html);
    void dropped(int generation);
    // The service gave the web editor no room: its notes go to the agenda
    // whole, as the native editor's do.
    void goWithoutRoom();
    void editing(bool on);
    void localChange(const std::string& html);
    // A whole-document save, with what its answer is checked against.
    struct Save {
        Target target;
        std::string html;
        QPointer<WebNotesController> editor;
        int epoch = 0;
        int number = 0;
        // The meeting's pending mark goes once this is acknowledged (when
        // nothing newer was written since).
        bool clearsMark = false;
        // Sent for a pending mark at start-up, outside any binding.
        bool resend = false;
        // The memos of its meeting written when it was sent: one written
        // since is newer than what its answer would write.
        std::uint64_t memos = 0;
    };
    struct SaveLane;
    // Puts JOB on LANE (or replaces an older save of its meeting waiting
    // there); SELF, while it lives, counts what will never be answered.
    static void enqueue(QPointer<NotesLiveSync> self, std::shared_ptr<SaveLane> lane,
                        std::function<void(const std::string&, const std::string&, const std::string&)> call,
                        Save job);
    // By value: callers hand in pendingHTML_, which save() clears.
    void save(std::string html);
    void send(Save job);
    // The room's save of HTML, once it is in the meeting's files.
    void saveWhenWritten(std::string html);
    bool onDisk(const std::string& html) const;
    void markPending();
    void clearPendingOf(const std::string& meetingId);
    // Sends the notes on disk of MEETING_ID for its mark, once.
    void resend(const std::string& meetingId, const PendingNotes& mark, std::string html);
    void saved(const Save& job, const Outcome<void>& outcome);
    // One save of MEETING_ID's answered or superseded; the last takes its
    // document off the way.
    void settled(const std::string& meetingId);
    void synced(const std::string& html, const NotesSyncMemo& memo);
    // Writes the meeting's memo as file work; a failure is left for the
    // next agreement.
    void writeMemo(const std::string& meetingId, NotesSyncMemo memo);
    std::uint64_t memosWritten(const std::string& meetingId) const;
    // A page (or the native editor) bound to MEETING_ID now: a later
    // binding, which work begun before it checks with boundSince.
    void bind(const std::string& meetingId);
    // Whether a page has been bound to MEETING_ID since binding SINCE.
    bool boundSince(const std::string& meetingId, std::uint64_t since) const;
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
    std::uint64_t binding_ = 0;
    // The last binding to each meeting bound this run, and the memos
    // written of each.
    std::map<std::string, std::uint64_t> boundAt_;
    std::map<std::string, std::uint64_t> memosWritten_;
    // The notes the agenda is known to hold (native editor).
    std::optional<std::string> lastSentHTML_;
    // The bound meeting's notes the service acknowledged this binding
    // (native editor).
    std::optional<std::string> acknowledged_;
    // The bound meeting's notes as last written to its files this binding,
    // and as last handed to a save.
    std::optional<std::string> lastWritten_;
    std::optional<std::string> lastAsked_;
    // The native editor changed the notes and they are not written yet, or
    // the page changed them while the room was out of reach.
    bool dirty_ = false;
    // The page began a burst of edits it has not reported yet.
    bool editing_ = false;
    // The bound meeting has a pending mark on disk.
    bool marked_ = false;
    // The bound meeting's notes as its files held them when it was bound
    // (read off the UI thread; diskRead_ once they are in), and the memo
    // read for the connection being made.
    std::optional<std::string> diskHTML_;
    bool diskRead_ = false;
    // The bound meeting's pending mark is being read; the read whose
    // answer is awaited.
    bool readingMark_ = false;
    // The agenda is being read to learn whether notes written since it
    // agreed with them can go (native editor).
    bool checking_ = false;
    std::uint64_t reads_ = 0;
    // The editor waiting to take over from a closing page's, and how long
    // it waits at most.
    struct TakeOver {
        Target target;
        QPointer<WebNotesController> editor;
        User user;
    };
    std::optional<TakeOver> next_;
    QTimer* takeOverLimit_ = nullptr;
    std::optional<NotesSyncMemo> memo_;
    // A save of the room waits for its HTML to be written.
    bool awaitingWrite_ = false;
    // The order of the last write and of the last HTML the room wanted saved.
    std::uint64_t events_ = 0;
    std::uint64_t writtenAt_ = 0;
    std::uint64_t wantedAt_ = 0;
    // Saves sent and not yet answered, by meeting, and the document the
    // latest of them carries.
    std::map<std::string, int> inFlight_;
    std::map<std::string, std::string> onItsWay_;
    // The room's notes as the page synchronised them, when a save that left
    // before this join already carries them (a start-up resend, a save of
    // the connection that dropped): its answer settles them, with the
    // page's memo.
    std::optional<std::string> riding_;
    NotesSyncMemo ridingMemo_;
    // The next save takes over a refused resend's notes, and its mark.
    bool clearsMarkNext_ = false;
    // Saves of the bound target the service has acknowledged: a join whose
    // content was fetched before one of them keeps what that one saved.
    std::uint64_t acks_ = 0;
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

// Co-editing over the meetings client API, its memos, marks and the notes
// it sends kept in the library folder (FOLDER when given).
NotesLiveSync::Services notesLiveSyncServices(std::shared_ptr<meetings::MeetingsAPI> api,
                                              std::filesystem::path folder = {});

}  // namespace vd::app::webnotes
