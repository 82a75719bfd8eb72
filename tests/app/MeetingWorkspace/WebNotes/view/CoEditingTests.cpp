#include <gtest/gtest.h>

#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/CollabProcesses.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/EditorTestSupport.hpp"
#include "tests/support/TextContrast.hpp"

// The editor page co-editing for real: the stock room server from npm on
// loopback stands in for the service's room, a headless Node.js member
// types into the same document, and the page in the web engine (with the
// program's sync between them) must keep every edit from both sides.
namespace vd::app::webnotes {
namespace {

using test::placeCaret;
using test::RoomClient;
using test::RoomServer;
using test::runInPage;
using test::typeText;
using test::waitReady;

const std::string kRoomPath = "api/v1/ws/collab/agenda_A";

// The service as one program instance sees it: the agenda's stored content,
// the saves that reach it, and the meeting's memo.
struct Service {
    std::string content;
    std::map<std::string, NotesSyncMemo> memos;
    // Notes the agenda never acknowledged: their meeting's pending mark and
    // the notes in its files.
    std::map<std::string, std::pair<PendingNotes, std::string>> pending;
    // Runs on the save's own thread before it is taken.
    std::function<void(const std::string&)> beforeSave;

    // The agenda's saves arrive on an executor thread.
    std::optional<std::string> lastSave() {
        std::lock_guard lock(saving);
        return saves.empty() ? std::nullopt : std::optional(saves.back());
    }
    std::vector<std::string> allSaves() {
        std::lock_guard lock(saving);
        return saves;
    }
    NotesLiveSync::Services services(std::function<int()> port) {
        NotesLiveSync::Services s;
        s.agendaContent = [this](const std::string&, const std::string&) {
            return std::optional<std::string>(content);
        };
        s.webSocketToken = [] { return std::string("T"); };
        s.collabSocketURL = [port](const std::string& room, const std::string& token) {
            return std::optional<std::string>("ws://127.0.0.1:" + std::to_string(port()) + "/api/v1/ws/collab/" + room +
                                              "?token=" + token);
        };
        s.saveAgendaContent = [this](const std::string&, const std::string&, const std::string& html) {
            if (beforeSave) beforeSave(html);
            std::lock_guard lock(saving);
            saves.push_back(html);
        };
        s.allPending = [this] {
            std::vector<std::pair<std::string, PendingNotes>> all;
            for (const auto& [id, entry] : pending) all.push_back({id, entry.first});
            return all;
        };
        // These pages write no files: what they report counts as written,
        // unless the notes of a kill are waiting in the meeting's files.
        if (!pending.empty()) {
            s.notesOnDisk = [this](const std::string& id) -> std::optional<std::string> {
                const auto it = pending.find(id);
                return it == pending.end() ? std::nullopt : std::optional(it->second.second);
            };
        }
        s.memo = [this](const std::string& id) -> std::optional<NotesSyncMemo> {
            const auto it = memos.find(id);
            return it == memos.end() ? std::nullopt : std::optional(it->second);
        };
        s.saveMemo = [this](const std::string& id, const NotesSyncMemo& memo) { memos[id] = memo; };
        s.log = [](const std::string&) {};
        s.timeScale = 0.05;
        return s;
    }

private:
    std::mutex saving;
    std::vector<std::string> saves;
};

// One program's meeting page: the editor and the sync that relays its
// frames.
struct Program {
    WebNotesController controller;
    std::vector<std::string> states;
    std::unique_ptr<WebNotesEditor> editor;
    std::unique_ptr<NotesLiveSync> sync;

    std::vector<std::string> logged;

    Program(Service& service, std::function<int()> port, const std::string& html,
            std::optional<std::string> state = std::nullopt) {
        controller.initialState = std::move(state);
        controller.onState = [this](const std::string& b64) { states.push_back(b64); };
        auto services = test::pageServices();
        services.log = [this](const std::string& line) { logged.push_back(line); };
        editor = std::make_unique<WebNotesEditor>(controller, html, std::nullopt, services);
        editor->resize(600, 400);
        editor->show();
        sync = std::make_unique<NotesLiveSync>(service.services(std::move(port)));
    }
    ~Program() {
        sync.reset();
        editor.reset();
    }
    bool join(const std::string& meetingId) {
        if (!waitReady(controller)) return false;
        sync->run(NotesLiveSync::Target{meetingId, "P", "A"}, &controller, {"u-" + meetingId, "Ana " + meetingId});
        return QTest::qWaitFor([&] { return sync->status() == NotesLiveSync::Status::live; }, 20000);
    }
    // The notes as the page holds them now, one line per block.
    std::string text() {
        return runInPage(*editor, QStringLiteral("window.dadezNotes.snapshot().text")).toString().toStdString();
    }
};

class CoEditing : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build";
        if (const auto why = test::collabUnavailable()) GTEST_SKIP() << *why;
        server = std::make_unique<RoomServer>();
        ASSERT_GT(server->port(), 0) << server->output();
    }
    std::function<int()> direct() {
        return [this] { return server->port(); };
    }
    std::string base() const { return "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/v1/ws/collab"; }
    bool converge(const std::function<bool()>& condition, int ms = 5000) { return QTest::qWaitFor(condition, ms); }

    std::unique_ptr<RoomServer> server;
    Service service;
};

TEST_F(CoEditing, TwoPeopleTypingAtTheSamePlaceBothKeepBothWordsInOneOrder) {
    service.content = "<p>Hello world</p>";
    Program program(service, direct(), "<p>Hello world</p>");
    ASSERT_TRUE(program.join("m1"));
    RoomClient other(base(), "agenda_A", "Bo");
    ASSERT_TRUE(other.synced());
    ASSERT_EQ(other.notes(), "Hello world");

    placeCaret(*program.editor, QStringLiteral("Hello "));
    // Within a few milliseconds of each other, at the same position.
    other.program().write(nlohmann::json{{"op", "insert"}, {"after", "Hello "}, {"text", "beta "}}.dump());
    typeText(*program.editor, QStringLiteral("alpha "));
    ASSERT_TRUE(other.program().line().has_value());

    ASSERT_TRUE(converge([&] {
        const auto mine = program.text();
        return mine.find("alpha") != std::string::npos && mine.find("beta") != std::string::npos &&
               mine == other.notes();
    })) << program.text()
        << " / " << other.notes();
    EXPECT_EQ(server->notes(kRoomPath), program.text());
    // The program's notes (what it saves to disk) hold both.
    ASSERT_TRUE(converge([&] {
        return program.controller.html().find("alpha") != std::string::npos &&
               program.controller.html().find("beta") != std::string::npos;
    }));
    // The agenda is saved after the program's own edits only, so on a busy
    // machine the other word may arrive after the last of them: the next
    // keystroke saves notes that hold both.
    typeText(*program.editor, QStringLiteral("!"));
    ASSERT_TRUE(converge([&] {
        const auto saved = service.lastSave();
        return saved && *saved == program.controller.html() && saved->find("alpha") != std::string::npos &&
               saved->find("beta") != std::string::npos && saved->find('!') != std::string::npos;
    })) << service.lastSave().value_or("(nothing saved)");
}

TEST_F(CoEditing, RemoteEditsLeaveTheLocalCaretWhereItWas) {
    service.content = "<h2>Agenda</h2><p>Topic</p>";
    Program program(service, direct(), "<h2>Agenda</h2><p>Topic</p>");
    ASSERT_TRUE(program.join("m1"));
    RoomClient other(base(), "agenda_A", "Bo");
    ASSERT_TRUE(other.synced());
    placeCaret(*program.editor, QStringLiteral("Topic"));
    ASSERT_TRUE(other.insert("", "Our "));
    ASSERT_TRUE(converge([&] { return program.text().find("Our Agenda") != std::string::npos; })) << program.text();
    typeText(*program.editor, QStringLiteral("XYZ"));
    ASSERT_TRUE(converge([&] { return other.notes() == "Our Agenda\nTopicXYZ"; })) << other.notes();
    EXPECT_EQ(program.text(), "Our Agenda\nTopicXYZ");
}

TEST_F(CoEditing, AFiledMeetingsNotesJoinTheAgendaOnceAndNotAgainOnTheNextOpen) {
    struct Case {
        const char* name;
        std::string agenda;
        std::string notes;
        std::string joined;
    };
    for (const Case& c : {
             // The pusher already put the notes in the agenda.
             Case{"pushed", "<h2>Agenda</h2><p>Decided things</p>", "<h2>Agenda</h2><p>Decided things</p>",
                  "Agenda\nDecided things"},
             // Prep in the service, notes taken here: both, once.
             Case{"both", "<h2>Prep</h2>", "<p>Taken here</p>", "Prep\nTaken here"},
             Case{"agenda only", "<p>Prep</p>", "", "Prep"},
         }) {
        RoomServer room;
        Service fresh;
        fresh.content = c.agenda;
        std::string state, saved;
        {
            Program program(
                fresh, [&] { return room.port(); }, c.notes);
            ASSERT_TRUE(program.join("m1")) << c.name;
            ASSERT_TRUE(converge([&] { return program.text() == c.joined; })) << c.name << ": " << program.text();
            EXPECT_EQ(room.notes(kRoomPath), c.joined) << c.name;
            ASSERT_TRUE(converge([&] { return !program.states.empty() && fresh.memos.count("m1"); })) << c.name;
            state = program.states.back();
            saved = program.controller.html();
        }
        // Opened again: the saved state and the memo say the notes are the
        // room's already; nothing is joined a second time.
        fresh.content = fresh.lastSave().value_or(fresh.content);
        Program again(
            fresh, [&] { return room.port(); }, saved, state);
        ASSERT_TRUE(again.join("m1")) << c.name;
        QTest::qWait(300);
        EXPECT_EQ(again.text(), c.joined) << c.name;
        EXPECT_EQ(room.notes(kRoomPath), c.joined) << c.name;
    }
}

// Notes taken in the web editor, changed afterwards in the native editor
// (which writes the notes file, not the web editor's state) and filed from
// there: the agenda holds its own line, the pusher's heading and the
// changed notes. Opened in the web editor again, the notes are the file's
// (the native editor's change kept) and join the room once.
TEST_F(CoEditing, NotesChangedInTheNativeEditorAndFiledJoinTheRoomOnce) {
    std::string state;
    {
        Program taken(service, direct(), "<p>Budget first</p><p>Ship on Friday</p>");
        ASSERT_TRUE(waitReady(taken.controller));
        placeCaret(*taken.editor, QStringLiteral("Ship on Friday"));
        typeText(*taken.editor, QStringLiteral(" at noon"));
        ASSERT_TRUE(converge([&] { return !taken.states.empty(); }));
        state = taken.states.back();
    }
    const std::string file = "<p>Budget first</p><p>Venue booked</p><p>Ship on Friday at noon</p>";
    service.content = "<p>Agenda</p><hr><h2>Meeting notes</h2>" + file;
    Program again(service, direct(), file, state);
    ASSERT_TRUE(again.join("m1"));
    // The rule between the agenda's line and the heading reads as an empty
    // line in the editor and holds no text in the room.
    const std::string notes = "Meeting notes\nBudget first\nVenue booked\nShip on Friday at noon";
    ASSERT_TRUE(converge([&] { return again.text() == "Agenda\n\n\n" + notes; })) << again.text();
    EXPECT_EQ(server->notes(kRoomPath), "Agenda\n" + notes);
    QTest::qWait(300);
    EXPECT_EQ(again.text(), "Agenda\n\n\n" + notes);
    const auto saved = service.lastSave();
    if (saved) {
        EXPECT_EQ(saved->find("Budget first"), saved->rfind("Budget first")) << *saved;
    }
}

// Typed, and the page left at once: the editor finishes on its own, its
// last change goes to the sync, and the sync, stopped once it is in, saves
// it to the agenda before the socket closes.
TEST_F(CoEditing, AWordTypedJustBeforeLeavingReachesTheAgenda) {
    service.content = "<p>Plan</p>";
    Program program(service, direct(), "<p>Plan</p>");
    ASSERT_TRUE(program.join("m1"));
    placeCaret(*program.editor, QStringLiteral("Plan"));
    typeText(*program.editor, QStringLiteral(" leftword"));
    bool stopped = false;
    NotesLiveSync* sync = program.sync.get();
    WebNotesController* controller = &program.controller;
    WebNotesEditor::finishThenClose(program.editor.release(), [&] {
        sync->stopFor(controller);
        stopped = true;
    });
    ASSERT_TRUE(converge([&] { return stopped; }, 10000));
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
    ASSERT_TRUE(converge([&] { return service.lastSave().value_or("").find("leftword") != std::string::npos; }))
        << service.lastSave().value_or("(no save)");
    EXPECT_EQ(server->notes(kRoomPath), "Plan leftword");
}

TEST_F(CoEditing, ASecondProgramOnTheSameRoomConverges) {
    service.content = "<p>Shared</p>";
    Program first(service, direct(), "<p>Shared</p>");
    ASSERT_TRUE(first.join("m1"));
    Service secondService;
    secondService.content = "<p>Shared</p>";
    Program second(secondService, direct(), "");
    ASSERT_TRUE(second.join("m2"));
    RoomClient other(base(), "agenda_A", "Bo");
    ASSERT_TRUE(other.synced());
    placeCaret(*first.editor, QStringLiteral("Shared"));
    typeText(*first.editor, QStringLiteral(" by one"));
    placeCaret(*second.editor, QStringLiteral("Shared"));
    typeText(*second.editor, QStringLiteral(" by two"));
    ASSERT_TRUE(other.append("by three"));
    ASSERT_TRUE(converge([&] {
        const auto one = first.text();
        return one.find("by one") != std::string::npos && one.find("by two") != std::string::npos &&
               one.find("by three") != std::string::npos && one == second.text() && one == other.notes();
    })) << first.text()
        << " / " << second.text() << " / " << other.notes();
    EXPECT_EQ(first.controller.html().empty(), false);
}

TEST_F(CoEditing, EditsWhileTheConnectionIsDownMergeWhenItIsBack) {
    service.content = "<p>Start</p>";
    test::TcpRelay relay(server->port());
    Program program(
        service, [&] { return relay.port(); }, "<p>Start</p>");
    ASSERT_TRUE(program.join("m1"));
    RoomClient other(base(), "agenda_A", "Bo");
    ASSERT_TRUE(other.synced());

    relay.cut();
    ASSERT_TRUE(converge([&] { return program.sync->status() == NotesLiveSync::Status::offline; }));
    placeCaret(*program.editor, QString());
    typeText(*program.editor, QStringLiteral(" typed offline"));
    ASSERT_TRUE(other.append("while away"));
    QTest::qWait(200);
    EXPECT_EQ(other.notes().find("typed offline"), std::string::npos);

    relay.restore();
    ASSERT_TRUE(converge(
        [&] {
            return program.sync->status() == NotesLiveSync::Status::live &&
                   other.notes() == "Start typed offline\nwhile away" && program.text() == other.notes();
        },
        15000))
        << program.text() << " / " << other.notes();
    EXPECT_EQ(server->notes(kRoomPath), "Start typed offline\nwhile away");
}

TEST_F(CoEditing, FramesThatDoNotReadAreDroppedOnceLoggedAndTheNotesStay) {
    service.content = "<p>Kept</p>";
    Program program(service, direct(), "<p>Kept</p>");
    ASSERT_TRUE(program.join("m1"));
    for (const char* frame : {"%%%", "AAIK", "AAIKAQ==", "BwAA"})
        program.controller.callCollab("receive(b64)", {{"b64", frame}});
    QTest::qWait(300);
    EXPECT_EQ(program.text(), "Kept");
    std::size_t dropped = 0;
    for (const auto& line : program.logged)
        if (line.find("dropped a co-editing frame") != std::string::npos) ++dropped;
    EXPECT_EQ(dropped, 1u);
    // The room still works.
    RoomClient other(base(), "agenda_A", "Bo");
    ASSERT_TRUE(other.synced());
    ASSERT_TRUE(other.append("after"));
    ASSERT_TRUE(converge([&] { return program.text() == "Kept\nafter"; })) << program.text();
}

// The name on someone else's caret reads in both looks whatever colour
// their client chose: ours, the stock clients' light ones, white, black,
// and colours this page does not take (a name, a style smuggled in).
TEST_F(CoEditing, ACoEditorsCaretNameReadsInBothLooksWhateverTheirColour) {
    service.content = "<p>Budget for the pilot</p>";
    Program program(service, direct(), "<p>Budget for the pilot</p>");
    ASSERT_TRUE(program.join("m1"));
    const std::vector<std::string> colours = {
        "#2f9e5b", "#3a6df0", "#a16207", "#30bced", "#ffa500",
        "#ecd444", "#FFFFFF", "#000",    "red",     "#fff; background-image: url(x)"};
    // One member per colour: the page keeps a member's caret as first drawn.
    std::vector<std::unique_ptr<RoomClient>> others;
    for (const auto& colour : colours) {
        SCOPED_TRACE(colour);
        const std::string name = "Bo " + std::to_string(others.size() + 1);
        others.push_back(std::make_unique<RoomClient>(base(), "agenda_A", name));
        ASSERT_TRUE(others.back()->synced());
        ASSERT_TRUE(others.back()->cursor("Budget", colour, name));
        const QString label = QStringLiteral(
                                  "(() => { const l = [...document.querySelectorAll('.ProseMirror-yjs-cursor > div')]"
                                  ".find(e => e.textContent === '%1'); return l ? getComputedStyle(l).backgroundImage "
                                  ": ''; })()")
                                  .arg(QString::fromStdString(name));
        ASSERT_TRUE(converge([&] { return !runInPage(*program.editor, label).toString().isEmpty(); }, 10000));
        EXPECT_EQ(runInPage(*program.editor, label).toString(), QStringLiteral("none"));
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            program.editor->setDark(dark);
            ASSERT_TRUE(converge([&] {
                return runInPage(*program.editor, QStringLiteral("document.body.classList.contains('dark')"))
                           .toBool() == dark;
            }));
            const auto faults = vd::test::webContrastFaults(
                [&](const QString& script, std::function<void(const QVariant&)> done) {
                    program.editor->evaluate(script, std::move(done));
                },
                4.5, 0xFFFFFF);
            EXPECT_EQ(vd::test::describeFaults(faults).toStdString(), "");
        }
    }
}


// The start-up sends notes a kill left unacknowledged (a line rewritten,
// so neither copy holds the other), and the meeting is opened in the web
// editor before the service has answered: the page joins with the notes
// as written, once, not the agenda's older copy beside them.
TEST_F(CoEditing, NotesTheStartUpIsSendingShowOnceInAPageThatJoinsMeanwhile) {
    service.content = "<p>Plan</p><p>Old item</p>";
    const std::string kept = "<p>Plan</p><p>New item</p>";
    service.pending["m1"] = {PendingNotes{"P", "A"}, kept};
    std::mutex gate;
    std::condition_variable wake;
    bool held = false, released = false;
    service.beforeSave = [&](const std::string&) {
        std::unique_lock lock(gate);
        held = true;
        wake.notify_all();
        wake.wait(lock, [&] { return released; });
    };
    Program program(service, direct(), kept);
    program.sync->resendPending();
    ASSERT_TRUE(converge([&] {
        std::lock_guard lock(gate);
        return held;
    }));
    ASSERT_TRUE(program.join("m1"));
    QTest::qWait(300);
    EXPECT_EQ(program.text(), "Plan\nNew item");
    EXPECT_EQ(server->notes(kRoomPath), "Plan\nNew item");
    {
        std::lock_guard lock(gate);
        released = true;
        wake.notify_all();
    }
    ASSERT_TRUE(converge([&] { return service.memos.count("m1") > 0; }));
    QTest::qWait(300);
    EXPECT_EQ(service.allSaves(), std::vector<std::string>{kept}) << "sent more than once";
    EXPECT_EQ(service.memos["m1"], (NotesSyncMemo{"agenda_A", kept}));
    EXPECT_EQ(program.text(), "Plan\nNew item");
}

}  // namespace
}  // namespace vd::app::webnotes
