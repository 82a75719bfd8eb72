#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/WebNotesFakes.hpp"

namespace vd::app::webnotes {
namespace {

using test::CollabRoomServer;
using test::loadReady;
using test::ProbePage;
using json = nlohmann::json;

// The meetings client and the memo file, as the sync sees them; the
// service calls come from the executor's threads.
struct FakeAgenda : std::enable_shared_from_this<FakeAgenda> {
    std::mutex lock;
    std::string content = "<p>server</p>";
    std::atomic<int> tokenFailures{0};
    std::atomic<int> saveFailures{0};
    std::vector<std::string> saves;
    std::vector<std::string> logLines;
    std::optional<NotesSyncMemo> memo;
    std::vector<NotesSyncMemo> savedMemos;
    bool formAddress = true;
    // The meeting's notes file and its pending mark, as the page and the
    // library folder would hold them.
    std::optional<std::string> disk;
    std::optional<PendingNotes> mark;
    int marksWritten = 0;

    NotesLiveSync::Services services(const std::string& base) {
        NotesLiveSync::Services s;
        // The calls may still run on the executor after a test ends.
        auto self = shared_from_this();
        s.agendaContent = [self](const std::string& project, const std::string& agenda) {
            std::lock_guard guard(self->lock);
            if (project != "P" || agenda != "A") throw std::runtime_error("unknown agenda");
            return std::optional<std::string>(self->content);
        };
        s.webSocketToken = [self]() -> std::string {
            if (self->tokenFailures > 0) {
                --self->tokenFailures;
                throw std::runtime_error("The service answered 500.");
            }
            return "T";
        };
        s.collabSocketURL = [self, base](const std::string& room,
                                         const std::string& token) -> std::optional<std::string> {
            if (!self->formAddress) return std::nullopt;
            return base + "/api/v1/ws/collab/" + room + "?token=" + token;
        };
        s.saveAgendaContent = [self](const std::string&, const std::string&, const std::string& html) {
            std::lock_guard guard(self->lock);
            self->saves.push_back(html);
            if (self->saveFailures > 0) {
                --self->saveFailures;
                throw std::runtime_error("The service answered 502.");
            }
        };
        s.memo = [self](const std::string& id) { return id == "m1" ? self->memo : std::nullopt; };
        s.saveMemo = [self](const std::string& id, const NotesSyncMemo& m) {
            if (id == "m1") self->savedMemos.push_back(m);
        };
        s.notesOnDisk = [self](const std::string& id) {
            std::lock_guard guard(self->lock);
            return id == "m1" ? self->disk : std::nullopt;
        };
        s.pending = [self](const std::string& id) {
            std::lock_guard guard(self->lock);
            return id == "m1" ? self->mark : std::nullopt;
        };
        s.markPending = [self](const std::string& id, const PendingNotes& m) {
            std::lock_guard guard(self->lock);
            if (id != "m1") return;
            self->mark = m;
            ++self->marksWritten;
        };
        s.clearPending = [self](const std::string& id) {
            std::lock_guard guard(self->lock);
            if (id == "m1") self->mark.reset();
        };
        s.allPending = [self] {
            std::lock_guard guard(self->lock);
            std::vector<std::pair<std::string, PendingNotes>> all;
            if (self->mark) all.emplace_back("m1", *self->mark);
            return all;
        };
        s.log = [self](const std::string& line) { self->logLines.push_back(line); };
        s.timeScale = 0.02;  // 1.5 s of quiet is 30 ms; back-off 20, 40, 80 ms
        return s;
    }
    std::size_t saveCount() {
        std::lock_guard guard(lock);
        return saves.size();
    }
};

const NotesLiveSync::Target kTarget{"m1", "P", "A"};
const NotesLiveSync::User kUser{"u1", "Ana"};

bool waitFor(const std::function<bool()>& condition, int ms = 3000) { return QTest::qWaitFor(condition, ms); }

struct LiveSyncFixture : ::testing::Test {
    CollabRoomServer room;
    std::shared_ptr<FakeAgenda> agendaOwner = std::make_shared<FakeAgenda>();
    FakeAgenda& agenda = *agendaOwner;
    WebNotesController editor;
    ProbePage page;
    std::unique_ptr<NotesLiveSync> sync;

    void SetUp() override {
        loadReady(editor, page);
        sync = std::make_unique<NotesLiveSync>(agenda.services(room.address()));
        // The page writes what the editor reports, as the meeting page does.
        editor.onChanged = [this](const std::string& html) { write(html); };
    }
    void write(const std::string& html) {
        sync->writing("m1");
        {
            std::lock_guard guard(agenda.lock);
            agenda.disk = html;
        }
        sync->written("m1", html);
    }
    void join() {
        sync->run(kTarget, &editor, kUser);
        ASSERT_TRUE(waitFor([&] { return !page.named("opened(").empty(); }));
    }
    void synchronised(const std::string& html) {
        editor.receive({{"type", "collabSynced"},
                        {"html", html},
                        {"outcome", "server"},
                        {"memo", {{"room", "agenda_A"}, {"baseHTML", html}}}});
    }
};

TEST_F(LiveSyncFixture, JoinsTheRoomAndRelaysFramesBothWays) {
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
    join();
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::connecting);
    ASSERT_EQ(room.requests.size(), 1u);
    EXPECT_EQ(room.requests[0], "/api/v1/ws/collab/agenda_A?token=T");
    EXPECT_EQ(page.named("opened(")[0].args, (json{{"room", "agenda_A"},
                                                   {"serverHTML", "<p>server</p>"},
                                                   {"memo", {{"room", nullptr}, {"baseHTML", nullptr}}},
                                                   {"user", {{"id", "u1"}, {"name", "Ana"}}}}));

    room.clients[0]->sendBinaryMessage(QByteArray("\x00\x01\xff", 3));
    room.clients[0]->sendTextMessage("ignored");
    ASSERT_TRUE(waitFor([&] { return !page.named("receive(b64)").empty(); }));
    EXPECT_EQ(page.named("receive(b64)")[0].args["b64"], "AAH/");

    editor.receive({{"type", "collab"}, {"b64", "AA\nH/"}});  // not strict Base64: dropped
    editor.receive({{"type", "collab"}, {"b64", "AAL/"}});
    ASSERT_TRUE(waitFor([&] { return !room.frames.empty(); }));
    EXPECT_EQ(room.frames, std::vector<QByteArray>{QByteArray("\x00\x02\xff", 3)});

    // In step with what the service had: the page's memo, no save.
    synchronised("<p>server</p>");
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::live);
    EXPECT_EQ(agenda.savedMemos, (std::vector<NotesSyncMemo>{{"agenda_A", "<p>server</p>"}}));
    EXPECT_EQ(agenda.saveCount(), 0u);
}

TEST_F(LiveSyncFixture, AFrameOverSixteenMegabytesIsRefusedAndTheSocketJoinsAgain) {
    join();
    room.clients[0]->sendBinaryMessage(QByteArray(16 * 1024 * 1024 + 1, 'x'));
    ASSERT_TRUE(waitFor([&] { return page.named("opened(").size() == 2; }, 15000));
    EXPECT_TRUE(page.named("receive(b64)").empty());
    EXPECT_FALSE(page.named("closed()").empty());
}

TEST_F(LiveSyncFixture, FramesFromThePageThatAreNotBase64AreDroppedAndLoggedOnceABurst) {
    join();
    for (const char* bad : {"AA H/", "A", "AAH/=x"}) editor.receive({{"type", "collab"}, {"b64", bad}});
    editor.receive({{"type", "collab"}, {"b64", "AAH/"}});
    ASSERT_TRUE(waitFor([&] { return room.frames.size() == 1; }));
    ASSERT_EQ(agenda.logLines.size(), 1u);
    EXPECT_EQ(agenda.logLines[0], "notes: dropped a co-editing frame from the editor that is not Base64");
}

TEST_F(LiveSyncFixture, ABurstOfEditsIsSavedOnceAfterTheQuietTime) {
    join();
    EXPECT_FALSE(sync->unsent());
    editor.receive({{"type", "change"}, {"html", "<p>early</p>"}});  // not live yet: not saved
    EXPECT_TRUE(sync->unsent()) << "an edit made out of the room counts as synced";
    synchronised("<p>server</p>");
    EXPECT_FALSE(sync->unsent());
    // The page tells of a burst as it begins, before it reports the notes.
    editor.receive({{"type", "editing"}, {"on", true}});
    EXPECT_TRUE(sync->unsent()) << "a burst not yet reported counts as synced";
    editor.receive({{"type", "editing"}, {"on", false}});
    EXPECT_FALSE(sync->unsent()) << "edits that came to nothing left the notes unsynced";
    editor.receive({{"type", "editing"}, {"on", true}});
    for (int i = 0; i < 5; ++i) {
        editor.receive({{"type", "change"}, {"html", "<p>edit " + std::to_string(i) + "</p>"}});
        QTest::qWait(5);
    }
    // Someone else's edit merges in: the notes written then are the ones sent.
    editor.receive({{"type", "change"}, {"html", "<p>edit 4</p><p>theirs</p>"}, {"remote", true}});
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 1 && agenda.savedMemos.size() == 2; }));
    QTest::qWait(100);
    EXPECT_EQ(agenda.saves, std::vector<std::string>{"<p>edit 4</p><p>theirs</p>"});
    EXPECT_FALSE(sync->unsent());
    // The page's "agreed" answer is the memo (the probe answers room only).
    EXPECT_EQ(agenda.savedMemos.back(), (NotesSyncMemo{"agenda_A", std::nullopt}));
}

TEST_F(LiveSyncFixture, ADifferentSynchronisedCopyIsSavedAtOnceAndAFailedSaveIsRetried) {
    agenda.saveFailures = 2;
    join();
    // The page merged the room's copy with its own and wrote it.
    editor.receive({{"type", "change"}, {"html", "<p>merged</p>"}, {"remote", true}});
    synchronised("<p>merged</p>");
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 3; }));
    EXPECT_EQ(agenda.saves, (std::vector<std::string>{"<p>merged</p>", "<p>merged</p>", "<p>merged</p>"}));
    ASSERT_EQ(agenda.logLines.size(), 2u);
    EXPECT_EQ(agenda.logLines[0], "notes: couldn't save to agenda_A: The service answered 502.");
    ASSERT_TRUE(waitFor([&] { return !agenda.savedMemos.empty(); }));
    QTest::qWait(100);
    EXPECT_EQ(agenda.saveCount(), 3u);
}

TEST_F(LiveSyncFixture, StopSavesWhatIsPendingLeavesAndClosesGoingAway) {
    join();
    synchronised("<p>server</p>");
    editor.receive({{"type", "change"}, {"html", "<p>unsaved</p>"}});
    sync->stop();
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
    const auto leave = std::find_if(page.log.begin(), page.log.end(),
                                    [](const auto& s) { return s.body.find("leave()") != std::string::npos; });
    const auto closed = std::find_if(page.log.begin(), page.log.end(),
                                     [](const auto& s) { return s.body.find("closed()") != std::string::npos; });
    ASSERT_NE(leave, page.log.end());
    EXPECT_LT(leave, closed);
    EXPECT_FALSE(editor.onCollabFrame);
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 1 && !room.closeCodes.empty(); }));
    EXPECT_EQ(agenda.saves[0], "<p>unsaved</p>");
    EXPECT_EQ(room.closeCodes[0], 1001);
    // A late frame from the old room reaches nobody.
    const auto received = page.named("receive(b64)").size();
    QTest::qWait(50);
    EXPECT_EQ(page.named("receive(b64)").size(), received);
}

TEST_F(LiveSyncFixture, RunningAgainKeepsOrSwitchesTheConnection) {
    join();
    sync->run(kTarget, &editor, kUser);
    QTest::qWait(50);
    EXPECT_EQ(room.requests.size(), 1u);
    WebNotesController other;
    ProbePage otherPage;
    loadReady(other, otherPage);
    sync->run(kTarget, &other, kUser);
    EXPECT_FALSE(page.named("leave()").empty());
    ASSERT_TRUE(waitFor([&] { return !otherPage.named("opened(").empty(); }));
    EXPECT_EQ(room.requests.size(), 2u);
    sync->run(std::nullopt, &other, kUser);
    EXPECT_EQ(sync->status(), NotesLiveSync::Status::off);
}

TEST_F(LiveSyncFixture, AFailedJoinIsLoggedAndRetriedWithBackOff) {
    agenda.tokenFailures = 2;
    agenda.memo = NotesSyncMemo{"agenda_A", "<p>base</p>"};
    // Out of the room the agenda is not known to hold the notes, and the
    // join tried again brings them: so the page hears as it goes offline.
    std::vector<bool> heardOffline;
    QObject listening;
    QObject::connect(sync.get(), &ViewModel::changed, &listening, [&] {
        if (sync->status() == NotesLiveSync::Status::offline)
            heardOffline.push_back(sync->sendsAgain() && !sync->inStep());
    });
    sync->run(kTarget, &editor, kUser);
    ASSERT_TRUE(waitFor([&] { return sync->status() == NotesLiveSync::Status::offline; }));
    EXPECT_EQ(agenda.logLines.at(0), "notes: couldn't join agenda_A: The service answered 500.");
    ASSERT_FALSE(heardOffline.empty());
    EXPECT_EQ(heardOffline.front(), true);
    ASSERT_TRUE(waitFor([&] { return !page.named("opened(").empty(); }));
    EXPECT_EQ(agenda.logLines.size(), 2u);
    EXPECT_EQ(page.named("opened(")[0].args["memo"], (json{{"room", "agenda_A"}, {"baseHTML", "<p>base</p>"}}));
    // The server hangs up: dropped, told "closed()", and joined again.
    room.clients[0]->close();
    ASSERT_TRUE(waitFor([&] { return page.named("opened(").size() == 2; }));
    EXPECT_GE(page.named("closed()").size(), 1u);
}

TEST_F(LiveSyncFixture, NoSocketAddressIsLoggedAndOffline) {
    agenda.formAddress = false;
    sync->run(kTarget, &editor, kUser);
    ASSERT_TRUE(waitFor([&] { return sync->status() == NotesLiveSync::Status::offline; }));
    ASSERT_EQ(agenda.logLines.size(), 1u);
    EXPECT_EQ(agenda.logLines[0].rfind("notes: couldn't join agenda_A: ", 0), 0u);
    EXPECT_TRUE(room.requests.empty());
    // Not tried again: nothing says the notes will go.
    EXPECT_FALSE(sync->sendsAgain());
}

// What the service is sent is what the meeting's files hold: a change the
// page could not write (a full disk) waits, and goes with the next write
// that works.
TEST_F(LiveSyncFixture, OnlyNotesInTheMeetingsFilesAreSent) {
    join();
    synchronised("<p>server</p>");
    editor.onChanged = nullptr;  // the write fails: nothing reaches the disk
    editor.receive({{"type", "change"}, {"html", "<p>unwritten</p>"}});
    EXPECT_TRUE(sync->unsent());
    QTest::qWait(150);  // five quiet times
    EXPECT_EQ(agenda.saveCount(), 0u);
    // The next write that works is sent.
    write("<p>written</p>");
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 1; }));
    EXPECT_EQ(agenda.saves, std::vector<std::string>{"<p>written</p>"});
    ASSERT_TRUE(waitFor([&] { return !sync->unsent(); }));
    // Leaving does not send an unwritten change either.
    editor.receive({{"type", "change"}, {"html", "<p>unwritten again</p>"}});
    sync->stop();
    QTest::qWait(100);
    EXPECT_EQ(agenda.saves, std::vector<std::string>{"<p>written</p>"});
}

// The native editor's notes of a filed meeting: nothing is "sent" before it
// is written and acknowledged; a pending mark is written before the notes
// and kept until the service takes them, also across a refused save.
TEST_F(LiveSyncFixture, TheNativeEditorsNotesAreUnsentUntilWrittenAndAcknowledged) {
    sync->runWithoutRoom(kTarget, "<p>loaded</p>");
    EXPECT_FALSE(sync->unsent());
    sync->edited("<p>loaded</p>");  // the notes as they load
    EXPECT_FALSE(sync->unsent());
    sync->edited("<p>typed</p>");
    EXPECT_TRUE(sync->unsent()) << "an edit not yet written counts as synced";
    EXPECT_FALSE(agenda.mark);
    EXPECT_EQ(agenda.saveCount(), 0u) << "sent before it was written";

    agenda.saveFailures = 1;
    sync->writing("m1");
    ASSERT_TRUE(agenda.mark);
    EXPECT_EQ(*agenda.mark, (PendingNotes{"P", "A"}));
    write("<p>typed</p>");
    ASSERT_TRUE(waitFor([&] { return sync->saveError().has_value(); }));
    EXPECT_TRUE(sync->unsent());
    EXPECT_TRUE(agenda.mark) << "a refused save lost its mark";
    // Sent again on the back-off, then acknowledged: the mark goes.
    ASSERT_TRUE(waitFor([&] { return !sync->unsent(); }));
    EXPECT_EQ(agenda.saves, (std::vector<std::string>{"<p>typed</p>", "<p>typed</p>"}));
    EXPECT_FALSE(agenda.mark);
    EXPECT_EQ(agenda.marksWritten, 1);
    EXPECT_FALSE(sync->saveError());
}

// Notes a kill or a refused save left unacknowledged are sent once: at the
// next start, or, when that did not get them through, at the next opening
// of their meeting; and not again after that.
TEST_F(LiveSyncFixture, PendingNotesAreSentOnceAtStartOrOnTheNextOpening) {
    struct Case {
        const char* what;
        int startFailures;
        std::vector<std::string> saves;
    };
    for (const Case& c : {Case{"start gets them through", 0, {"<p>kept</p>"}},
                          Case{"start refused, the opening sends them", 1, {"<p>kept</p>", "<p>kept</p>"}}}) {
        SCOPED_TRACE(c.what);
        auto owner = std::make_shared<FakeAgenda>();
        owner->disk = "<p>kept</p>";
        owner->mark = PendingNotes{"P", "A"};
        owner->saveFailures = c.startFailures;
        NotesLiveSync fresh(owner->services(room.address()));
        fresh.resendPending();
        ASSERT_TRUE(waitFor([&] { return owner->saveCount() == 1; }));
        QTest::qWait(50);
        EXPECT_EQ(owner->mark.has_value(), c.startFailures > 0);
        fresh.runWithoutRoom(kTarget, "<p>kept</p>");
        ASSERT_TRUE(waitFor([&] { return !fresh.unsent(); }));
        EXPECT_EQ(owner->saves, c.saves);
        EXPECT_FALSE(owner->mark);
        // Opened once more, or started again: nothing is owed.
        fresh.stop();
        fresh.runWithoutRoom(kTarget, "<p>kept</p>");
        fresh.resendPending();
        QTest::qWait(100);
        EXPECT_EQ(owner->saves, c.saves);
    }
}

// Co-editing's files (the memo, the pending mark, the notes it sends) in a
// real folder, through the page's file queue: every call off the UI thread,
// the mark on the disk before the notes it guards are sent, even when the
// disk is slow; the bytes read back.
TEST_F(LiveSyncFixture, ItsFilesAreReadAndWrittenOffTheUiThreadAndTheMarkLandsBeforeItsNotesAreSent) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    const auto disk = notesLiveSyncServices(nullptr, folder);
    auto s = agenda.services(room.address());
    auto threads = std::make_shared<std::vector<std::thread::id>>();
    auto threadsLock = std::make_shared<std::mutex>();
    auto ran = [threads, threadsLock] {
        std::lock_guard hold(*threadsLock);
        threads->push_back(std::this_thread::get_id());
    };
    s.memo = [ran, read = disk.memo](const std::string& id) {
        ran();
        return read(id);
    };
    s.saveMemo = [ran, write = disk.saveMemo](const std::string& id, const NotesSyncMemo& memo) {
        ran();
        write(id, memo);
    };
    s.notesOnDisk = [ran, read = disk.notesOnDisk](const std::string& id) {
        ran();
        return read(id);
    };
    s.pending = [ran, read = disk.pending](const std::string& id) {
        ran();
        return read(id);
    };
    s.markPending = [ran, write = disk.markPending](const std::string& id, const PendingNotes& mark) {
        ran();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a slow disk
        write(id, mark);
    };
    s.clearPending = [ran, remove = disk.clearPending](const std::string& id) {
        ran();
        remove(id);
    };
    // Whether the mark was on the disk as each save left.
    auto markedAtSend = std::make_shared<std::vector<bool>>();
    s.saveAgendaContent = [send = s.saveAgendaContent, folder, markedAtSend, threadsLock](
                              const std::string& p, const std::string& a, const std::string& html) {
        {
            std::lock_guard hold(*threadsLock);
            markedAtSend->push_back(MeetingStore::pendingNotes(folder, "m1").has_value());
        }
        send(p, a, html);
    };
    s.files = workspace::offUiPageFileQueue();
    sync = std::make_unique<NotesLiveSync>(s);

    // A kill left notes unacknowledged: opening the meeting sends them as
    // they are on disk, and the mark goes once the agenda has them.
    MeetingStore::saveNotesHTML(folder, "m1", "<p>kept</p>");
    MeetingStore::savePendingNotes(folder, "m1", PendingNotes{"P", "A"});
    sync->runWithoutRoom(kTarget, "<p>kept</p>");
    EXPECT_TRUE(sync->unsent()) << "synced before the mark was read";
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 1 && !sync->unsent(); }));
    EXPECT_EQ(agenda.saves, std::vector<std::string>{"<p>kept</p>"});
    ASSERT_TRUE(waitFor([&] { return !MeetingStore::pendingNotes(folder, "m1"); }));

    // The page writes new notes: the mark is written first, and is on the
    // disk before they leave.
    sync->edited("<p>typed</p>");
    sync->writing("m1");
    MeetingStore::saveNotesHTML(folder, "m1", "<p>typed</p>");
    sync->written("m1", "<p>typed</p>");
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 2 && !sync->unsent(); }));
    EXPECT_EQ(agenda.saves.back(), "<p>typed</p>");
    {
        std::lock_guard hold(*threadsLock);
        EXPECT_EQ(*markedAtSend, (std::vector<bool>{true, true})) << "notes sent before their mark was on disk";
    }
    ASSERT_TRUE(waitFor([&] { return !MeetingStore::pendingNotes(folder, "m1"); }));
    // What the agenda took is the memo's base.
    ASSERT_TRUE(waitFor([&] {
        return MeetingStore::notesSyncMemo(folder, "m1") == NotesSyncMemo{"agenda_A", "<p>typed</p>"};
    }));
    sync->stop();

    // The room: the memo is read for the connection and written once the
    // page and the service agree.
    MeetingStore::saveNotesSyncMemo(folder, "m1", NotesSyncMemo{"agenda_A", "<p>old</p>"});
    join();
    EXPECT_EQ(page.named("opened(").back().args["memo"]["baseHTML"], "<p>old</p>");
    synchronised("<p>server</p>");
    ASSERT_TRUE(waitFor([&] {
        return MeetingStore::notesSyncMemo(folder, "m1") == NotesSyncMemo{"agenda_A", "<p>server</p>"};
    }));
    sync->stop();

    // Notes written as the sync goes still leave, after their mark.
    sync->runWithoutRoom(kTarget, "<p>typed</p>");
    sync->writing("m1");
    MeetingStore::saveNotesHTML(folder, "m1", "<p>last words</p>");
    sync->written("m1", "<p>last words</p>");
    sync.reset();
    ASSERT_TRUE(waitFor([&] { return agenda.saveCount() == 3; }));
    EXPECT_EQ(agenda.saves.back(), "<p>last words</p>");

    std::lock_guard hold(*threadsLock);
    EXPECT_EQ(markedAtSend->back(), true);
    ASSERT_FALSE(threads->empty());
    for (const auto& thread : *threads) EXPECT_NE(thread, std::this_thread::get_id()) << "a file call on the UI thread";
}

TEST(NotesLiveSync, BackOffDoublesUpToThirtySeconds) {
    std::vector<int> waits;
    for (int attempt = 0; attempt < 8; ++attempt) waits.push_back(NotesLiveSync::retrySeconds(attempt));
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
}

}  // namespace
}  // namespace vd::app::webnotes
