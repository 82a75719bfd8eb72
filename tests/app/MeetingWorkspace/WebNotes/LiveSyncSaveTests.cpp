#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <sys/wait.h>

#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/Settings.hpp"
#include "platform/paths/Files.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/WebNotesFakes.hpp"

// Every save the sync makes goes through the real meetings client to a
// loopback service, which reads back each body: the notes that arrive are
// the notes that were typed, whichever way the save was started.
namespace vd::app::webnotes {
namespace {

using test::CollabRoomServer;
using test::answerWith;
using test::loadReady;
using test::ProbePage;
using json = nlohmann::json;

const std::string kContentPath = "/api/v1/projects/P/agendas/A/content";

// Longer than any in-place string, so that a copy taken from freed memory
// is a heap read the sanitizer build reports, and with characters beyond
// ASCII, which garbage rarely keeps whole.
std::string notesHTML(const std::string& word) {
    return "<h2>Planung für Q3 — Überblick</h2><p>" + word + " · naïve café 東京</p>";
}

class LiveSyncSaves : public vd::test::MeetingsTest {
protected:
    void SetUp() override {
        answer("GET", "/api/v1/projects/P/agendas/A", 200, R"({"agenda":{"content":"<p>server</p>"}})");
        answer("GET", "/api/v1/me/ws-token", 200, R"({"token":"T"})");
        server.on("PUT", kContentPath, [this](const vd::test::RecordedRequest&) {
            if (failures.load() > 0) {
                --failures;
                return vd::test::ScriptedResponse::text(500, R"({"detail":"try again"})");
            }
            return vd::test::ScriptedResponse::text(200, "{}", {{"Content-Type", "application/json"}});
        });
        loadReady(editor, page);
        auto& client = api();
        NotesLiveSync::Services s;
        s.agendaContent = [&client](const std::string& project, const std::string& agenda) {
            return client.agendaContent(project, agenda);
        };
        s.webSocketToken = [&client] { return client.webSocketToken(); };
        s.collabSocketURL = [base = room.address()](const std::string& r, const std::string& token) {
            return std::optional<std::string>(base + "/api/v1/ws/collab/" + r + "?token=" + token);
        };
        s.saveAgendaContent = [this, &client](const std::string& project, const std::string& agenda,
                                              const std::string& html) {
            if (beforeSave) beforeSave(html);
            client.saveAgendaContent(project, agenda, html);
        };
        s.saveMemo = [this](const std::string&, const NotesSyncMemo& memo) { memos.push_back(memo); };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        s.timeScale = 0.02;
        sync = std::make_unique<NotesLiveSync>(std::move(s));
        // The meeting page writes what the editor reports before the sync
        // may send it.
        editor.onChanged = [this](const std::string& html) {
            if (sync) sync->written("m1", html);
        };
        sync->run(NotesLiveSync::Target{"m1", "P", "A"}, &editor, {"u1", "Ana"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.named("opened(").empty(); }, 5000));
        editor.receive({{"type", "collabSynced"},
                        {"html", "<p>server</p>"},
                        {"memo", {{"room", "agenda_A"}, {"baseHTML", "<p>server</p>"}}}});
        ASSERT_EQ(sync->status(), NotesLiveSync::Status::live);
        // In step with the service's copy: its memo, and nothing saved.
        ASSERT_EQ(memos.size(), 1u);
        memos.clear();
    }
    void TearDown() override { sync.reset(); }

    void type(const std::string& html) { editor.receive({{"type", "change"}, {"html", html}}); }

    // The "content" of every save that reached the service; a body that is
    // not JSON, or holds anything else, fails the test.
    std::vector<std::string> arrived() const {
        std::vector<std::string> out;
        for (const auto& request : requestsTo(kContentPath)) {
            const auto body = json::parse(request.body, nullptr, false);
            EXPECT_TRUE(body.is_object() && body.size() == 1 && body.contains("content") && body["content"].is_string())
                << request.body;
            out.push_back(body.is_object() ? body.value("content", std::string("<unreadable>")) : "<unreadable>");
        }
        return out;
    }

    CollabRoomServer room;
    WebNotesController editor;
    ProbePage page;
    std::atomic<int> failures{0};
    // Runs on the save's own thread before its request is sent.
    std::function<void(const std::string&)> beforeSave;
    std::vector<NotesSyncMemo> memos;
    std::vector<std::string> logLines;
    std::unique_ptr<NotesLiveSync> sync;
};

TEST_F(LiveSyncSaves, TheQuietTimeSavesTheLastEditWhole) {
    type(notesHTML("first"));
    type(notesHTML("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memos.empty(); }, 5000));
    EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("second")});
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

TEST_F(LiveSyncSaves, ASaveAnsweredWithAnErrorIsSentAgainAndArrives) {
    failures = 1;
    type(notesHTML("retried"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memos.empty(); }, 5000));
    const auto bodies = arrived();
    ASSERT_GE(bodies.size(), 2u);
    for (const auto& body : bodies) EXPECT_EQ(body, notesHTML("retried"));
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines[0].rfind("notes: couldn't save to agenda_A: ", 0), 0u) << logLines[0];
    EXPECT_EQ(memos.back().baseHTML, std::nullopt);  // the probe page's own answer
}

TEST_F(LiveSyncSaves, AnEditSavedWhileAnEarlierSaveIsOnItsWayArrivesAfterIt) {
    // The first save is held before it is sent, as a slow network would;
    // the second edit's save must not overtake it and leave the service
    // the older document.
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::atomic<int> inFlight{0}, mostAtOnce{0};
    beforeSave = [&](const std::string& html) {
        const int now = ++inFlight;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        if (html == notesHTML("first")) {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return released; });
        }
        --inFlight;
    };
    type(notesHTML("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inFlight.load() == 1; }, 5000));
    type(notesHTML("second"));
    type(notesHTML("third"));
    QTest::qWait(200);  // many quiet times: the later saves could have gone
    {
        std::lock_guard guard(lock);
        released = true;
        wake.notify_all();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return memos.size() >= 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("first"), notesHTML("third")}));
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_EQ(memos.back().baseHTML, std::nullopt);  // the probe page's answer to the last save
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

TEST_F(LiveSyncSaves, AnEditWaitingBehindASlowSaveStillArrivesWhenThePageCloses) {
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::atomic<bool> holding{false};
    beforeSave = [&](const std::string& html) {
        if (html != notesHTML("first")) return;
        holding = true;
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return released; });
    };
    type(notesHTML("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return holding.load(); }, 5000));
    type(notesHTML("last words"));
    sync->stop();
    sync.reset();  // the page is gone before the first save returns
    {
        std::lock_guard guard(lock);
        released = true;
        wake.notify_all();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(kContentPath).size() >= 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("first"), notesHTML("last words")}));
}

TEST_F(LiveSyncSaves, LeavingWithAnEditNotYetSavedSendsIt) {
    type(notesHTML("pending"));
    sync->stop();
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requestsTo(kContentPath).empty(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("pending")});
}

// The native editor has no room: its edits of a filed meeting reach the
// agenda whole, each once it is in the meeting's files, and never before.
TEST_F(LiveSyncSaves, TheNativeEditorsEditsReachTheAgendaOnceWritten) {
    sync->runWithoutRoom(NotesLiveSync::Target{"m1", "P", "A"}, notesHTML("as loaded"));
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
    sync->edited(notesHTML("as loaded"));  // the notes as they load: nothing new
    sync->written("m1", notesHTML("as loaded"));
    sync->edited(notesHTML("first"));
    sync->edited(notesHTML("second"));
    QTest::qWait(100);  // many of the web editor's quiet times
    EXPECT_TRUE(requestsTo(kContentPath).empty()) << "sent before it was written";
    sync->written("m1", notesHTML("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memos.empty(); }, 5000));
    EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("second")});
    EXPECT_EQ(memos.back().room, std::optional<std::string>("agenda_A"));
    EXPECT_EQ(memos.back().baseHTML, std::optional<std::string>(notesHTML("second")));
    // The same target again keeps the binding; an edit the page did not
    // write is not sent on leaving.
    sync->edited(notesHTML("last word"));
    sync->runWithoutRoom(NotesLiveSync::Target{"m1", "P", "A"}, notesHTML("second"));
    sync->stop();
    QTest::qWait(100);
    EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("second")});
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// The web editor on a service whose token call says it has no co-editing
// room for the user, through the real meetings client and its error: the
// notes never wait for a room that does not come, but go to the agenda
// whole once written, as the native editor's do. A service that is down
// for now (a 5xx) is asked again on the back-off instead.
class TokenRefused : public vd::test::MeetingsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server.on("GET", "/api/v1/me/ws-token", [this](const vd::test::RecordedRequest&) {
            std::lock_guard guard(lock);
            return vd::test::ScriptedResponse::text(tokenStatus, tokenBody, {{"Content-Type", "application/json"}});
        });
        loadReady(editor, page);
    }
    // Binds the sync to meeting ID filed in agenda AGENDA, the token
    // answered with STATUS and BODY.
    void start(const std::string& id, const std::string& agenda, int status, const std::string& body) {
        {
            std::lock_guard guard(lock);
            tokenStatus = status;
            tokenBody = body;
        }
        answer("GET", "/api/v1/projects/P/agendas/" + agenda, 200, R"({"agenda":{"content":"<p>server</p>"}})");
        answer("PUT", contentPath(agenda), 200, "{}");
        auto services = notesLiveSyncServices(std::shared_ptr<meetings::MeetingsAPI>(std::shared_ptr<void>(), &api()),
                                              folder.path().toStdString());
        services.log = [this](const std::string& line) { logLines.push_back(line); };
        services.timeScale = 0.02;
        sync = std::make_unique<NotesLiveSync>(std::move(services));
        // The meeting page writes what the editor reports, then tells the
        // sync.
        editor.onChanged = [this, id](const std::string& html) {
            sync->writing(id);
            MeetingStore::saveNotesHTML(folder.path().toStdString(), id, html);
            sync->written(id, html);
        };
        sync->run(NotesLiveSync::Target{id, "P", agenda}, &editor, {"u1", "Ana"});
    }
    void TearDown() override { sync.reset(); }

    static std::string contentPath(const std::string& agenda) {
        return "/api/v1/projects/P/agendas/" + agenda + "/content";
    }
    void type(const std::string& html) {
        editor.receive({{"type", "editing"}, {"on", true}});
        editor.receive({{"type", "change"}, {"html", html}});
    }
    std::vector<std::string> arrived(const std::string& agenda) const {
        std::vector<std::string> out;
        for (const auto& request : requestsTo(contentPath(agenda)))
            out.push_back(json::parse(request.body, nullptr, false).value("content", std::string("<unreadable>")));
        return out;
    }
    std::size_t tokenAsks() const { return requestsTo("/api/v1/me/ws-token").size(); }
    bool logged(const std::string& part) const {
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    std::mutex lock;
    int tokenStatus = 200;
    std::string tokenBody;
    QTemporaryDir folder;
    WebNotesController editor;
    ProbePage page;
    std::vector<std::string> logLines;
    std::unique_ptr<NotesLiveSync> sync;
};

TEST_F(TokenRefused, WithoutARoomTheWebEditorsEditsReachTheAgendaWhole) {
    const struct {
        const char* agenda;
        int status;
        std::string body;
    } cases[] = {
        {"NotFound", 404, R"({"detail":"Not Found"})"},
        {"Forbidden", 403, R"({"detail":"co-editing is not enabled"})"},
        {"NoToken", 200, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agenda);
        const std::string id = std::string("m") + c.agenda;
        const std::string room = std::string("agenda_") + c.agenda;
        logLines.clear();
        const std::size_t asked = tokenAsks();
        start(id, c.agenda, c.status, c.body);
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged("no co-editing room for " + room); }, 5000));
        EXPECT_EQ(sync->status(), NotesLiveSync::Status::off) << "the row still promises a sync";
        type(notesHTML("typed after filing"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sync->inStep(); }, 5000));
        EXPECT_EQ(arrived(c.agenda), std::vector<std::string>{notesHTML("typed after filing")});
        EXPECT_FALSE(sync->unsent());
        // Acknowledged: the memo says the agenda agreed, and nothing is
        // left marked for the next start.
        const auto root = folder.path().toStdString();
        EXPECT_EQ(MeetingStore::notesSyncMemo(root, id), (NotesSyncMemo{room, notesHTML("typed after filing")}));
        EXPECT_FALSE(MeetingStore::pendingNotes(root, id));
        // Many back-offs later: the token was not asked for again, and the
        // page was never told of a room.
        QTest::qWait(300);
        EXPECT_EQ(tokenAsks(), asked + 1);
        EXPECT_TRUE(page.named("opened(").empty());
        // The same page again keeps the binding; its next edit goes too,
        // and leaving sends nothing more.
        sync->run(NotesLiveSync::Target{id, "P", c.agenda}, &editor, {"u1", "Ana"});
        type(notesHTML("second thought"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return arrived(c.agenda).size() == 2 && sync->inStep(); }, 5000));
        sync->stop();
        QTest::qWait(100);
        EXPECT_EQ(arrived(c.agenda),
                  (std::vector<std::string>{notesHTML("typed after filing"), notesHTML("second thought")}));
        EXPECT_EQ(tokenAsks(), asked + 1);
        sync.reset();
    }
}

TEST_F(TokenRefused, AServiceDownForNowIsAskedAgainAndNothingIsSentMeanwhile) {
    start("m1", "A", 503, R"({"detail":"Service Unavailable"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tokenAsks() >= 3; }, 5000)) << "not asked again";
    EXPECT_FALSE(logged("no co-editing room"));
    EXPECT_TRUE(logged("notes: couldn't join agenda_A: "));
    EXPECT_TRUE(sync->sendsAgain());
    // The page keeps the edit until it is in the room.
    type(notesHTML("typed while down"));
    QTest::qWait(200);
    EXPECT_TRUE(arrived("A").empty());
    EXPECT_TRUE(sync->unsent());
    EXPECT_NE(sync->status(), NotesLiveSync::Status::off);
}

// A meeting closed and opened again at once: the closing page's last notes
// and frames come after the new page has asked for co-editing, and their
// write waits on the page's file queue behind a slow disk. The last words
// are in the meeting's files and reach the room and the service once, and
// the new page's own edits still go.
class ReopenedAtOnce : public vd::test::MeetingsTest {
protected:
    void SetUp() override {
        // The service keeps the last content saved, as the real one does.
        server.on("GET", "/api/v1/projects/P/agendas/A", [this](const vd::test::RecordedRequest&) {
            std::string read;
            {
                std::lock_guard guard(contentLock);
                read = content;
            }
            if (afterContentRead) afterContentRead();
            return vd::test::ScriptedResponse::text(200, json{{"agenda", {{"content", read}}}}.dump(),
                                                    {{"Content-Type", "application/json"}});
        });
        server.on("PUT", kContentPath, [this](const vd::test::RecordedRequest& request) {
            if (refusals.load() > 0) {
                --refusals;
                return vd::test::ScriptedResponse::text(500, R"({"detail":"try again"})");
            }
            const auto body = json::parse(request.body, nullptr, false);
            if (body.is_object() && body.contains("content") && body["content"].is_string()) {
                std::lock_guard guard(contentLock);
                content = body["content"].get<std::string>();
            }
            return vd::test::ScriptedResponse::text(200, "{}", {{"Content-Type", "application/json"}});
        });
        answer("GET", "/api/v1/me/ws-token", 200, R"({"token":"T"})");
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        client = std::shared_ptr<meetings::MeetingsAPI>(std::shared_ptr<void>(), &api());
        sync = std::make_unique<NotesLiveSync>(services());
    }
    void TearDown() override { sync.reset(); }

    // Co-editing over the real client and folder, through the page's queue.
    NotesLiveSync::Services services() {
        auto s = notesLiveSyncServices(client, folder);
        s.saveAgendaContent = [this, save = s.saveAgendaContent](const std::string& project, const std::string& agenda,
                                                                 const std::string& html) {
            if (beforeSave) beforeSave(html);
            save(project, agenda, html);
        };
        s.collabSocketURL = [base = room.address()](const std::string& r, const std::string& token) {
            return std::optional<std::string>(base + "/api/v1/ws/collab/" + r + "?token=" + token);
        };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        s.files = queue;
        s.timeScale = 0.02;
        return s;
    }

    // The page writes notes as the meeting page does: the sync hears before,
    // the file is written on the queue, and the sync hears what was written.
    void pageWrites(const std::string& html) {
        sync->writing("m1");
        queue(
            [folder = folder, html] {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a slow disk
                MeetingStore::saveNotesHTML(folder, "m1", html);
            },
            [sync = QPointer<NotesLiveSync>(sync.get()), html] {
                if (sync) sync->written("m1", html);
            });
    }
    // The "content" of each save that reached the service in this case.
    std::vector<std::string> arrived() const {
        std::vector<std::string> out;
        const auto all = requestsTo(kContentPath);
        for (std::size_t i = seen; i < all.size(); ++i)
            out.push_back(json::parse(all[i].body, nullptr, false).value("content", std::string("<unreadable>")));
        return out;
    }
    std::optional<std::string> onDisk() const { return MeetingStore::notesHTML(folder, "m1"); }
    // Until the queue, the saves and their answers are done.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->unsent(); }, 5000));
        bool drained = false;
        queue([] {}, [&drained] { drained = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
        QTest::qWait(100);
        ASSERT_FALSE(sync->unsent());
    }
    void startCase(const std::string& notes) {
        seen = requestsTo(kContentPath).size();
        framesSeen = room.frames.size();
        MeetingStore::saveNotesHTML(folder, "m1", notes);
        std::lock_guard guard(contentLock);
        content = notes;
    }

    QTemporaryDir dir;
    std::filesystem::path folder;
    std::shared_ptr<meetings::MeetingsAPI> client;
    const workspace::PageFileQueue queue = workspace::offUiPageFileQueue();
    CollabRoomServer room;
    std::mutex contentLock;
    std::string content;
    // The saves and frames that arrived before this case.
    std::size_t seen = 0;
    std::size_t framesSeen = 0;
    std::vector<std::string> logLines;
    // Runs on the save's own thread before its request is sent.
    std::function<void(const std::string&)> beforeSave;
    // Saves the service answers with an error before it takes one.
    std::atomic<int> refusals{0};
    // Runs on the service's thread between reading the agenda's content
    // and answering with it.
    std::function<void()> afterContentRead;
    std::unique_ptr<NotesLiveSync> sync;
};

const NotesLiveSync::Target kMeeting{"m1", "P", "A"};

// Holds the saves of one document before they are sent, as a slow network
// would, until released.
class HeldSave {
public:
    explicit HeldSave(std::string html) : html_(std::move(html)) {}
    ~HeldSave() { release(); }
    void operator()(const std::string& html) {
        if (html != html_) return;
        std::unique_lock guard(lock_);
        held_ = true;
        wake_.wait(guard, [&] { return released_; });
    }
    bool holding() {
        std::lock_guard guard(lock_);
        return held_;
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        wake_.notify_all();
    }

private:
    std::string html_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool held_ = false;
    bool released_ = false;
};

TEST_F(ReopenedAtOnce, TheWebEditorsLastWordsReachTheRoomAndTheServiceOnce) {
    // How long after the closing the same meeting opens again: in the same
    // turn, before the closing page has handed over its notes, and once it
    // has but before their write has landed.
    for (const int after : {0, 20}) {
        SCOPED_TRACE("reopened after " + std::to_string(after) + " ms");
        startCase(notesHTML("earlier"));
        auto closing = std::make_unique<WebNotesController>();
        ProbePage closingPage;
        loadReady(*closing, closingPage, notesHTML("earlier"));
        closing->onChanged = [this](const std::string& html) { pageWrites(html); };
        closing->onFlush = closing->onChanged;
        sync->run(kMeeting, closing.get(), {"u1", "Ana"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !closingPage.named("opened(").empty(); }, 5000));
        closing->receive({{"type", "collabSynced"},
                          {"html", notesHTML("earlier")},
                          {"memo", {{"room", "agenda_A"}, {"baseHTML", notesHTML("earlier")}}}});
        ASSERT_EQ(sync->status(), NotesLiveSync::Status::live);

        // The last words are typed and reported; the page closes, its
        // editor asked for what it still holds, which comes on a later
        // turn, after the words' last frame. Co-editing stops for it once
        // the write of those notes is done.
        closing->receive({{"type", "change"}, {"html", notesHTML("last words")}});
        closingPage.answer = [&closing](const std::string& body, const json&)
            -> std::optional<std::pair<std::optional<json>, std::optional<std::string>>> {
            if (body.find("snapshot") == std::string::npos) return std::make_pair(json(nullptr), std::nullopt);
            QTimer::singleShot(0, closing.get(), [&closing] {
                closing->receive({{"type", "collab"}, {"b64", "AAL/"}});
            });
            return std::make_pair(json{{"html", notesHTML("last words")}, {"text", "last words"}}, std::nullopt);
        };
        closing->setClosing();
        closing->synchronize([this, &closing](std::optional<std::string>) {
            queue([] {}, [sync = QPointer<NotesLiveSync>(sync.get()), held = QPointer(closing.get())] {
                if (sync && held) sync->stopFor(held);
            });
        });

        if (after) QTest::qWait(after);
        // The new page asks for co-editing as it opens, its editor's page
        // still loading.
        WebNotesController reopened;
        ProbePage reopenedPage;
        answerWith(reopenedPage, notesHTML("last words"));
        reopened.setPage(&reopenedPage);
        reopened.load(notesHTML("last words"));
        reopened.onChanged = [this](const std::string& html) { pageWrites(html); };
        sync->run(kMeeting, &reopened, {"u1", "Ana"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reopenedPage.named("opened(").empty(); }, 5000));
        closing.reset();
        // The new page holds the last words (from the room and the disk).
        reopened.receive({{"type", "collabSynced"},
                          {"html", notesHTML("last words")},
                          {"memo", {{"room", "agenda_A"}, {"baseHTML", notesHTML("last words")}}}});
        settle();

        EXPECT_EQ(onDisk(), notesHTML("last words"));
        EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("last words")});
        EXPECT_EQ(std::vector<QByteArray>(room.frames.begin() + framesSeen, room.frames.end()),
                  std::vector<QByteArray>{QByteArray("\x00\x02\xff", 3)});

        // The new page's own edits go too.
        reopened.receive({{"type", "change"}, {"html", notesHTML("next words")}});
        settle();
        EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("last words"), notesHTML("next words")}));
        sync->stop();
        settle();
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

TEST_F(ReopenedAtOnce, TheNativeEditorsLastWordsAreKeptAndSentOnceAndItsNextEditsStillGo) {
    for (const int after : {0, 3}) {
        SCOPED_TRACE("reopened after " + std::to_string(after) + " ms");
        startCase(notesHTML("earlier"));
        sync->runWithoutRoom(kMeeting, notesHTML("earlier"));
        settle();

        // The last words, written as the page closes; co-editing stops for
        // it once its queued file work is done, unless bound anew meanwhile.
        sync->edited(notesHTML("last words"));
        pageWrites(notesHTML("last words"));
        queue([] {}, [sync = QPointer<NotesLiveSync>(sync.get()), binding = sync->binding()] {
            if (sync && sync->binding() == binding) sync->stop();
        });

        if (after) QTest::qWait(after);
        // The new page shows the notes as its first read found them.
        sync->runWithoutRoom(kMeeting, onDisk().value_or(""));
        settle();
        EXPECT_EQ(onDisk(), notesHTML("last words"));
        EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("last words")});

        // The reopened page types on: its words go too.
        sync->edited(notesHTML("next words"));
        pageWrites(notesHTML("next words"));
        settle();
        EXPECT_EQ(onDisk(), notesHTML("next words"));
        EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("last words"), notesHTML("next words")}));
        EXPECT_FALSE(MeetingStore::pendingNotes(folder, "m1")) << "the mark outlived the notes it guards";
        sync->stop();
        settle();
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// Co-editing starts while a save of the same notes is still on its way to
// the service: the service's copy it is given is from before that save, but
// the notes are in the agenda once it lands. They are sent once; only what
// changed besides goes again, and a save on its way that is refused is
// still followed by one that arrives.
class StartedWhileSaving : public ReopenedAtOnce {
protected:
    void synchronised(WebNotesController& editor, const std::string& html) {
        editor.receive({{"type", "collabSynced"},
                        {"html", html},
                        {"memo", {{"room", "agenda_A"}, {"baseHTML", html}}}});
    }
    std::string stored() {
        std::lock_guard guard(contentLock);
        return content;
    }
    // Notes a kill left unacknowledged, which the start-up sends again: its
    // save is held on its way (REFUSED: how many times the service turns it
    // down once let go).
    std::shared_ptr<HeldSave> startUpSending(int refused) {
        MeetingStore::saveNotesHTML(folder, "m1", notesHTML("kept"));
        MeetingStore::savePendingNotes(folder, "m1", PendingNotes{"P", "A"});
        auto slow = std::make_shared<HeldSave>(notesHTML("kept"));
        beforeSave = [slow](const std::string& html) { (*slow)(html); };
        refusals = refused;
        sync->resendPending();
        return slow;
    }
};

// The start-up sends the notes a kill left unacknowledged; their meeting is
// opened in the web editor meanwhile and its page holds those notes. When
// the start-up's save is refused, the page's co-editing sends them itself.
// A page that joined the room with other notes (the room's, as the agenda
// had them before) owns its notes: they go after the start-up's, not under.
TEST_F(StartedWhileSaving, NotesTheStartUpIsSendingAreNotSentAgainByThePageOpenedMeanwhile) {
    const struct {
        const char* what;
        int refusals;
        std::string joined;
        std::vector<std::string> arrive;
    } cases[] = {
        {"the start-up's save is taken", 0, notesHTML("kept"), {notesHTML("kept")}},
        {"the start-up's save is refused", 1, notesHTML("kept"), {notesHTML("kept"), notesHTML("kept")}},
        {"the page joined with the agenda's earlier copy", 0, notesHTML("earlier"),
         {notesHTML("kept"), notesHTML("earlier")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase(notesHTML("earlier"));
        auto slow = startUpSending(c.refusals);
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow->holding(); }, 5000));

        WebNotesController editor;
        ProbePage page;
        loadReady(editor, page, notesHTML("kept"));
        editor.onChanged = [this](const std::string& html) { pageWrites(html); };
        sync->run(kMeeting, &editor, {"u1", "Ana"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.named("opened(").empty(); }, 5000));
        // The service's copy the page joins with is the one on its way:
        // the older one would join the notes as someone else's, twice.
        EXPECT_EQ(page.named("opened(").back().args["serverHTML"], notesHTML("kept"));
        synchronised(editor, c.joined);
        if (c.joined != notesHTML("kept")) pageWrites(c.joined);
        QTest::qWait(100);  // many quiet times
        slow->release();
        settle();
        EXPECT_EQ(arrived(), c.arrive);
        EXPECT_EQ(stored(), c.joined);
        EXPECT_FALSE(MeetingStore::pendingNotes(folder, "m1")) << "the mark outlived the notes it guards";

        editor.receive({{"type", "change"}, {"html", notesHTML("next words")}});
        settle();
        auto all = c.arrive;
        all.push_back(notesHTML("next words"));
        EXPECT_EQ(arrived(), all);
        sync->stop();
        settle();
    }
    EXPECT_EQ(logLines.size(), 1u) << "one refusal, said once";
}

// The same in the native editor: the meeting opens while the start-up's
// save of its notes is on its way, and the page's files are busy, so the
// page reads the meeting's pending mark before that save is answered and
// hears it only after (or, the files free again, hears the answer after
// its read). When the start-up's save is refused, the page sends them
// itself.
TEST_F(StartedWhileSaving, NotesTheStartUpIsSendingAreNotSentAgainByTheNativeEditorOpenedMeanwhile) {
    const struct {
        const char* what;
        int refusals;
        bool answeredAfterTheRead;
        std::vector<std::string> arrive;
    } cases[] = {
        {"the start-up's save is taken", 0, false, {notesHTML("kept")}},
        {"the start-up's save is refused", 1, false, {notesHTML("kept"), notesHTML("kept")}},
        {"refused once the page has read the mark", 1, true, {notesHTML("kept"), notesHTML("kept")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase(notesHTML("earlier"));
        logLines.clear();
        auto slow = startUpSending(c.refusals);
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow->holding(); }, 5000));

        auto busy = std::make_shared<HeldSave>("busy");
        queue([busy] { (*busy)("busy"); }, [] {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return busy->holding(); }, 5000));
        sync->runWithoutRoom(kMeeting, notesHTML("kept"));
        if (c.answeredAfterTheRead) {
            busy->release();
            bool read = false;
            queue([] {}, [&read] { read = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 5000));
        }
        slow->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return arrived().size() == 1u; }, 5000));
        QTest::qWait(50);  // its answer reaches the program
        busy->release();
        settle();
        EXPECT_EQ(arrived(), c.arrive);
        EXPECT_EQ(stored(), notesHTML("kept"));
        EXPECT_TRUE(sync->inStep());
        EXPECT_FALSE(MeetingStore::pendingNotes(folder, "m1")) << "the mark outlived the notes it guards";
        EXPECT_EQ(logLines.size(), static_cast<std::size_t>(c.refusals)) << "one refusal, said once";

        sync->edited(notesHTML("next words"));
        pageWrites(notesHTML("next words"));
        settle();
        auto all = c.arrive;
        all.push_back(notesHTML("next words"));
        EXPECT_EQ(arrived(), all);
        sync->stop();
        settle();
    }
}

// The room's socket drops while the page's last save is on its way, and
// co-editing joins again before the service has it.
TEST_F(StartedWhileSaving, JoiningAgainWhileASaveIsOnItsWaySendsOnlyWhatChangedBesides) {
    struct Case {
        const char* what;
        // Typed while co-editing joins again, if anything.
        std::optional<std::string> typedMeanwhile;
        int refusals;
        // The save on its way lands after the service has read the content
        // it answers the join with, before that answer arrives.
        bool landsDuringTheJoin;
        std::vector<std::string> arrive;
    };
    const Case cases[] = {
        {"the room holds what is on its way", std::nullopt, 0, false, {notesHTML("typed")}},
        {"it lands as the join is answered", std::nullopt, 0, true, {notesHTML("typed")}},
        {"more typed as it joins", notesHTML("typed more"), 0, false, {notesHTML("typed"), notesHTML("typed more")}},
        {"what was on its way is refused", std::nullopt, 1, false, {notesHTML("typed"), notesHTML("typed")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase(notesHTML("earlier"));
        WebNotesController editor;
        ProbePage page;
        loadReady(editor, page, notesHTML("earlier"));
        editor.onChanged = [this](const std::string& html) { pageWrites(html); };
        sync->run(kMeeting, &editor, {"u1", "Ana"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.named("opened(").empty(); }, 5000));
        synchronised(editor, notesHTML("earlier"));

        auto slow = std::make_shared<HeldSave>(notesHTML("typed"));
        beforeSave = [slow](const std::string& html) { (*slow)(html); };
        refusals = c.refusals;
        editor.receive({{"type", "change"}, {"html", notesHTML("typed")}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow->holding(); }, 5000));

        // The service reads its content for the join, and the save lands
        // before that content reaches the program.
        std::mutex gateLock;
        std::condition_variable gateWake;
        bool read = false, answer = false;
        if (c.landsDuringTheJoin) {
            afterContentRead = [&] {
                std::unique_lock guard(gateLock);
                read = true;
                gateWake.notify_all();
                gateWake.wait(guard, [&] { return answer; });
            };
        }
        room.clients.back()->close();
        if (c.landsDuringTheJoin) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    std::lock_guard guard(gateLock);
                    return read;
                },
                5000));
            slow->release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return stored() == notesHTML("typed"); }, 5000));
            QTest::qWait(50);  // its answer reaches the program
            {
                std::lock_guard guard(gateLock);
                answer = true;
                gateWake.notify_all();
            }
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.named("opened(").size() == 2u; }, 5000));
        afterContentRead = nullptr;
        if (c.typedMeanwhile) editor.receive({{"type", "change"}, {"html", *c.typedMeanwhile}});
        synchronised(editor, c.typedMeanwhile.value_or(notesHTML("typed")));
        QTest::qWait(100);  // many quiet times
        slow->release();
        settle();
        EXPECT_EQ(arrived(), c.arrive);
        EXPECT_EQ(stored(), c.arrive.back());
        EXPECT_EQ(onDisk(), c.arrive.back());
        sync->stop();
        settle();
    }
}

// The native editor's notes that reached the meeting's files while no page
// had co-editing bound (the user signed out, typed, signed in again) carry
// no pending mark. When the meeting is opened again they go to the agenda,
// unless someone changed the agenda since it last had these notes.
TEST_F(StartedWhileSaving, NativeNotesWrittenWhileUnboundGoWhenTheMeetingIsOpenedAgain) {
    struct Case {
        const char* what;
        // Saved to the agenda by someone else while the user was away.
        std::optional<std::string> theirs;
        // Saves the service drops before it takes one.
        int refusals;
        std::vector<std::string> arrive;
        std::string agendaHolds;
        std::size_t logLines;
    };
    const std::string offline = notesHTML("offline");
    const Case cases[] = {
        {"the agenda as it was left", std::nullopt, 0, {notesHTML("typed"), offline}, offline, 0},
        {"the first save dropped", std::nullopt, 1, {notesHTML("typed"), offline, offline}, offline, 1},
        {"edited by someone else since", notesHTML("theirs"), 0, {notesHTML("typed")}, notesHTML("theirs"), 1},
        {"the agenda has them already", offline, 0, {notesHTML("typed")}, offline, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase(notesHTML("earlier"));
        std::filesystem::remove(folder / "m1.notes.sync.json");  // never co-edited before
        logLines.clear();
        sync->runWithoutRoom(kMeeting, notesHTML("earlier"));
        settle();
        sync->edited(notesHTML("typed"));
        pageWrites(notesHTML("typed"));
        settle();

        // Signed out: the page writes on, and co-editing hears nothing.
        sync->runWithoutRoom(std::nullopt, "");
        pageWrites(notesHTML("offline"));
        settle();
        if (c.theirs) {
            std::lock_guard guard(contentLock);
            content = *c.theirs;
        }
        refusals = c.refusals;
        // Signed in again, the page showing the notes as written.
        sync->runWithoutRoom(kMeeting, notesHTML("offline"));
        settle();
        EXPECT_EQ(arrived(), c.arrive);
        EXPECT_EQ(stored(), c.agendaHolds);
        EXPECT_EQ(onDisk(), notesHTML("offline"));
        EXPECT_FALSE(MeetingStore::pendingNotes(folder, "m1")) << "the mark outlived the notes it guards";
        EXPECT_EQ(logLines.size(), c.logLines);
        EXPECT_EQ(sync->inStep(), stored() == offline) << "synced said of notes the agenda lacks, or not said";

        // Opened once more: nothing more is owed.
        sync->stop();
        sync->runWithoutRoom(kMeeting, notesHTML("offline"));
        settle();
        EXPECT_EQ(arrived(), c.arrive);
        sync->stop();
        settle();
    }
}

// The page's last notes wait behind a slow save of its earlier ones, the
// page closes and another meeting is opened; the earlier save lands and the
// service drops the last one. Their mark stays, so the next start sends
// them.
TEST_F(StartedWhileSaving, AMarkStaysWhileALaterSaveOfItsMeetingIsOnItsWay) {
    startCase(notesHTML("earlier"));
    sync->runWithoutRoom(kMeeting, notesHTML("earlier"));
    settle();
    auto slow = std::make_shared<HeldSave>(notesHTML("first"));
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    beforeSave = [this, slow, dropped](const std::string& html) {
        (*slow)(html);
        if (html == notesHTML("last words") && !dropped->exchange(true)) refusals = 1;
    };
    sync->edited(notesHTML("first"));
    pageWrites(notesHTML("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow->holding(); }, 5000));
    sync->edited(notesHTML("last words"));
    pageWrites(notesHTML("last words"));
    bool closed = false;
    queue([] {}, [&] {
        sync->stop();
        closed = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
    sync->runWithoutRoom(NotesLiveSync::Target{"m2", "P", "B"}, "");

    slow->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived().size() == 2u; }, 5000));
    QTest::qWait(100);  // both answers reach the program, and the file work after them is done
    bool drained = false;
    queue([] {}, [&drained] { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
    EXPECT_EQ(stored(), notesHTML("first"));
    EXPECT_TRUE(MeetingStore::pendingNotes(folder, "m1")) << "the mark went before the notes it guards";

    // The next start.
    sync->resendPending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored() == notesHTML("last words"); }, 5000));
    EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("first"), notesHTML("last words"), notesHTML("last words")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !MeetingStore::pendingNotes(folder, "m1"); }, 5000));
    sync->stop();
}

// The start-up resends notes a kill or a refused save left without the
// service's acknowledgement. Answered, it leaves what a page's save leaves:
// the memo that the agenda holds these notes, and no mark; so the page
// opened next says "Synced" and neither reads the agenda again nor sends
// anything. Refused, it leaves the mark and the memo as they were, and the
// next start sends them.
class ResentAtStart : public StartedWhileSaving {
protected:
    std::size_t agendaReads() const { return requestsTo("/api/v1/projects/P/agendas/A").size(); }
    // The footer of the meeting's page as its files make it.
    QString footer() const {
        StoredMeeting meeting;
        meeting.id = "m1";
        meeting.state = StoredMeeting::State::inVellumox;
        meeting.projectId = "P";
        meeting.agendaId = "A";
        workspace::notes_pane::StatusInputs in;
        in.phase = workspace::notes_pane::Phase::after;
        in.storedInVellumox = true;
        in.agendaCopy = workspace::notes_pane::agendaCopy(meeting, onDisk(), "", {},
                                                          MeetingStore::notesSyncMemo(folder, "m1"),
                                                          MeetingStore::pendingNotes(folder, "m1").has_value());
        return workspace::notes_pane::notesStatus(in).text;
    }
    // Until the resend's answer and the file work after it are done.
    void resent(const std::function<bool()>& answered) {
        ASSERT_TRUE(QTest::qWaitFor(answered, 5000));
        for (int round = 0; round < 2; ++round) {
            bool drained = false;
            queue([] {}, [&drained] { drained = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
        }
    }
};

TEST_F(ResentAtStart, AnAnsweredResendLeavesThePagesMemoAndARefusedOneItsMark) {
    const std::string kept = notesHTML("kept");
    const NotesSyncMemo older{"agenda_A", notesHTML("earlier")};
    const struct {
        const char* what;
        // The memo of the notes' last agreement before the kill.
        std::optional<NotesSyncMemo> memo;
        int refusals;
    } cases[] = {
        {"never co-edited", std::nullopt, 0},
        {"co-edited before", older, 0},
        {"refused, then sent by the next start", older, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCase(notesHTML("earlier"));
        logLines.clear();
        std::filesystem::remove(folder / "m1.notes.sync.json");
        if (c.memo) MeetingStore::saveNotesSyncMemo(folder, "m1", *c.memo);
        MeetingStore::saveNotesHTML(folder, "m1", kept);
        MeetingStore::savePendingNotes(folder, "m1", PendingNotes{"P", "A"});
        refusals = c.refusals;
        sync->resendPending();
        if (c.refusals) {
            resent([&] { return !logLines.empty(); });
            EXPECT_EQ(arrived(), std::vector<std::string>{kept});
            EXPECT_EQ(MeetingStore::pendingNotes(folder, "m1"), (PendingNotes{"P", "A"})) << "a refused resend lost its mark";
            EXPECT_EQ(MeetingStore::notesSyncMemo(folder, "m1"), c.memo) << "a refused resend changed the memo";
            EXPECT_EQ(footer(), QStringLiteral("Notes saved on this computer"));
            // The next start.
            sync->resendPending();
        }
        resent([&] { return !MeetingStore::pendingNotes(folder, "m1"); });
        const std::vector<std::string> sent(c.refusals + 1, kept);
        EXPECT_EQ(arrived(), sent);
        EXPECT_EQ(stored(), kept);
        EXPECT_EQ(MeetingStore::notesSyncMemo(folder, "m1"), (NotesSyncMemo{"agenda_A", kept}));
        EXPECT_EQ(footer(), QStringLiteral("Synced to the agenda in Vellumox"));

        // Opened in the native editor, then in the web editor: the notes are
        // known to be the agenda's; nothing is read or sent again.
        const std::size_t reads = agendaReads();
        sync->runWithoutRoom(kMeeting, kept);
        settle();
        EXPECT_EQ(agendaReads(), reads) << "the agenda was read again to learn what the resend's answer said";
        sync->stop();
        WebNotesController editor;
        ProbePage page;
        loadReady(editor, page, kept);
        editor.onChanged = [this](const std::string& html) { pageWrites(html); };
        sync->run(kMeeting, &editor, {"u1", "Ana"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.named("opened(").empty(); }, 5000));
        EXPECT_EQ(page.named("opened(").back().args["memo"], (json{{"room", "agenda_A"}, {"baseHTML", kept}}));
        synchronised(editor, kept);
        settle();
        EXPECT_EQ(arrived(), sent);
        EXPECT_EQ(MeetingStore::notesSyncMemo(folder, "m1"), (NotesSyncMemo{"agenda_A", kept}));
        sync->stop();
        settle();
        EXPECT_EQ(logLines.size(), static_cast<std::size_t>(c.refusals)) << "one refusal, said once";
    }
}

// The start-up's look for marks is slow; meanwhile the meeting is opened,
// its notes sent by the page (the mark's and then newer ones), and the page
// closed. What the start-up read before the page wrote is older than what
// the agenda holds now: it is not sent over it.
TEST_F(ResentAtStart, ASlowStartUpLookDoesNotSendNotesOlderThanThePageOpenedMeanwhileSent) {
    startCase(notesHTML("earlier"));
    MeetingStore::saveNotesHTML(folder, "m1", notesHTML("kept"));
    MeetingStore::savePendingNotes(folder, "m1", PendingNotes{"P", "A"});
    // The start-up's read of the notes is held once it has read them.
    auto slow = std::make_shared<HeldSave>(notesHTML("kept"));
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto holdsTheQueue = std::make_shared<std::atomic<bool>>(false);
    auto readDone = std::make_shared<std::atomic<bool>>(false);
    auto s = services();
    // The sync's file work, marked so the held read knows whether it holds
    // the queue the page's files wait on.
    static thread_local bool asFileWork = false;
    s.files = [files = s.files](std::function<void()> work, std::function<void()> done) {
        files(
            [work = std::move(work)] {
                asFileWork = true;
                work();
                asFileWork = false;
            },
            std::move(done));
    };
    s.notesOnDisk = [read = s.notesOnDisk, slow, first, holdsTheQueue, readDone](const std::string& id) {
        auto html = read(id);
        if (first->exchange(false)) {
            *holdsTheQueue = asFileWork;
            (*slow)(html.value_or(""));
            *readDone = true;
        }
        return html;
    };
    sync = std::make_unique<NotesLiveSync>(std::move(s));
    sync->resendPending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow->holding(); }, 5000));

    sync->runWithoutRoom(kMeeting, notesHTML("kept"));
    sync->edited(notesHTML("newer"));
    pageWrites(notesHTML("newer"));
    bool closed = false;
    queue([] {}, [&] {
        sync->stop();
        closed = true;
    });
    // As far as the page gets while the start-up reads: its notes sent and
    // answered, unless that read holds the files the page waits for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (closed && !MeetingStore::pendingNotes(folder, "m1")) || *holdsTheQueue; }, 5000));
    slow->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *readDone && closed && !MeetingStore::pendingNotes(folder, "m1"); }, 5000));
    // What the start-up read reaches the sync, and what it sends is on its
    // way; opened once more, whatever that was has landed.
    for (int round = 0; round < 2; ++round) {
        bool drained = false;
        queue([] {}, [&drained] { drained = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
    }
    sync->runWithoutRoom(kMeeting, notesHTML("newer"));
    settle();
    sync->stop();
    settle();
    // The page sent the mark's notes, then its own; nothing after them.
    EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("kept"), notesHTML("newer")}));
    EXPECT_EQ(stored(), notesHTML("newer"));
    EXPECT_EQ(MeetingStore::notesSyncMemo(folder, "m1"), (NotesSyncMemo{"agenda_A", notesHTML("newer")}));
    EXPECT_FALSE(MeetingStore::pendingNotes(folder, "m1"));
}

}  // namespace
}  // namespace vd::app::webnotes

// The notes of a filed meeting across a kill: the meeting page's model
// with its real timers over a real recordings folder, the co-editing sync
// over the meetings client, bound to each other as the meeting page binds
// them, in a process of their own; the loopback service counts every save
// that reaches it.
namespace vd::app::webnotes {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kNotesPath = "/api/v1/projects/P/agendas/A/content";

// One run of the notes part of the program. VD_NOTES_CHILD says what it does:
// "type" opens the filed meeting K and types three words, then waits to be
// killed; "start" starts as the program does and ends once its resend is
// answered; "open" opens K's page and ends once nothing of it is owed.
class NotesRun : public vd::test::MeetingsTest {};

TEST_F(NotesRun, ChildRunsThePageAndTheSync) {
    const char* mode = std::getenv("VD_NOTES_CHILD");
    if (!mode) GTEST_SKIP() << "run by the tests that kill it";
    const fs::path folder = std::getenv("VD_NOTES_FOLDER");
    const std::string service = std::getenv("VD_NOTES_SERVICE");
    configure([&](Settings& settings) { settings.vellumoxBaseURL = service + "/api/v1"; });
    std::shared_ptr<meetings::MeetingsAPI> client(std::shared_ptr<void>(), &api());
    // The page's files and co-editing's share one queue, as in the program.
    const workspace::PageFileQueue queue = workspace::offUiPageFileQueue();
    auto syncServices = notesLiveSyncServices(client, folder);
    syncServices.files = queue;
    NotesLiveSync sync(std::move(syncServices));
    std::ofstream log(folder / (std::string(mode) + ".log"));
    if (std::string(mode) == "start") {
        sync.resendPending();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !MeetingStore::pendingNotes(folder, "K"); }, 20000));
        return;
    }
    std::string typed = vd::paths::readFileIfReadable(folder / "K.notes.html").value_or("<p></p>");
    workspace::MeetingWorkspaceModel::Services services;
    services.directory = folder;
    services.files = workspace::diskMeetingPageFiles(folder);
    services.filesQueue = queue;
    services.connected = [] { return true; };
    bool bound = false;
    services.runLiveNotes = [&](const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target) {
        if (!target) return;
        bound = true;
        sync.runWithoutRoom(NotesLiveSync::Target{target->meetingId, target->projectId, target->agendaId}, typed);
    };
    services.notesWriting = [&](const std::string& id) {
        if (bound) sync.writing(id);
    };
    services.notesWritten = [&](const std::string& id, const std::string& html) {
        if (bound) sync.written(id, html);
    };
    workspace::MeetingWorkspaceModel page(std::move(services));
    page.setNotesEditor({[] { return true; }, [&] { return typed; }, [&] { return typed; }});
    page.showStored(MeetingStore::load(folder, "K"));
    page.notesEditorReadyChanged();
    ASSERT_TRUE(bound);
    if (std::string(mode) == "open") {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync.unsent(); }, 20000));
        return;
    }
    for (int word = 1; word <= 3; ++word) {
        QTest::qWait(300);
        typed = typed.substr(0, typed.size() - 4) + " w" + std::to_string(word) + "</p>";
        page.notesChanged(typed);
        sync.edited(typed);
    }
    log << "typed " << typed << std::endl;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (sync.saveError()) log << "refused" << std::endl;
    });
    watch.start(50);
    QTest::qWait(120000);
}

class NotesKilled : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        StoredMeeting meeting;
        meeting.id = "K";
        meeting.title = "Filed";
        meeting.micFile = "K.mic.wav";
        meeting.state = StoredMeeting::State::inVellumox;
        meeting.projectId = "P";
        meeting.agendaId = "A";
        MeetingStore::writeWholeRecord(folder, meeting);
        MeetingStore::saveNotesHTML(folder, "K", "<p>Plan</p>");
        server.on("PUT", kNotesPath, [this](const vd::test::RecordedRequest& request) {
            const auto body = json::parse(request.body, nullptr, false);
            const std::string content = body.is_object() ? body.value("content", std::string()) : std::string();
            {
                std::lock_guard guard(lock);
                // Whatever arrives must already be in the meeting's files.
                onDiskWhenArrived.push_back(vd::paths::readFileIfReadable(folder / "K.notes.html") == content);
                contents.push_back(content);
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (hold.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (refuse.load()) return vd::test::ScriptedResponse::text(500, R"({"detail":"try again"})");
            return vd::test::ScriptedResponse::text(200, "{}", {{"Content-Type", "application/json"}});
        });
    }
    void TearDown() override {
        hold = false;
        server.stop();
    }

    std::size_t puts() {
        std::lock_guard guard(lock);
        return contents.size();
    }
    // Runs the notes part of the program in MODE; returns its process id.
    pid_t launch(const std::string& mode) {
        auto environment = vd::test::environmentWithout({"VD_NOTES_CHILD", "VD_NOTES_FOLDER", "VD_NOTES_SERVICE"});
        environment.push_back("VD_NOTES_CHILD=" + mode);
        environment.push_back("VD_NOTES_FOLDER=" + folder.string());
        environment.push_back("VD_NOTES_SERVICE=" + server.baseUrl());
        return vd::test::spawnChild(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=NotesRun.ChildRunsThePageAndTheSync"},
            environment, "", (folder / (mode + ".out")).string());
    }
    // Runs MODE to its end; true when it ended well.
    bool run(const std::string& mode) {
        const pid_t child = launch(mode);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool logSays(const std::string& mode, const std::string& word) {
        return vd::paths::readFileIfReadable(folder / (mode + ".log")).value_or("").find(word) != std::string::npos;
    }
    void killNow(pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    vd::test::TempDir dir;
    fs::path folder = dir / "recordings";
    vd::test::HttpTestServer server;
    std::mutex lock;
    std::vector<std::string> contents;
    std::vector<bool> onDiskWhenArrived;
    std::atomic<bool> hold{false};
    std::atomic<bool> refuse{false};
};

// Killed while the service has the save and has not answered: the notes
// are on disk, and the next start sends them once; the next opening sends
// nothing more.
TEST_F(NotesKilled, BetweenTheWriteAndTheAcknowledgementTheNextStartSendsThemOnce) {
    hold = true;
    const pid_t child = launch("type");
    ASSERT_TRUE(QTest::qWaitFor([&] { return puts() == 1; }, 30000)) << "no save arrived";
    killNow(child);
    hold = false;
    const std::string typed = "<p>Plan w1 w2 w3</p>";
    EXPECT_EQ(vd::paths::readFileIfReadable(folder / "K.notes.html"), typed);
    EXPECT_TRUE(MeetingStore::pendingNotes(folder, "K"));

    ASSERT_TRUE(run("start"));
    // The start leaves what a page's save leaves: the agenda holds these.
    EXPECT_EQ(MeetingStore::notesSyncMemo(folder, "K"), (NotesSyncMemo{"agenda_A", typed}));
    ASSERT_TRUE(run("open"));
    std::lock_guard guard(lock);
    EXPECT_EQ(contents, (std::vector<std::string>{typed, typed}));
    EXPECT_EQ(onDiskWhenArrived, (std::vector<bool>{true, true})) << "a save went out before the notes were written";
    EXPECT_FALSE(MeetingStore::pendingNotes(folder, "K"));
}

// Killed after the service refused the save (the footer said the notes are
// kept and sent again): the next start sends them, once.
TEST_F(NotesKilled, AfterARefusedSaveTheNextStartSendsThemOnce) {
    refuse = true;
    const pid_t child = launch("type");
    ASSERT_TRUE(QTest::qWaitFor([&] { return logSays("type", "refused"); }, 30000)) << "no refusal reached the page";
    killNow(child);
    refuse = false;
    const std::size_t before = puts();
    ASSERT_GE(before, 1u);
    const std::string typed = "<p>Plan w1 w2 w3</p>";
    EXPECT_EQ(vd::paths::readFileIfReadable(folder / "K.notes.html"), typed);

    ASSERT_TRUE(run("start"));
    EXPECT_EQ(puts(), before + 1);
    ASSERT_TRUE(run("open"));
    EXPECT_EQ(puts(), before + 1);
    std::lock_guard guard(lock);
    EXPECT_EQ(contents.back(), typed);
    for (const bool written : onDiskWhenArrived)
        EXPECT_TRUE(written) << "a save went out before the notes were written";
    EXPECT_FALSE(MeetingStore::pendingNotes(folder, "K"));
}

}  // namespace
}  // namespace vd::app::webnotes
