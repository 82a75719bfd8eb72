#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/WebNotesFakes.hpp"

// Every save the sync makes goes through the real meetings client to a
// loopback service, which reads back each body: the notes that arrive are
// the notes that were typed, whichever way the save was started.
namespace vd::app::webnotes {
namespace {

using test::CollabRoomServer;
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
// agenda whole, after the same quiet time, and the last one on leaving.
TEST_F(LiveSyncSaves, TheNativeEditorsEditsReachTheAgendaAfterTheQuietTimeAndOnLeaving) {
    sync->runWithoutRoom(NotesLiveSync::Target{"m1", "P", "A"}, notesHTML("as loaded"));
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
    sync->edited(notesHTML("as loaded"));  // the notes as they load: nothing new
    sync->edited(notesHTML("first"));
    sync->edited(notesHTML("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memos.empty(); }, 5000));
    EXPECT_EQ(arrived(), std::vector<std::string>{notesHTML("second")});
    EXPECT_EQ(memos.back().room, std::optional<std::string>("agenda_A"));
    EXPECT_EQ(memos.back().baseHTML, std::optional<std::string>(notesHTML("second")));
    // The same target again keeps the edit waiting; leaving sends it at once.
    sync->edited(notesHTML("last word"));
    sync->runWithoutRoom(NotesLiveSync::Target{"m1", "P", "A"}, notesHTML("second"));
    sync->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(kContentPath).size() >= 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(arrived(), (std::vector<std::string>{notesHTML("second"), notesHTML("last word")}));
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

}  // namespace
}  // namespace vd::app::webnotes
