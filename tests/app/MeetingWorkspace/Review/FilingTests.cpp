// Filing the ticked action items against a loopback service: the requests
// in order with their bodies, the lines the run reports, the markers it
// approves and sends, and the dismissal of the unticked.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "tests/app/MeetingWorkspace/Review/ReviewTestSupport.hpp"

namespace vd::test {
namespace {

using Json = nlohmann::json;
using Kind = MeetingMarker::Kind;
using Hit = vd::app::meetings::VellumoxLookup::Hit;

Hit hitOf(Hit::Kind kind, std::string id, std::string code) {
    Hit h;
    h.kind = kind;
    h.id = std::move(id);
    h.code = std::move(code);
    h.title = "existing";
    h.projectId = "p1";
    return h;
}

const std::string kTwoTickets = R"({"summary":"Sum","key_points":[],"suggestions":[)"
                                R"({"id":"s1","kind":"ticket","status":"pending","payload":{"title":"Fix login"}},)"
                                R"({"id":"s2","kind":"ticket","status":"pending","payload":{"title":"Reply to Bo"}}]})";

class FilingTest : public ReviewTest {
protected:
    // A filed meeting with its suggestions, the project's boards and one
    // local to-do loaded.
    ReviewModel& loadedReview() {
        answer("GET", kReviewAssistant + "/suggestions", 200, kTwoTickets);
        answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"Local","todos":["Buy milk"]})");
        auto& review = model();
        review.setPage(filedPage());
        bool loaded = false;
        review.assistant().loadIfNeeded("p1", "a1", [&] { loaded = true; });
        review.assistant().summarizeLocal("t", "n");
        settleReview([&] {
            return loaded && !review.assistant().referenceLoading() && review.assistant().localLoaded() &&
                   review.assistant().defaultBoardId().has_value();
        });
        takeExchanges();
        return review;
    }
};

TEST_F(FilingTest, AddingTheSelectionLinksCreatesAcceptsDismissesAndSendsInOrder) {
    auto& review = loadedReview();
    review.setMarkers({reviewMarker("mA", Kind::task, "Ship it", "b1"), reviewMarker("mB", Kind::task, "Call Ana"),
                       reviewMarker("mC", Kind::task, "Printer")});
    matches["s:s2"] = hitOf(Hit::Kind::todo, "td1", "");
    matches["m:mC"] = hitOf(Hit::Kind::ticket, "t7", "PR-7");
    answer("POST", "/api/v1/projects/p1/servicedesk/tickets/t7/comments", 422,
           R"({"error":{"message":"Ticket is closed"}})");
    answer("POST", "/api/v1/todos", 200, "{}");
    answer("POST", kReviewAssistant + "/suggestions/s1/accept", 200, "{}");
    answer("POST", kReviewAssistant + "/suggestions/s2/dismiss", 200, "{}");
    std::vector<std::string> sent;
    send = [&](const StoredMeeting& m) {
        // The filer marks what it created in the file.
        auto markers = MeetingStore::markers(folder, m.id);
        for (auto& marker : markers)
            if (marker.approved) {
                marker.sent = true;
                sent.push_back(marker.id);
            }
        MeetingStore::saveMarkers(folder, m.id, markers);
    };

    review.addSelectedItems();
    review.addSelectedItems();  // a second press during the run does nothing
    EXPECT_TRUE(review.addingItems());
    settleReview([&] { return !review.addingItems(); });

    EXPECT_EQ(takeExchanges(),
              (std::vector<std::string>{
                  "POST /api/v1/projects/p1/servicedesk/tickets/t7/comments", "POST /api/v1/todos",
                  "POST " + kReviewAssistant + "/suggestions/s1/accept", "GET " + kReviewAssistant + "/suggestions",
                  "POST " + kReviewAssistant + "/suggestions/s2/dismiss", "GET " + kReviewAssistant + "/suggestions"}));
    const auto note = Json::parse(requestsTo("/api/v1/projects/p1/servicedesk/tickets/t7/comments").at(0).body);
    EXPECT_NE(note.dump().find("Discussed in \u201CStandup\u201D (17 Dec 2026, 09:30): Printer"), std::string::npos)
        << note.dump();
    EXPECT_EQ(onlyBodyTo("/api/v1/todos"), (Json{{"title", "Buy milk"}}));
    EXPECT_EQ(review.sendErrors(), std::vector<std::string>{"Couldn\u2019t link PR-7: Ticket is closed"});

    // Both tasks were approved (the second on the default board), sent and read back.
    EXPECT_EQ(sent, (std::vector<std::string>{"mA", "mB"}));
    ASSERT_EQ(review.markers().size(), 3u);
    EXPECT_TRUE(review.markers()[0].sent);
    EXPECT_TRUE(review.markers()[1].sent);
    EXPECT_EQ(review.markers()[1].fields->boardId, "b1");
    EXPECT_FALSE(review.markers()[2].approved);  // its link failed: still in the review
    EXPECT_EQ(review.assistant().localTodos()[0].state, vd::app::workspace::LocalTodo::State::added);
}

// The markers file is written later, by the page's file work: the filer,
// which reads that file, is only handed the meeting once the approvals of
// the run are in it (else it finds nothing queued, the page shows the task
// as added, and it never reaches the service).
TEST_F(FilingTest, TheFilerIsSentToOnlyOnceTheRunsApprovalsAreOnDisk) {
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;
    filesQueue = [&held](std::function<void()> work, std::function<void()> done) {
        held.emplace_back(std::move(work), std::move(done));
    };
    auto& review = loadedReview();
    review.setMarkers({reviewMarker("mA", Kind::task, "Ship it", "b1")});
    review.setDeselected({"s:s1", "s:s2", "t:todo-0"});
    std::atomic<int> sends = 0;
    std::atomic<bool> sawApproved = false;
    send = [&](const StoredMeeting& m) {
        const auto markers = MeetingStore::markers(folder, m.id);
        sawApproved = !markers.empty() && markers[0].approved;
        ++sends;
    };

    review.addSelectedItems();
    // The page's file work runs when it gets to it; the filer may not get
    // ahead of it meanwhile.
    while (review.addingItems()) {
        QTest::qWait(100);
        auto jobs = std::move(held);
        held.clear();
        for (auto& [work, done] : jobs) {
            work();
            done();
        }
        if (jobs.empty()) settleReview([&] { return !held.empty() || !review.addingItems(); });
    }
    EXPECT_EQ(sends, 1);
    EXPECT_TRUE(sawApproved) << "the filer read the markers file before the approval was written";
}

TEST_F(FilingTest, AFailedSendLeavesTheTasksQueuedWithTheServicesMessage) {
    auto& review = loadedReview();
    review.setMarkers({reviewMarker("mA", Kind::task, "Ship it", "b1")});
    review.setDeselected({"s:s1", "s:s2", "t:todo-0"});
    send = [](const StoredMeeting&) {
        throw vd::app::meetings::APIError::from(500, R"({"error":{"message":"Board is full"}})");
    };
    review.addSelectedItems();
    settleReview([&] { return !review.addingItems(); });
    EXPECT_EQ(review.sendErrors(),
              std::vector<std::string>{"Couldn\u2019t create some board items \u2014 they stay queued. Board is full"});
    EXPECT_TRUE(markersOnDisk()[0].approved);
    EXPECT_FALSE(markersOnDisk()[0].sent);
    EXPECT_TRUE(takeExchanges().empty());  // nothing ticked reached the service
}

TEST_F(FilingTest, AnUnreadableMarkersFileAfterASendKeepsTheListAndIsNotOverwrittenWithNothing) {
    auto& review = loadedReview();
    review.setMarkers({reviewMarker("mA", Kind::task, "Ship it", "b1"), reviewMarker("d", Kind::decision, "Go")});
    review.setDeselected({"s:s1", "s:s2", "t:todo-0"});
    send = [this](const StoredMeeting&) { std::ofstream(folder / "m1.markers.json") << "{ torn"; };
    review.addSelectedItems();
    settleReview([&] { return !review.addingItems(); });
    EXPECT_TRUE(review.sendErrors().empty());
    ASSERT_EQ(review.markers().size(), 2u);
    EXPECT_TRUE(review.markers()[0].approved);

    review.persistMarkers();
    EXPECT_EQ(markersOnDisk().size(), 2u);
}

TEST_F(FilingTest, SavingAnOlderListKeepsTheSentFlagsTheFilerWrote) {
    auto& review = model();
    review.setPage(filedPage());
    auto task = reviewMarker("mA", Kind::task, "Ship it", "b1");
    task.approved = true;
    review.setMarkers({task, reviewMarker("d", Kind::decision, "Go")});
    review.persistMarkers();
    auto onDisk = markersOnDisk();
    onDisk[0].sent = true;  // the filer created it meanwhile
    MeetingStore::saveMarkers(folder, "m1", onDisk);

    review.setApproved(review.markers()[1], true);
    EXPECT_TRUE(markersOnDisk()[0].sent);
    EXPECT_TRUE(review.markers()[0].sent);
}

// With the program's own file queue: every read and write of the markers
// file runs off the UI thread, in the order the review asked, the filer's
// sent flags reach the list, and a page showing another meeting by the
// time a read comes back is left alone.
TEST_F(FilingTest, TheMarkersFileIsReadAndWrittenOffTheUiThreadInOrder) {
    filesQueue = vd::app::workspace::offUiPageFileQueue();
    auto& review = model();
    review.setPage(filedPage());
    auto task = reviewMarker("mA", Kind::task, "Ship it", "b1");
    task.approved = true;
    review.setMarkers({task, reviewMarker("d", Kind::decision, "Go"), reviewMarker("x", Kind::decision, "Drop")});
    review.persistMarkers();
    settleReview([&] { return markersOnDisk().size() == 3; });
    auto onDisk = markersOnDisk();
    onDisk[0].sent = true;  // the filer created it meanwhile
    MeetingStore::saveMarkers(folder, "m1", onDisk);

    review.setApproved(review.markers()[1], true);
    review.remove(review.markers()[2]);
    settleReview([&] { return markersOnDisk().size() == 2 && review.markers()[0].sent; });
    const auto landed = markersOnDisk();
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_TRUE(landed[0].sent);
    EXPECT_TRUE(landed[1].approved);
    ASSERT_EQ(review.markers().size(), 2u);
    EXPECT_TRUE(review.markers()[1].approved);

    // A reload that comes back once the page shows another meeting.
    onDisk = markersOnDisk();
    onDisk.push_back(reviewMarker("late", Kind::decision, "Late"));
    MeetingStore::saveMarkers(folder, "m1", onDisk);
    StoredMeeting sent;
    sent.id = "m1";
    review.sendApprovedTasks(sent);
    auto other = filedPage();
    other.meetingId = "m2";
    review.setPage(other);
    QTest::qWait(200);
    EXPECT_EQ(review.markers().size(), 2u);

    std::lock_guard hold(threadsLock);
    ASSERT_FALSE(fileThreads.empty());
    for (const auto& thread : fileThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

// A marker another writer put in the file after the review read it (a note
// jotted to the meeting's files) is kept by the review's next save, and
// shown; one the review removed stays removed.
TEST_F(FilingTest, ASaveKeepsAMarkerAnotherWriterAddedAndLeavesOutTheRemoved) {
    filesQueue = vd::app::workspace::offUiPageFileQueue();
    auto& review = model();
    review.setPage(filedPage());
    review.setMarkers({reviewMarker("d", Kind::decision, "Go"), reviewMarker("x", Kind::decision, "Drop")});
    review.persistMarkers();
    settleReview([&] { return markersOnDisk().size() == 2; });
    auto onDisk = markersOnDisk();
    onDisk.push_back(reviewMarker("jot", Kind::decision, "Ship the pilot on Friday"));
    MeetingStore::saveMarkers(folder, "m1", onDisk);

    review.remove(review.markers()[1]);
    settleReview([&] { return review.markers().size() == 2 && review.markers()[1].id == "jot"; });
    std::vector<std::string> landed;
    for (const auto& m : markersOnDisk()) landed.push_back(m.id);
    EXPECT_EQ(landed, (std::vector<std::string>{"d", "jot"}));
}

TEST_F(FilingTest, DismissingTheUnticked) {
    auto& review = loadedReview();
    review.setMarkers({reviewMarker("mA", Kind::task, "Ship it", "b1"), reviewMarker("mB", Kind::task, "Keep")});
    answer("POST", kReviewAssistant + "/suggestions/s2/dismiss", 200, "{}");
    review.setDeselected({"s:s2", "m:mA", "t:todo-0", "x:gone"});
    review.dismissUnselectedItems();
    EXPECT_EQ(review.deselected(), std::set<std::string>{"x:gone"});
    ASSERT_EQ(markersOnDisk().size(), 1u);
    EXPECT_EQ(markersOnDisk()[0].id, "mB");
    EXPECT_EQ(review.assistant().localTodos()[0].state, vd::app::workspace::LocalTodo::State::dismissed);
    settleReview([&] { return review.assistant().busy().empty() && server.requests().size() >= seen + 2; });
    EXPECT_EQ(takeExchanges(), (std::vector<std::string>{"POST " + kReviewAssistant + "/suggestions/s2/dismiss",
                                                         "GET " + kReviewAssistant + "/suggestions"}));

    // Nothing unticked: nothing happens.
    review.dismissUnselectedItems();
    QTest::qWait(50);
    EXPECT_TRUE(takeExchanges().empty());
}

TEST_F(FilingTest, AMarkerWithoutABoardAndNoDefaultCannotBeApproved) {
    auto& review = model();  // no reference loaded yet: no default board
    review.setPage(filedPage());
    auto withFields = reviewMarker("f", Kind::task, "Has fields");
    withFields.fields = vd::app::MarkerTaskFields{.details = std::string("keep")};
    review.setMarkers({reviewMarker("n", Kind::task, "Call Ana"), withFields});
    EXPECT_EQ(review.approveForFiling("n"),
              "\u201CCall Ana\u201D needs a board \u2014 choose the meeting\u2019s project first.");
    EXPECT_EQ(review.approveForFiling("missing"), std::nullopt);
    EXPECT_FALSE(review.markers()[0].approved);

    // The page's destination project loads its boards meanwhile.
    settleReview([&] { return review.assistant().defaultBoardId().has_value(); });
    EXPECT_EQ(review.approveForFiling("f"), std::nullopt);
    EXPECT_TRUE(review.markers()[1].approved);
    EXPECT_EQ(review.markers()[1].fields->boardId, "b1");
    EXPECT_EQ(review.markers()[1].fields->details, "keep");
    EXPECT_EQ(saves, 0);  // approving alone does not save
}

TEST_F(FilingTest, TheLinkNoteNamesTheMeetingTheMomentAndItsAddress) {
    auto& review = model();
    auto page = filedPage();
    page.title = " Standup ";
    StoredMeeting stored = *page.stored;
    stored.webOrigin = server.baseUrl();
    stored.projectId = "p1";
    stored.agendaId = "a1";
    stored.noteId = "n1";
    page.stored = std::make_shared<const StoredMeeting>(stored);
    review.setPage(page);
    vd::app::workspace::MeetingActionItems::Item item;
    item.title = "Fix login";
    item.atMs = 4512500;
    const auto url = page.stored->vellumoxURL(server.baseUrl());
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(review.linkNote(item),
              "Discussed in \u201C Standup \u201D (17 Dec 2026, 09:30) at 75:12: Fix login\n" + *url);
    item.atMs.reset();
    page.stored.reset();
    review.setPage(page);
    EXPECT_EQ(review.linkNote(item), "Discussed in \u201C Standup \u201D (17 Dec 2026, 09:30): Fix login");
}

TEST_F(FilingTest, SendingAfterASaveReportsTheErrorsOwnTextCutAt120Characters) {
    auto& review = model();
    review.setPage(filedPage());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(120, 'x'), std::string(120, 'x')},
        {std::string(121, 'x'), std::string(120, 'x') + "\u2026"},
    };
    for (const auto& [description, shown] : cases) {
        send = [d = description](const StoredMeeting&) { throw std::runtime_error(d); };
        review.sendApprovedTasks(*filedPage().stored);
        settleReview([&] { return !review.sendErrors().empty(); });
        EXPECT_EQ(
            review.sendErrors(),
            std::vector<std::string>{"Couldn't create the approved board items \u2014 they stay queued. " + shown});
    }
}

TEST_F(FilingTest, PushingTheNotesAfterASaveSkipsUnsavedNotesAndWordsAFailure) {
    model();  // the assistant and lookup the services name
    // The filer and the editor as each case has them.
    bool editorReady = true;
    bool saveFailed = false;
    std::string pushFailure;
    std::vector<std::string> pushes;
    struct Case {
        const char* name;
        bool ready;
        bool saveFailed;
        std::string failure;
        std::optional<std::string> error;
        int pushes;
    };
    const std::vector<Case> cases = {
        {"pushed", true, false, "", std::nullopt, 1},
        {"notes not saved here", true, true, "", std::nullopt, 0},
        {"editor not ready", false, false, "", "Couldn't add the notes to the meeting page. editor not ready", 0},
        {"push refused", true, false, "Agenda is locked",
         "Couldn't add the notes to the meeting page. Agenda is locked", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editorReady = c.ready;
        saveFailed = c.saveFailed;
        pushFailure = c.failure;
        pushes.clear();
        auto services = ReviewTest::services();
        services.synchronizeNotes = [&] {
            if (!editorReady) throw std::runtime_error("editor not ready");
        };
        services.notesSaveFailed = [&] { return saveFailed; };
        services.pushNotes = [&](const StoredMeeting& m) {
            pushes.push_back(m.id);
            if (!pushFailure.empty()) throw std::runtime_error(pushFailure);
            auto pushed = m;
            pushed.notesPushedHTML = "<p>n</p>";
            return pushed;
        };
        ReviewModel pusher(services);
        pusher.setPage(filedPage());
        std::optional<StoredMeeting> result;
        pusher.pushNotes(*filedPage().stored, [&](const StoredMeeting& m) { result = m; });
        const bool skipped = c.pushes == 0 && !c.error;
        // A skipped push answers nothing: the wait runs out, as it must.
        const bool answered =
            QTest::qWaitFor([&] { return pusher.pushError().has_value() || result.has_value(); }, skipped ? 200 : 10000);
        EXPECT_EQ(answered, !skipped);
        EXPECT_EQ(pusher.pushError(), c.error);
        EXPECT_EQ(static_cast<int>(pushes.size()), c.pushes);
        EXPECT_EQ(result.has_value(), c.pushes == 1 && !c.error);
        if (result) {
            EXPECT_EQ(result->notesPushedHTML, "<p>n</p>");
        }
    }
}

}  // namespace
}  // namespace vd::test
