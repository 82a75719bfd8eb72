// The review page's rules and the review run: which texts and buttons a
// page state gives, what each review asks of the service, and the approval
// of the notes' markers.
#include <gtest/gtest.h>

#include "tests/app/MeetingWorkspace/Review/ReviewTestSupport.hpp"

namespace vd::test {
namespace {

using Json = nlohmann::json;
using Kind = MeetingMarker::Kind;

// Shares the id "m1" with filedPage() and markersOnDisk(), so a test can move from the local to
// the filed state of one meeting. No target project is set here; a test that needs one sets it on
// its own copy.
StoredMeeting localMeeting() {
    StoredMeeting m;
    m.id = "m1";
    m.state = StoredMeeting::State::localOnly;
    return m;
}

class ReviewModelTest : public ReviewTest {};

// Each row builds a fresh review, sets one page and reads the texts straight after. The rows run
// on the page's hasTranscript flag alone: the fixture's transcript text stays empty throughout.
TEST_F(ReviewModelTest, ThePageStateDecidesTheHintTheProjectStepAndTheReviewButton) {
    // The rows below fill this by position, so a field added or moved here shifts the meaning of
    // every row. The four bools before notes are the easiest to swap unnoticed.
    struct Case {
        const char* name;
        bool connected;
        bool filed;
        bool local;  // a stored meeting kept on this computer
        bool justMe;
        bool transcript;
        std::string notes;
        std::string hint;
        bool projectStep;
        bool canReview;
    };
    const std::string rule1 =
        "Sign in to Vellumox to review this meeting. The recording, transcript and notes stay on this computer.";
    const std::string rule2 = "Choose the project above, or Just me, and the review starts from there.";
    const std::string rule3 =
        "Review with AI reads the transcript and your notes for a summary, the decisions, and "
        "the action items for this project.";
    const std::string rule4 =
        "Review with AI sends the transcript and notes to Vellumox for a summary and to-dos. "
        "The audio stays on this computer.";
    const std::string rule5 = "Nothing to review yet \u2014 no transcript or notes.";
    // Two rows mark the edges. Notes of a single space count as something to review, so they are
    // not trimmed before the check. The live row has a transcript and the same hint as a just me
    // meeting, yet canReview stays false.
    const std::vector<Case> cases = {
        {"signed out", false, false, true, false, true, "", rule1, false, false},
        {"local, no choice yet", true, false, true, false, true, "", rule2, true, false},
        {"filed", true, true, false, false, false, "", rule3, false, true},
        {"just me with a transcript", true, false, true, true, true, "", rule4, false, true},
        {"just me, notes of one space", true, false, true, true, false, " ", rule4, false, true},
        {"just me, nothing", true, false, true, true, false, "", rule5, false, false},
        {"live, no stored meeting", true, false, false, false, true, "", rule4, false, false},
    };
    // Set before the loop because chooseJustMe() may itself start a summary, without runReview()
    // being called.
    answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"S","todos":[]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // model() builds a new assistant and lookup whenever model_ is empty, which destroys the
        // old pair. Their background calls must have ended by then, and model_ goes first because
        // it holds plain pointers to both. In the first round there is no assistant yet and
        // settleIdle() returns at once.
        settleIdle();
        model_.reset();
        // The review reads the notes through a callback at the time it needs them, so they are set
        // before the page and the choice.
        notes = c.notes;
        auto& review = model();
        ReviewModel::Page page;
        page.connected = c.connected;
        // In the filed row stored stays null, so that row's canReview rests on the agenda and not
        // on a stored meeting.
        if (c.filed) page.pushedAgenda = ReviewModel::Agenda{"p1", "a1"};
        if (c.local) page.stored = std::make_shared<const StoredMeeting>(localMeeting());
        page.hasTranscript = c.transcript;
        review.setPage(page);
        // Just me on a meeting with nothing to summarise starts nothing.
        if (c.justMe) review.chooseJustMe();
        EXPECT_EQ(review.reviewHint(), c.hint);
        EXPECT_EQ(review.needsProjectStep(), c.projectStep);
        EXPECT_EQ(review.canReview(), c.canReview);
        EXPECT_EQ(review.reviewTitle(), "Review with AI");
    }
}

// With no action items the list tells how to add one from the notes: by
// a mark that both notes editors file, not by a command neither offers.
TEST_F(ReviewModelTest, TheEmptyActionListNamesAMarkTheNotesFile) {
    answer("GET", kReviewAgenda, 200, R"({"agenda":{"content":""}})");
    // A scan that finds nothing leaves the action list empty after the review too, so the empty
    // text is checked both before and after one.
    answer("POST", kReviewAssistant + "/scan", 200, R"({"summary":"","key_points":[],"suggestions":[]})");
    using Marks = std::vector<std::pair<std::string, std::optional<Kind>>>;
    auto& review = model();
    ReviewModel::Page local;
    local.connected = true;
    local.stored = std::make_shared<const StoredMeeting>(localMeeting());
    review.setPage(local);
    // hintMarks() completes each quoted mark to a full notes line, such as "Task: book the room",
    // and runs it through the editors' own parser. If the text named a mark the parser does not
    // file, its kind would come back as none and this would fail.
    EXPECT_EQ(hintMarks(review.actionsEmptyText()), (Marks{{"Task:", Kind::task}})) << review.actionsEmptyText();
    EXPECT_EQ(review.actionsEmptyText().find("Add follow-up"), std::string::npos);

    review.setPage(filedPage());
    transcript = "Ana: hello";
    review.runReview();
    // Waits for loaded() as well, so that the text is read with a result in and not merely with no
    // scan running.
    settleReview([&] { return review.assistant().loaded() && !review.assistant().scanning(); });
    EXPECT_EQ(hintMarks(review.actionsEmptyText()), (Marks{{"Task:", Kind::task}})) << review.actionsEmptyText();
    EXPECT_EQ(review.actionsEmptyText().find("Add follow-up"), std::string::npos);
}

TEST_F(ReviewModelTest, DecisionsCountFromTheTrimStartAndKeyPointsFollowThem) {
    answer("GET", kReviewAssistant + "/suggestions", 200,
           R"({"summary":"","key_points":["Budget holds","Ship Friday"],"suggestions":[]})");
    // The trim start of 8000 ms lies between the two timed decisions, at 5000 and 10000 ms, so one
    // falls in the part cut off and the other in the part kept.
    auto& review = model();
    auto page = filedPage();
    page.trimStartMs = 8000;
    review.setPage(page);
    auto early = reviewMarker("d1", Kind::decision, "Go");
    early.atMs = 5000;
    auto late = reviewMarker("d2", Kind::decision, "Hire");
    late.atMs = 10000;
    review.setMarkers(
        {early, reviewMarker("t1", Kind::task, "Not a decision"), late, reviewMarker("d3", Kind::decision, "No time")});
    bool loaded = false;
    // The callback writes to a local by reference, so the wait below must finish before this scope
    // is left.
    review.assistant().loadIfNeeded("p1", "a1", [&] { loaded = true; });
    settleReview([&] { return loaded; });

    using D = ReviewModel::Decision;
    // Times are marker time less trim start, not below zero: 5000 - 8000 gives 0 and 10000 - 8000
    // gives 2000. A marker without a time keeps none. The task is left out, and key points come
    // last with ids made from their index. The final field is true for an entry that stands for a
    // marker.
    EXPECT_EQ(review.recapDecisions(), (std::vector<D>{{"d1", "Go", 0, true},
                                                       {"d2", "Hire", 2000, true},
                                                       {"d3", "No time", std::nullopt, true},
                                                       {"kp-0", "Budget holds", std::nullopt, false},
                                                       {"kp-1", "Ship Friday", std::nullopt, false}}));
    // With suggestions absent and an empty summary the button still offers a first review.
    EXPECT_EQ(review.reviewTitle(), "Review with AI");
    // Suggestions were only loaded here and no scan was run, so the line carries no time. The next
    // test shows it with one, after a scan.
    EXPECT_EQ(review.reviewedLine(false), std::nullopt);
    EXPECT_EQ(review.reviewedLine(true), "Vellumox AI review");

    // A key point has no marker: removing it writes nothing.
    review.removeDecision({"kp-0", "Budget holds", std::nullopt, false});
    // A count of zero also shows that setMarkers() wrote nothing by itself.
    EXPECT_EQ(saves, 0);
    review.removeDecision({"d2", "Hire", 2000, true});
    // Four markers were set, so three are left on disk: d1, t1 and d3. The file can be read at
    // once because the fixture's file queue runs its work in line.
    EXPECT_EQ(markersOnDisk().size(), 3u);

    // The reverse of the trim shift: the page counts from the trim start, while the seek callback
    // takes a time in the whole recording, so 0 becomes 0 + 8000.
    review.seekTo(0);
    EXPECT_EQ(seeks, std::vector<std::int64_t>{8000});
}

TEST_F(ReviewModelTest, AFiledMeetingIsScannedAndALocalOneSummarisedFromItsTranscriptAndNotes) {
    answer("GET", kReviewAgenda, 200, R"({"agenda":{"content":"agenda notes"}})");
    answer(
        "POST", kReviewAssistant + "/scan", 200,
        R"({"summary":"Scanned","key_points":[],"suggestions":[{"id":"s1","kind":"ticket","status":"pending","payload":{"title":"Fix"}}]})");
    answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"S","todos":["a","b"]})");
    auto& review = model();
    review.setPage(filedPage());
    // Set after the page, since the text is asked for through a callback and not taken from the
    // page.
    transcript = "Ana: hello";
    review.runReview();
    review.runReview();  // already scanning: one scan
    settleReview([&] { return !review.assistant().scanning(); });
    // A second scan would add entries to this list. Loads of the project's reference data, such as
    // its boards, are left out by takeExchanges(), so their timing cannot upset the comparison.
    EXPECT_EQ(takeExchanges(),
              (std::vector<std::string>{"GET " + kReviewAgenda, "POST " + kReviewAssistant + "/scan"}));
    EXPECT_EQ(review.summaryText(), "Scanned");
    EXPECT_EQ(review.reviewTitle(), "Re-run");
    EXPECT_EQ(review.reviewedLine(true), "Vellumox AI \u00B7 reviewed 2 minutes ago");

    // This page has no agenda, which turns the same review from scanning to the local summary. The
    // transcript text from the first half is still in place.
    ReviewModel::Page local;
    local.connected = true;
    local.stored = std::make_shared<const StoredMeeting>(localMeeting());
    local.hasTranscript = true;
    review.setPage(local);
    notes = "my notes";
    EXPECT_TRUE(review.needsProjectStep());
    // Just me does two things: it answers the project step and starts the summary, so no
    // runReview() follows.
    review.chooseJustMe();
    EXPECT_FALSE(review.needsProjectStep());
    settleReview([&] { return review.assistant().localLoaded(); });
    // The whole body is compared, so an extra field such as a title or an id would fail here.
    EXPECT_EQ(onlyBodyTo("/api/v1/meetings/summarize"), (Json{{"transcript", "Ana: hello"}, {"notes", "my notes"}}));
    // The scan's "Scanned" no longer shows: the summary follows the page and is not carried over
    // from the filed one.
    EXPECT_EQ(review.summaryText(), "S");
    EXPECT_EQ(review.assistant().localTodos().size(), 2u);
    // A second Just me with a summary loaded asks nothing more.
    review.chooseJustMe();
    // A request that should not happen gives nothing to wait for, so the event loop gets a short
    // time in which one could show up.
    QTest::qWait(50);
    EXPECT_EQ(requestsTo("/api/v1/meetings/summarize").size(), 1u);
}

// The transcript of a local summary is read off the UI thread: one that
// comes back once the page shows another meeting starts no summary.
TEST_F(ReviewModelTest, ATranscriptThatComesBackForAnotherMeetingStartsNoSummary) {
    answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"S","todos":[]})");
    // The fixture now keeps each callback instead of answering in line, so the test decides when
    // the slow read comes back.
    holdTranscripts = true;
    auto& review = model();
    review.setPage(filedPage());
    review.summarizeLocal();
    auto other = filedPage();
    // Only meetingId changes; the stored meeting inside the page still has the id "m1". The late
    // transcript must therefore be told apart by meetingId.
    other.meetingId = "m2";
    review.setPage(other);
    ASSERT_EQ(heldTranscripts.size(), 1u);
    heldTranscripts[0]("Ana: of m1");
    QTest::qWait(100);
    EXPECT_TRUE(requestsTo("/api/v1/meetings/summarize").empty());

    // Asking again shows that the dropped transcript left nothing behind that blocks the next
    // summary. Used callbacks stay in the list, so the new one is at index 1.
    review.summarizeLocal();
    ASSERT_EQ(heldTranscripts.size(), 2u);
    heldTranscripts[1]("Ana: of m2");
    settleReview([&] { return review.assistant().localLoaded(); });
    EXPECT_EQ(onlyBodyTo("/api/v1/meetings/summarize")["transcript"], "Ana: of m2");
}

TEST_F(ReviewModelTest, AfterASaveThatAskedForItTheFiledMeetingIsScannedOnce) {
    answer("GET", kReviewAssistant + "/suggestions", 200, R"({"summary":"","key_points":[],"suggestions":[]})");
    answer("GET", kReviewAgenda, 200, R"({"agenda":{"content":""}})");
    answer(
        "POST", kReviewAssistant + "/scan", 200,
        R"({"summary":"New","key_points":[],"suggestions":[{"id":"s1","kind":"ticket","status":"pending","payload":{"title":"Fix"}}]})");
    auto& review = model();
    ReviewModel::Page local;
    local.connected = true;
    StoredMeeting targeted = localMeeting();
    // With a target project already set, saveToProject() can go ahead without a choice being made
    // first.
    targeted.targetProjectId = "p1";
    local.stored = std::make_shared<const StoredMeeting>(targeted);
    review.setPage(local);
    review.saveToProject();
    // The fixture's save only records the id and uploads nothing. The filing is played below by
    // setting a filed page.
    EXPECT_EQ(savedMeetings, std::vector<std::string>{"m1"});
    EXPECT_TRUE(review.reviewAfterSave());

    review.setPage(filedPage());  // the upload filed it
    // Starts empty so that the wait can tell a callback that has not run from one that reported
    // false.
    std::optional<bool> pending;
    review.startAfterStage([&](bool p) { pending = p; });
    settleReview([&] { return pending.has_value() && !review.assistant().scanning(); });
    // The request for a review is used up by the scan it started, so it does not stay up for a
    // later start.
    EXPECT_FALSE(review.reviewAfterSave());
    // The order matters: stored suggestions are asked for first, and only then is the agenda read
    // and scanned.
    EXPECT_EQ(takeExchanges(),
              (std::vector<std::string>{"GET " + kReviewAssistant + "/suggestions", "GET " + kReviewAgenda,
                                        "POST " + kReviewAssistant + "/scan"}));
    EXPECT_EQ(review.summaryText(), "New");
}

TEST_F(ReviewModelTest, ChoosingADestinationProjectLoadsItsReferenceOnce) {
    auto& review = model();
    auto page = filedPage();
    // The agenda still names project p1, so this shows that it is the destination project, not the
    // agenda's, that triggers the load.
    page.destinationProjectId.reset();
    review.setPage(page);
    QTest::qWait(20);
    EXPECT_TRUE(requestsTo("/api/v1/projects/p1/boards").empty());
    page.destinationProjectId = "p1";
    review.setPage(page);
    // The page is set again on any change, so the load has to depend on the project having changed
    // and not on the call to setPage().
    page.title = "Renamed";
    review.setPage(page);  // the same project: nothing more
    // "b1" is the one board in the reply set by the fixture's constructor, so seeing it means the
    // reference has arrived.
    settleReview([&] { return review.assistant().defaultBoardId() == std::optional<std::string>("b1"); });
    EXPECT_EQ(requestsTo("/api/v1/projects/p1/boards").size(), 1u);
}

TEST_F(ReviewModelTest, ApproveReadyItemsApprovesDecisionsAndTasksWithABoardOnly) {
    auto& review = model();
    review.setPage(filedPage());
    // One marker for each outcome: a decision needs no board, a task is ready only with one, and a
    // quote is not something to approve.
    review.setMarkers({reviewMarker("d", Kind::decision, "Go"), reviewMarker("b", Kind::task, "Boarded", "b1"),
                       reviewMarker("n", Kind::task, "No board"), reviewMarker("q", Kind::quote, "Said")});
    review.approveReady();
    std::vector<std::pair<std::string, bool>> approved;
    for (const auto& m : markersOnDisk()) approved.emplace_back(m.id, m.approved);
    EXPECT_EQ(approved,
              (std::vector<std::pair<std::string, bool>>{{"d", true}, {"b", true}, {"n", false}, {"q", false}}));
    // The task without a board is passed over in silence. Approving it singly, as in the next
    // test, gives a reason or opens the editor instead.
    EXPECT_EQ(review.pushError(), std::nullopt);
    EXPECT_EQ(review.editingMarkerDraft(), std::nullopt);

    // Skip all removes what is still pending and keeps the approved.
    review.skipAll();
    std::vector<std::string> left;
    for (const auto& m : markersOnDisk()) left.push_back(m.id);
    // Only "n" goes. The quote is not approved either, but it stays, so skipping covers pending
    // decisions and tasks and not every unapproved marker.
    EXPECT_EQ(left, (std::vector<std::string>{"d", "b", "q"}));
}

TEST_F(ReviewModelTest, ApprovingATaskWithoutABoardAsksForOneAndLeavesItPending) {
    auto& review = model();
    const auto task = reviewMarker("n", Kind::task, "No board");
    // What stands between the task and a board: signed out, only signing
    // in does (the project chooser then offers nothing else); signed in,
    // the project, which is chosen at the top of the page.
    auto signedOut = filedPage();
    // This page lacks a project as well, so the first case also fixes the order of the reasons:
    // signing in is named before choosing a project.
    signedOut.connected = false;
    signedOut.destinationProjectId.reset();
    auto noProject = filedPage();
    noProject.destinationProjectId.reset();
    const struct {
        const char* name;
        ReviewModel::Page page;
        std::string reason;
    } cases[] = {
        {"signed out", signedOut, "Sign in to Vellumox to choose a board for this item."},
        {"no project", noProject,
         "Choose the meeting\u2019s project at the top of the page, then choose a board for this item."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the reason left by the previous round, so each round is judged on its own.
        review.clearPushError();
        review.setPage(c.page);
        review.setMarkers({task});
        review.setApproved(task, true);
        EXPECT_EQ(review.pushError(), c.reason);
        EXPECT_FALSE(review.markers()[0].approved);
    }

    review.clearPushError();
    review.setPage(filedPage());
    // With a project at hand there is no error: the refused approval opens the editor card on the
    // task, where a board can be picked.
    review.setApproved(task, true);
    EXPECT_EQ(review.pushError(), std::nullopt);
    ASSERT_TRUE(review.editingMarkerDraft().has_value());
    EXPECT_EQ(review.editingMarkerDraft()->sourceId, "n");
    EXPECT_FALSE(review.markers()[0].approved);
    // Counts over all three attempts: a refused approval never touches the marker file.
    EXPECT_EQ(saves, 0);
}

TEST_F(ReviewModelTest, TheEditorCardWritesItsDraftBackButNeverIntoAFiledMarker) {
    auto& review = model();
    review.setPage(filedPage());
    auto filed = reviewMarker("f", Kind::task, "Filed", "b1");
    // The sent flag stands for a task already filed. Such a marker must stay as it is, since the
    // copy filed from it would no longer match.
    filed.approved = filed.sent = true;
    review.setMarkers({reviewMarker("t", Kind::task, "Old"), filed});

    // The draft remembers its marker by sourceId, which is how commitMarkerDraft() finds the one
    // to write back to.
    auto draft = vd::app::WorkItemDraft::fromMarker(review.markers()[0], "Standup");
    draft.title = "New title";
    draft.boardId = "b1";
    review.commitMarkerDraft(draft);
    EXPECT_EQ(review.markers()[0].text, "New title");
    EXPECT_EQ(review.markers()[0].fields->boardId, "b1");

    auto onFiled = vd::app::WorkItemDraft::fromMarker(filed, "Standup");
    onFiled.title = "Changed";
    review.commitMarkerDraft(onFiled);
    // Compares the whole marker, so no field of the filed task may change, not just its title.
    EXPECT_EQ(review.markers()[1], filed);

    // A hand-made marker joins only when its draft is valid.
    review.addItemByHand();
    ASSERT_TRUE(review.newMarker().has_value());
    // A new item lives in newMarker() and is not in markers() until it is committed, so cancelling
    // leaves the count at two.
    review.cancelMarkerDraft();
    EXPECT_EQ(review.newMarker(), std::nullopt);
    EXPECT_EQ(review.markers().size(), 2u);
    review.addItemByHand();
    auto fresh = *review.editingMarkerDraft();
    EXPECT_EQ(fresh.sourceId, "NEW-1");
    review.commitMarkerDraft(fresh);  // empty title: dropped
    EXPECT_EQ(review.markers().size(), 2u);
    // The draft copied from the dropped item is reused for this one. That works because the
    // fixture's newId gives "NEW-1" every time, so both items share a sourceId.
    review.addItemByHand();
    fresh.title = "By hand";
    review.commitMarkerDraft(fresh);
    // Stops the test here if the count is wrong, because the lines below index the third marker.
    ASSERT_EQ(markersOnDisk().size(), 3u);
    EXPECT_EQ(markersOnDisk()[2].text, "By hand");
    EXPECT_EQ(markersOnDisk()[2].kind, Kind::task);
}

TEST_F(ReviewModelTest, AnInPlaceEditIsTrimmedAndAnEmptyOneKeepsTheText) {
    auto& review = model();
    review.setPage(filedPage());
    // This copy keeps the text "Go" throughout and is passed to every call below, even after the
    // stored marker has changed.
    const auto decision = reviewMarker("d", Kind::decision, "Go");
    review.setMarkers({decision});
    review.startEditing(decision);
    EXPECT_EQ(review.editingText(), "Go");
    // Spaces and the line break go at both ends, while those between the words stay.
    review.setEditingText("  Go on Friday \n");
    review.commitMarkerEdit(decision);
    EXPECT_EQ(markersOnDisk()[0].text, "Go on Friday");
    EXPECT_EQ(review.editingMarkerId(), std::nullopt);
    review.startEditing(decision);
    review.setEditingText("   ");
    review.commitMarkerEdit(decision);
    // The text kept is the one last stored, not the "Go" of the copy passed in.
    EXPECT_EQ(markersOnDisk()[0].text, "Go on Friday");
}

TEST_F(ReviewModelTest, TheOriginOfACardIsItsTimeInTheRecordingOrTheNotes) {
    auto& review = model();
    auto page = filedPage();
    // Times are in milliseconds and shown as minutes and seconds without hours: 125000 is 125 s,
    // or 2:05, and 3725000 is 3725 s, or 62:05. A negative time counts as none, zero is a real
    // time, and "e" has no entry at all.
    page.markerTimes = {{"a", 125000}, {"b", 3725000}, {"c", -1}, {"d", 0}};
    review.setPage(page);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "FROM 2:05"}, {"b", "FROM 62:05"}, {"c", "FROM NOTES"}, {"d", "FROM 0:00"}, {"e", "FROM NOTES"}};
    for (const auto& [id, text] : cases) EXPECT_EQ(review.originText(reviewMarker(id, Kind::task, "")), text) << id;
}

TEST_F(ReviewModelTest, TheTitleSuggestionShowsOnlyForADefaultTitleUntilDismissed) {
    auto& review = model();
    auto page = filedPage();
    page.title = "Meeting \u2014 17 Dec 2026 at 09:30";
    page.titleSuggestion = "Budget review";
    review.setPage(page);
    EXPECT_EQ(review.titleSuggestionLine(), "Name it \u201CBudget review\u201D?");
    review.useTitleSuggestion();
    EXPECT_EQ(committedTitles, std::vector<std::string>{"Budget review"});
    // No new page was set, so the review itself must have taken over the committed title.
    EXPECT_EQ(review.titleSuggestionLine(), std::nullopt);  // no longer a default title

    // Setting the page again brings the default title back, so that the line is absent this time
    // because of the dismissal.
    review.setPage(page);
    review.dismissTitleSuggestion();
    EXPECT_EQ(review.titleSuggestionLine(), std::nullopt);
}

}  // namespace
}  // namespace vd::test

namespace vd::test {
namespace {

namespace transcript = vd::app::workspace::ReviewTranscript;

TEST(ReviewTranscriptTest, EachRunIsALineNamedByTheUsersNamesTheAccountOrItsNumber) {
    const std::vector<transcript::Line> blocks = {{"mic", "Hi all"}, {"s1", "Hello"}, {"s2", "Hey"}, {"s3", "Yo"}};
    // The name for "s3" is only spaces and counts as no name, so that speaker gets a number. "s2"
    // has no entry and gets one too.
    const vd::app::SpeakerIdentity::Names names = {{"s1", "Bo"}, {"s3", "   "}};
    const std::vector<std::string> keys = {"mic", "s1", "s2", "s3"};
    EXPECT_EQ(transcript::text(blocks, names, keys, std::string("Ana")),
              "Ana: Hi all\nBo: Hello\nSpeaker 2: Hey\nSpeaker 3: Yo");
    // The first 12 characters are exactly the first line with its line break. Without an account
    // name the microphone's line is headed "You".
    EXPECT_EQ(transcript::text(blocks, std::nullopt, keys, std::nullopt).substr(0, 12), "You: Hi all\n");
    EXPECT_EQ(transcript::text({}, names, keys, std::nullopt), "");
}

TEST(ReviewTranscriptTest, ATrimmedMeetingSendsOnlyTheSegmentsItKeeps) {
    const std::vector<vd::app::LiveSegment> segments = {
        {0, 0, 900, "cut", "mic", true}, {1, 2000, 3000, "kept", "s1", true}, {2, 9000, 9500, "after", "s1", true}};
    // The trim is in seconds and the segments in milliseconds, so 1.0 to 5.0 keeps 1000 to 5000.
    // The first segment ends at 900, before it, and the last starts at 9000, after it; only 2000
    // to 3000 lies inside.
    const vd::app::RecordingTrim trim{1.0, 5.0};
    EXPECT_EQ(transcript::keptLines(segments, trim), (std::vector<transcript::Line>{{"s1", "kept"}}));
}

}  // namespace
}  // namespace vd::test
