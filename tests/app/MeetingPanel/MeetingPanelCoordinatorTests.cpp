/*
 * Drives a MeetingPanelCoordinator through whole meetings, with a fake session on one side and
 * fake services on the other, and checks the PanelState it hands to its apply callback. A test
 * moves the session or calls an action, waits in the Qt event loop for replies from workers, then
 * reads the last state shown. The clock, the main window's focus and each service's outcome are
 * fields of the fixture that a test sets. The last tests call the static chip builders directly,
 * without a coordinator.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"
#include "app/MeetingPanel/PanelLook.hpp"
#include "tests/app/MeetingPanel/FakePanelSession.hpp"

namespace vd::app::panel {
namespace {

using FakeSession = vd::test::FakePanelSession;

using Kind = app::RecordingState::Kind;
using Clock = std::chrono::system_clock;

// QCoreApplication keeps references to argc and argv for as long as it lives, so both are static.
// The instance is shared by the tests, since a process may have only one.
void ensureApp() {
    static int argc = 1;
    static char name[] = "meeting_panel_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The service's side of spotting: what each request carried, and the next
// reply (or a failure when none is queued).
struct SpotsService {
    std::mutex lock;
    std::vector<std::string> requests;
    std::vector<meetings::SpotResult> replies;
    meetings::SpotResult answer(const std::string& sessionId, const std::string& tail, std::int64_t chars) {
        std::lock_guard guard(lock);
        // Recorded before the reply is chosen, so failed requests count too. The form is
        // "session|tail|chars".
        requests.push_back(sessionId + "|" + tail + "|" + std::to_string(chars));
        if (replies.empty()) throw std::runtime_error("HTTP 500");
        auto reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return requests.size();
    }
};

// The fixture owns the fakes and the coordinator built on them. Its callbacks capture this and are
// called from the main thread or from workers, so no request may outlive the fixture; the
// destructor sees to that.
struct CoordinatorTest : ::testing::Test {
    CoordinatorTest() {
        ensureApp();
        MeetingPanelCoordinator::Services services{session,
                                                   [] { return std::optional<std::string>("Ana"); },
                                                   [this] { return frontmost; },
                                                   [this](const PanelState& s) {
                                                       shown = s;
                                                       ++applies;
                                                   },
                                                   [](float, float) {},
                                                   [this] { return now; }};
        services.spots = [this](const std::string& id, const std::string& tail, std::int64_t chars) {
            return service.answer(id, tail, chars);
        };
        services.signedIn = [] { return true; };
        services.sessionExpired = [this] { return expired; };
        services.recapSummary = [this](const std::string& project, const std::string& agenda) {
            // Recorded first, so a refused or failed request still counts. A set reply wins over
            // refused, and with neither the call fails like a server error.
            summaryRequests.push_back(project + "/" + agenda);
            if (summaryReply) return *summaryReply;
            if (refused) throw std::invalid_argument("AI is turned off");
            throw std::runtime_error("HTTP 500");
        };
        // Gives the text of a refusal, which the panel shows as it stands, and nothing for other
        // errors, for which the coordinator has its own line. Here invalid_argument plays the
        // refusal.
        services.refusalMessage = [](std::exception_ptr error) -> std::optional<std::string> {
            try {
                std::rethrow_exception(error);
            } catch (const std::invalid_argument& refusal) {
                return refusal.what();
            } catch (...) {
                return std::nullopt;
            }
        };
        services.projects = [this] {
            // A test that fills in no projects therefore gets a failed load, not an empty list.
            if (projects.empty()) throw std::runtime_error("HTTP 500");
            return projects;
        };
        services.folders = [this](const std::string& project) {
            std::lock_guard guard(lock);
            folderRequests.push_back(project);
            // A project with no entry gets an empty list, because operator[] creates one.
            return folders[project];
        };
        services.avatar = [this](const std::string& url) -> std::optional<std::string> {
            std::lock_guard guard(lock);
            avatarFetches.push_back(url);
            return "PNG:" + url;
        };
        services.lookUp = [this](const std::string&, const std::string& term, bool web,
                                 const std::optional<std::string>& context) {
            std::lock_guard guard(lock);
            // Logged as "term|place|context", with "-" for no context at all; an empty context
            // leaves nothing after the last bar, as in "Rust|web|".
            lookUps.push_back(term + (web ? "|web|" : "|workspace|") + context.value_or("-"));
            // Web and workspace replies are queued apart, and a look-up with no entry fails.
            const auto reply = lookUpReplies.find({term, web});
            if (reply == lookUpReplies.end()) throw std::runtime_error("HTTP 500");
            return reply->second;
        };
        services.answer = [this](const std::string& sessionId, const std::string& question, const std::string&) {
            // Counted before the wait, so answering tells how many answers have been started, not
            // finished. That lets a test see how many run at once while the gate is shut.
            ++answering;
            answerGate.wait();
            std::lock_guard guard(lock);
            answered.push_back(sessionId + "|" + question);
            // The question's own words choose its outcome: "limit" gives the error that
            // failureStatus reports as 429, "fail" a plain failure, anything else an answer.
            if (question.find("limit") != std::string::npos) throw std::range_error("429");
            if (question.find("fail") != std::string::npos) throw std::runtime_error("timed out");
            meetings::ResolvedTerm reply;
            reply.answer = meetings::ResolvedTerm::Answer{"Answer to " + question, std::string("high")};
            return reply;
        };
        // Turns an exception into an HTTP status, 0 when there is none to report. The
        // coordinator's wording for a failed answer depends on it.
        services.failureStatus = [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::range_error&) {
                return 429;
            } catch (...) {
                return 0;
            }
        };
        services.webBaseURL = [] { return std::string("https://app.vellumox.test/"); };
        services.openURL = [this](const std::string& url) { opened.push_back(url); };
        services.presentDetail = [this](const ChipDetailContent& content) { detail = content; };
        services.dismissDetail = [this] { detail.reset(); };
        // The term of the detail on screen, or nothing when none is open. The fixture's detail
        // field stands for the open detail, so presenting and dismissing just set and clear it.
        services.detailShowing = [this] { return detail ? std::optional(detail->term) : std::nullopt; };
        // A promise gives out its future only once; the shared future lets several workers wait on
        // the same gate. It is set before the coordinator exists, so no answer can reach an empty
        // one.
        answerGate = answerRelease.get_future().share();
        coordinator = std::make_unique<MeetingPanelCoordinator>(std::move(services));
    }
    void releaseAnswers() {
        // Setting a promise twice throws, and a test may already have released the answers before
        // the destructor does.
        if (!released) answerRelease.set_value();
        released = true;
    }
    // The spots request runs on a worker and reaches the service here. Once
    // released, the answers drain two at a time, each a round trip through
    // the event loop that qWaitFor visits every 10 ms: 500 logged questions
    // take about 4 s alone and more on a busy machine, so the bound is only
    // there to catch a request that never comes back.
    ~CoordinatorTest() override {
        // Must come before the wait: a worker blocked at the gate would keep answersInFlight above
        // 0 until the time ran out.
        releaseAnswers();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !coordinator->polling.inFlight && coordinator->answersInFlight() == 0; }, 60000))
            << "a request was still in flight when the test ended";
    }
    // Waits for the request in flight to come back.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->polling.inFlight; }, 5000));
    }
    // Warming comes first because it gives the fake session its meeting: project p1, audio
    // mic_A.wav, started at 1000 s. Going through it also marks a new recording, where recording
    // after paused continues the old one.
    void record() {
        session.set(Kind::warming);
        session.set(Kind::recording);
    }

    FakeSession session;
    SpotsService service;
    bool expired = false;
    std::vector<std::string> summaryRequests;  // on the worker, read after the reply
    std::optional<std::string> summaryReply;
    bool refused = false;
    bool frontmost = false;
    std::vector<std::string> opened;  // pages opened in the browser
    // The state last applied; applies counts how often that happened, so a test can tell that no
    // render took place.
    PanelState shown;
    int applies = 0;
    // The coordinator's clock, which moves only when a test moves it, so back-off and chip ages
    // are exact.
    Clock::time_point now = Clock::time_point(std::chrono::seconds(5000));
    std::mutex lock;  // the fakes below run on workers
    std::vector<meetings::ProjectSummary> projects;
    std::map<std::string, std::vector<meetings::FolderInfo>> folders;
    std::vector<std::string> folderRequests;
    std::vector<std::string> avatarFetches;
    std::map<std::pair<std::string, bool>, meetings::ResolvedTerm> lookUpReplies;
    std::vector<std::string> lookUps;
    std::atomic<int> answering{0};
    std::promise<void> answerRelease;
    std::shared_future<void> answerGate;
    bool released = false;
    std::vector<std::string> answered;
    std::optional<ChipDetailContent> detail;
    // Declared last so that it is destroyed first, while the session, the mutex and the fakes its
    // callbacks use still exist.
    std::unique_ptr<MeetingPanelCoordinator> coordinator;
};

TEST_F(CoordinatorTest, AnOfferLeadsThroughRecordingToTheReviewFace) {
    EXPECT_TRUE(shown.isEmpty());
    coordinator->showOffer(std::nullopt);
    ASSERT_TRUE(shown.prompt);
    // An offer with no app named still shows, with an empty name.
    EXPECT_EQ(shown.prompt->app, "");
    coordinator->actions().record();
    ASSERT_EQ(session.setups.size(), 1u);
    // No folder was chosen, so the destination carries none and does not name the default one.
    EXPECT_FALSE(session.setups[0].folderId);

    record();
    EXPECT_FALSE(shown.prompt);
    ASSERT_TRUE(shown.recording);
    // The session started at 1000 s, and the panel takes milliseconds: 1000 × 1000.
    EXPECT_EQ(shown.recording->startedAt, 1000000.0);
    EXPECT_TRUE(shown.transcriptWarming);
    EXPECT_FALSE(shown.transcriptOff);
    ASSERT_TRUE(shown.projectPicker);
    EXPECT_EQ(shown.projectPicker->currentId, "p1");

    // The far end falls silent; the user's later lines are held until the
    // recording ends, then show on the review face.
    session.add(0, 1000, "hello there", "s1");
    // Ends at 3000 while the far end has only reached 1000, so it is held and one line shows.
    session.add(2000, 3000, "my reply", "mic");
    ASSERT_EQ(shown.transcript.size(), 1u);
    session.set(Kind::finalizing);
    EXPECT_EQ(shown.recording->status, "Finishing up…");
    EXPECT_TRUE(shown.recording->paused);
    session.set(Kind::reviewing);
    ASSERT_TRUE(shown.playback);
    EXPECT_EQ(shown.playback->micPath, "/lib/mic_A.wav");
    ASSERT_EQ(shown.transcript.size(), 2u);
    EXPECT_EQ(shown.transcript[1].speaker, "Ana");
    EXPECT_TRUE(shown.postActions);
}

// Asked to record while the last meeting is still in review (the menu's
// "Record a Meeting" after a stop), the review gives way to the offer;
// while a meeting records or finishes, nothing is offered.
// Without a recogniser the recording keeps its audio only: the panel does
// not say a transcript is starting or listening.
TEST_F(CoordinatorTest, AnAudioOnlyRecordingSaysNoTranscriptComes) {
    coordinator->showOffer(std::nullopt);
    coordinator->actions().record();
    record();
    ASSERT_TRUE(shown.recording);
    EXPECT_TRUE(shown.transcriptWarming);
    session.snap.liveTranscriptOff = true;
    session.snap.statusLine = "Live transcription unavailable — recording audio only.";
    // Changing snap tells nobody; setting the same kind again publishes the changed fields.
    session.set(Kind::recording);
    EXPECT_TRUE(shown.transcriptOff);
    EXPECT_FALSE(shown.transcriptWarming);
    EXPECT_EQ(shown.recording->status, "Live transcription unavailable — recording audio only.");
    EXPECT_FALSE(shown.transcriptEnded);
    // Its review says the recording is over, not that anything listens.
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    ASSERT_TRUE(shown.playback);
    EXPECT_TRUE(shown.transcript.empty());
    EXPECT_TRUE(shown.transcriptEnded);
}

TEST_F(CoordinatorTest, AnOfferWhileTheLastMeetingIsInReviewEndsTheReview) {
    record();
    session.set(Kind::finalizing);
    coordinator->showOffer(std::nullopt);
    // Still finalizing, so the offer is turned down and the session is not asked to end anything.
    EXPECT_FALSE(shown.prompt);
    EXPECT_EQ(session.reviewDismissals, 0);
    session.set(Kind::reviewing);
    coordinator->showPanel();
    ASSERT_TRUE(shown.playback);

    coordinator->showOffer(std::nullopt);
    EXPECT_EQ(session.reviewDismissals, 1);
    // The fake goes idle inside dismissReview, so the offer is made with the old meeting already
    // gone.
    EXPECT_EQ(session.state().kind, Kind::idle);
    ASSERT_TRUE(shown.prompt);
    EXPECT_FALSE(shown.playback);
    coordinator->actions().record();
    EXPECT_EQ(session.setups.size(), 1u);
}

// A meeting kept on this computer has no service project; the project
// chosen for it on its setup card is the one its chip names.
TEST_F(CoordinatorTest, TheProjectChipNamesTheProjectALocalMeetingIsFiledIn) {
    record();
    // An empty project id is how a meeting kept on this computer looks; the local destination then
    // supplies the chip's project.
    session.snap.active->projectId.clear();
    session.snap.localDestination.projectId = "p2";
    session.set(Kind::recording);
    ASSERT_TRUE(shown.projectPicker);
    EXPECT_EQ(shown.projectPicker->currentId, "p2");
    session.snap.localDestination.projectId.reset();
    session.set(Kind::recording);
    // With no project in either place the picker stays, with nothing selected.
    EXPECT_EQ(shown.projectPicker->currentId, "");
}

TEST_F(CoordinatorTest, WhileRecordingOnlyTheMainWindowDecidesAndAfterwardsOnlySuppression) {
    frontmost = true;
    record();  // started from the main window: the panel stays suppressed
    EXPECT_FALSE(coordinator->panelIsVisible());
    EXPECT_TRUE(shown.isEmpty());

    frontmost = false;
    const int before = applies;
    // The main window no longer has the focus, but the answer is only looked at when the event
    // loop runs.
    coordinator->focusChanged();
    EXPECT_EQ(applies, before);  // the render waits for the event loop
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.recording);

    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    // The main window is still not in front, yet the review stays hidden: the suppression from the
    // start of the recording now decides, until showPanel lifts it.
    EXPECT_TRUE(shown.isEmpty());
    coordinator->showPanel();
    EXPECT_TRUE(shown.playback);
    session.set(Kind::idle);
    EXPECT_TRUE(shown.isEmpty());
}

// The float button may have put the main window away, and there may be no
// tray: closing the panel after the meeting brings it back, unless it is in
// front already.
TEST_F(CoordinatorTest, ClosingThePanelBringsTheMainWindowBack) {
    int shows = 0;
    coordinator->setShowMainWindow([&] { ++shows; });
    record();
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    coordinator->showPanel();
    coordinator->actions().playbackDismissed();
    EXPECT_EQ(shows, 1);
    // The count stays at 1 because the main window now says it is in front.
    frontmost = true;
    coordinator->actions().playbackDismissed();
    EXPECT_EQ(shows, 1);
}

// "Open in Vellumox" is offered only for a meeting with an agenda page, and
// opens that page in the browser; a meeting kept only on this computer has
// none, so nothing offers it and nothing else (the main window) opens in
// its name.
TEST_F(CoordinatorTest, OnlyAMeetingWithAnAgendaOffersItsPageAndOpensIt) {
    int shows = 0;
    coordinator->setShowMainWindow([&] { ++shows; });
    record();
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    coordinator->showPanel();
    ASSERT_TRUE(shown.postActions);
    EXPECT_FALSE(shown.postActions->agendaOpens);
    // Without an agenda id the action does nothing at all, even when called directly.
    coordinator->actions().openAgenda();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(shows, 0);

    session.snap.active->projectId = "p1";
    session.snap.active->agendaId = "ag1";
    // The agenda id was put into snap by hand, which publishes nothing, so the render is asked for
    // here.
    coordinator->render();
    ASSERT_TRUE(shown.postActions);
    EXPECT_TRUE(shown.postActions->agendaOpens);
    coordinator->actions().openAgenda();
    // The base address ends in a slash, and the page is joined to it without a second one.
    EXPECT_EQ(opened, std::vector<std::string>{"https://app.vellumox.test/note/agenda/ag1"});
    EXPECT_EQ(shows, 0);
}

TEST_F(CoordinatorTest, PauseKeepsTheMeetingsStateAndANewRecordingResetsIt) {
    coordinator->showOffer(std::string("Zoom"));
    record();
    coordinator->actions().noteSaved("first note");
    session.add(0, 1000, "hello", "mic");
    // Paused and back to recording is the same meeting, so its note count and transcript stay.
    session.set(Kind::paused);
    session.set(Kind::recording);
    ASSERT_TRUE(shown.notes);
    EXPECT_EQ(shown.notes->captured, 1);
    EXPECT_EQ(shown.transcript.size(), 1u);

    // Goes to the session's setMicMuted, and the panel shows the change when the session publishes
    // its snapshot, not before.
    coordinator->actions().toggleMicMute();
    EXPECT_TRUE(shown.recording->micMuted);

    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    // The fake keeps its segments from one recording to the next, so a new meeting has to be given
    // an empty list by hand.
    session.segments.clear();
    record();
    EXPECT_EQ(shown.notes->captured, 0);
    EXPECT_FALSE(shown.notes->latest);
    EXPECT_TRUE(shown.transcript.empty());
}

TEST_F(CoordinatorTest, ShowsFourChipsQuestionsFirst) {
    record();
    for (const char* term : {"alpha", "beta", "gamma"})
        coordinator->shelf.terms.push_back({term, "ctx", now, "concept"});
    for (int i = 0; i < 3; ++i) {
        LiveInsights::Card card;
        card.id = std::to_string(i);
        card.title = "question " + std::to_string(i);
        // Asked 10, 9 and 8 seconds ago, so card 2 is the newest.
        card.askedAt = now - std::chrono::seconds(10 - i);
        coordinator->questionLog.push_back(card);
    }
    coordinator->render();
    std::vector<std::string> ids;
    for (const auto& chip : shown.chips) ids.push_back(chip.id);
    // Three questions and three terms compete for four places: the two newest questions come
    // first, then the first two terms; q:0 and gamma are left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"q:2", "q:1", "alpha", "beta"}));
}

TEST_F(CoordinatorTest, PollsForSpottedTermsBacksOffAndStopsWhenTheSessionExpired) {
    // Queued before recording starts, because the first request goes out at once and would fail
    // without a reply. The last true marks the reply as settled.
    service.replies.push_back({{{std::nullopt, "Atlas", "the Atlas launch"}, {"question", "Why?", ""}}, true});
    record();  // the first tick asks at once
    settle();
    ASSERT_EQ(service.count(), 1u);
    // The session id is the microphone file's name without its folder; nothing has been said, so
    // the tail is empty and the count 0.
    EXPECT_EQ(service.requests[0], "mic_A.wav||0");
    // The question heard goes first, being answered.
    ASSERT_EQ(shown.chips.size(), 2u);
    EXPECT_EQ(shown.chips[0].term, "Why?");
    EXPECT_EQ(shown.chips[0].state, ChipState::loading);
    EXPECT_EQ(shown.chips[1].term, "Atlas");
    EXPECT_EQ(shown.chips[1].summary, "the Atlas launch");

    coordinator->pollSpots();  // settled and nothing new said: no request
    EXPECT_EQ(service.count(), 1u);
    session.add(0, 1000, "hello", "mic");
    coordinator->pollSpots();
    settle();  // no reply queued: a failure
    EXPECT_EQ(service.requests[1], "mic_A.wav|hello|5");
    // The clock stands still, so the first failure's wait is exactly five seconds.
    EXPECT_EQ(*coordinator->polling.backoffUntil - now, std::chrono::seconds(5));
    coordinator->pollSpots();
    EXPECT_EQ(service.count(), 2u);  // backing off

    // Moves the clock exactly to the end of the wait, where a request is allowed again. It fails
    // too, and with the session expired polling stops instead of backing off.
    now += std::chrono::seconds(5);
    expired = true;
    coordinator->pollSpots();
    settle();
    EXPECT_FALSE(coordinator->spotsPolling());
    // Stopping the polling leaves the chips already found in place.
    EXPECT_EQ(shown.chips.size(), 2u);

    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    session.segments.clear();
    service.replies.push_back({{}, true});
    record();  // a new recording polls afresh
    EXPECT_TRUE(coordinator->spotsPolling());
    settle();
    // Four in all: the empty first poll, "hello", the one after the wait, and the new recording's
    // first.
    EXPECT_EQ(service.count(), 4u);
    // The last meeting's term and question do not carry over into the new one.
    EXPECT_TRUE(shown.chips.empty());
}

TEST_F(CoordinatorTest, ASummaryIsAskedForOnlyWithBothIdsAndEveryOutcomeHasALine) {
    coordinator->showPanel();
    record();
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    coordinator->actions().summaryRequested();  // kept only here: no agenda
    // With no agenda id the service is not asked, yet the user still gets a line.
    EXPECT_TRUE(summaryRequests.empty());
    ASSERT_TRUE(shown.postActions);
    // No agenda page to point to: the line says why there is no summary.
    EXPECT_EQ(shown.postActions->summary, "No summary: this meeting is kept on this computer only, not in Vellumox.");

    session.snap.active->agendaId = "ag1";
    const struct {
        std::optional<std::string> reply;
        bool refused;
        std::string shown;
    } cases[] = {{std::string("We agreed."), false, "We agreed."},
                 {std::string(""), false, "No summary yet — try again in a moment."},
                 {std::nullopt, true, "AI is turned off"},
                 {std::nullopt, false, "Couldn't generate a summary — the full recap lives on the agenda page."}};
    for (const auto& c : cases) {
        summaryReply = c.reply;
        refused = c.refused;
        coordinator->actions().summaryRequested();
        EXPECT_TRUE(shown.postActions->summaryLoading);
        // This tap falls while the first is loading and is ignored; the four requests for four
        // cases checked at the end prove it.
        coordinator->actions().summaryRequested();  // one at a time
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.postActions->summaryLoading; }, 5000));
        EXPECT_EQ(shown.postActions->summary, c.shown);
    }
    EXPECT_EQ(summaryRequests, std::vector<std::string>(4, "p1/ag1"));
}

TEST_F(CoordinatorTest, TheOfferLoadsProjectsTheirPicturesOnceAndTheChosenProjectsFolders) {
    // The fourth field may be a picture's address or an emoji. The first has leading spaces, which
    // are trimmed before the fetch; the ftp one is not fetched.
    projects = {{"p1", "Apollo", std::nullopt, std::string("  https://img.test/a.png")},
                {"p2", "Gemini", std::nullopt, std::string("🚀")},
                {"p3", "Mercury", std::nullopt, std::string("ftp://img.test/m.png")}};
    folders["p1"] = {{"f1", "Notes"}};
    folders["p2"] = {{"f2", "Recordings"}};
    coordinator->showOffer(std::string("Zoom"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shown.projectPicker && !shown.projectPicker->options.empty() &&
                   shown.projectPicker->options[0].iconData;
        },
        5000));
    const auto& options = shown.projectPicker->options;
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].iconData, "PNG:https://img.test/a.png");
    EXPECT_EQ(options[1].icon, "🚀");
    EXPECT_FALSE(options[1].iconData);
    EXPECT_EQ(options[0].color, avatarColorHex("Apollo"));
    EXPECT_EQ(avatarFetches, std::vector<std::string>{"https://img.test/a.png"});

    // A reply for a project no longer chosen is dropped.
    coordinator->actions().projectSelected("p1");
    coordinator->actions().projectSelected("p2");
    EXPECT_EQ(shown.folderPicker->folders.size(), 1u);  // the stand-in default only
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.folderPicker->currentId == "f2"; }, 5000));
    // Time for p1's folders to arrive late; if that reply were taken, f1 would replace f2.
    QTest::qWait(50);
    EXPECT_EQ(shown.folderPicker->folders.size(), 1u);
    EXPECT_EQ(shown.folderPicker->folders[0].id, "f2");

    // The default folder is a choice in the picker only: the destination below goes out with no
    // folder id.
    coordinator->actions().folderSelected(kDefaultFolderId);
    coordinator->actions().record();
    ASSERT_EQ(session.setups.size(), 1u);
    EXPECT_EQ(session.setups[0].projectId, "p2");
    EXPECT_FALSE(session.setups[0].folderId);
}

TEST_F(CoordinatorTest, FilingOffersEightProjectsAndTwoQuickTapsFileOnce) {
    for (int i = 0; i < 12; ++i) projects.push_back({"p" + std::to_string(i), "Project " + std::to_string(i)});
    coordinator->showPanel();
    record();
    // Projects load on a worker, so the review must wait until all twelve are there.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.projectPicker && shown.projectPicker->options.size() == 12; }, 5000));
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    ASSERT_TRUE(shown.filing);
    EXPECT_EQ(shown.filing->keepLabel, "Keep where it is");
    std::vector<std::string> offered;
    for (const auto& d : shown.filing->destinations) offered.push_back(d.id);
    // The meeting is in p1: the first eight others.
    EXPECT_EQ(offered, (std::vector<std::string>{"p0", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}));

    std::function<void(bool)> pending;
    session.onMoveTo = [&](const std::string& id, std::function<void(bool)> done) {
        session.moved.push_back(id);
        // Kept unanswered, so the second tap arrives while the first move is still under way.
        pending = std::move(done);
    };
    coordinator->actions().fileTo("p3");
    coordinator->actions().fileTo("p4");
    // The tap on p4 was dropped, not queued: it does not go out when p3's move ends either, as the
    // last check shows.
    EXPECT_EQ(session.moved, std::vector<std::string>{"p3"});
    session.snap.statusLine = "Couldn't save the destination: No space left on device";
    pending(false);  // not written: the question stays open and says why
    ASSERT_TRUE(shown.filing);
    EXPECT_EQ(shown.filing->error, "Couldn't save the destination: No space left on device");
    // With no status line to explain the failure, the general message is shown instead.
    session.snap.statusLine.reset();
    coordinator->actions().fileTo("p4");
    pending(false);
    ASSERT_TRUE(shown.filing);
    EXPECT_EQ(shown.filing->error, "Couldn't file this meeting.");
    coordinator->actions().fileTo("p4");
    pending(true);
    EXPECT_FALSE(shown.filing);
    EXPECT_EQ(session.moved, (std::vector<std::string>{"p3", "p4", "p4"}));
}

// With no project to offer (signed out, so none could be loaded), the review
// asks nothing about where the meeting belongs: an empty list with only
// "Keep where it is" is no question.
TEST_F(CoordinatorTest, AReviewWithNoProjectToOfferAsksNoWhere) {
    coordinator->showPanel();
    record();
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    ASSERT_TRUE(shown.playback);
    EXPECT_FALSE(shown.filing);
}

TEST_F(CoordinatorTest, ChipsAreLookedUpInTheRightPlacesAndShowWhatWasFound) {
    record();
    // The kind decides where a term is looked up: "work" in the workspace only, "concept" on the
    // web and in the workspace.
    coordinator->shelf.terms = {
        {"Atlas", "said Atlas", now, "work"}, {"Kafka", "about Kafka", now, "concept"}, {"Rust", "", now, "concept"}};
    meetings::ResolvedTerm workspace;
    workspace.workspace = {{std::string("/docs/1"), "Atlas plan", std::string("Apollo"), "  The launch plan.  "}};
    lookUpReplies[{"Atlas", false}] = workspace;
    meetings::ResolvedTerm web;
    web.web = meetings::WebAnswer{std::string("A log platform."),
                                  std::vector<meetings::ResearchLink>{{"Kafka", "https://k"}}};
    lookUpReplies[{"Kafka", true}] = web;
    // An empty reply means nothing was found, which differs from a missing entry, where the
    // look-up fails.
    lookUpReplies[{"Kafka", false}] = meetings::ResolvedTerm{};
    lookUpReplies[{"Rust", true}] = meetings::ResolvedTerm{};
    lookUpReplies[{"Rust", false}] = meetings::ResolvedTerm{};

    coordinator->actions().chipTapped("Atlas");
    ASSERT_TRUE(detail);  // the detail opens at once, loading
    EXPECT_TRUE(detail->loading);
    coordinator->insights().resolve("Kafka");
    coordinator->insights().resolve("Rust");
    // Returns a copy, and the chip must exist. The wait below checks the size first for that
    // reason, so the search is not made on a shorter list.
    auto chip = [&](const std::string& id) {
        return *std::find_if(shown.chips.begin(), shown.chips.end(), [&](const Chip& c) { return c.id == id; });
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shown.chips.size() == 3 && chip("Atlas").state != ChipState::loading &&
                   chip("Kafka").state != ChipState::loading && chip("Rust").state != ChipState::loading;
        },
        5000));
    EXPECT_EQ(chip("Atlas").summary, "The launch plan.");
    EXPECT_EQ(chip("Atlas").detail, "Atlas plan · Apollo");
    // The detail opened while loading and was filled in place when the reply came, without another
    // tap.
    EXPECT_EQ(detail->body, "Atlas plan · Apollo\nThe launch plan.");
    // The workspace had nothing on it, so the web answer is the one shown.
    EXPECT_EQ(chip("Kafka").source, "web");
    // Neither place found anything, so the chip ends as empty and not as failed.
    EXPECT_EQ(chip("Rust").summary, "No workspace match.");
    EXPECT_EQ(chip("Rust").state, ChipState::empty);
    // The workers finish in no fixed order. One look-up for Atlas and two each for Kafka and Rust
    // make five.
    std::sort(lookUps.begin(), lookUps.end());
    EXPECT_EQ(lookUps, (std::vector<std::string>{"Atlas|workspace|said Atlas", "Kafka|web|about Kafka",
                                                 "Kafka|workspace|about Kafka", "Rust|web|", "Rust|workspace|"}));
    coordinator->actions().chipTapped("Atlas");  // answered: no second request
    // Gives a wrongly started request time to show up in the count.
    QTest::qWait(50);
    EXPECT_EQ(lookUps.size(), 5u);
    ASSERT_EQ(coordinator->insights().terms().size(), 3u);
    EXPECT_EQ(coordinator->insights().terms()[0].phase, LiveInsights::Phase::answered);
}

TEST_F(CoordinatorTest, QuestionsAreLoggedOnceAndAnsweredTwoAtATime) {
    record();
    std::vector<meetings::SpottedTerm> heard;
    // Seven heard, five logged: the second repeats the first apart from case, apostrophe, question
    // mark and spaces, and the last is blank.
    for (const char* q : {"What's the Q3 budget?", "  whats the q3 budget ", "Who owns it?", "Hit the limit?",
                          "Will this fail?", "When do we ship?", "   "})
        heard.push_back({std::string("question"), q, "ctx"});
    coordinator->logQuestions(heard);
    ASSERT_EQ(coordinator->questionLog.size(), 5u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answering == 2; }, 5000));
    // With the gate shut the first two cannot finish, so a third start in this time would mean the
    // limit does not hold.
    QTest::qWait(50);
    EXPECT_EQ(answering, 2);
    EXPECT_EQ(coordinator->answersInFlight(), 2);
    EXPECT_EQ(coordinator->questionLog[0].summary, "Answering…");
    // Logged but not yet started, so it reads differently from the two being answered.
    EXPECT_EQ(coordinator->questionLog[4].summary, "Looking…");
    releaseAnswers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->answersInFlight() == 0 && answering == 5; }, 5000));
    const auto& log = coordinator->questionLog;
    EXPECT_EQ(log[0].phase, LiveInsights::Phase::answered);
    EXPECT_EQ(log[0].summary, "Answer to What's the Q3 budget?");
    EXPECT_EQ(log[0].attribution, "Confidence: high");
    EXPECT_EQ(log[2].summary, "Answer limit reached for now — click to try again later");
    EXPECT_EQ(log[3].summary, "Couldn't answer that — click to retry");
    // Two answers run side by side and either may be recorded first, so only the session id is
    // compared.
    EXPECT_EQ(answered.front().substr(0, 10), "mic_A.wav|");
    // The insights list the questions newest first; a tap retries a failure.
    EXPECT_EQ(coordinator->insights().questions().front().title, "When do we ship?");
    coordinator->actions().chipTapped("q:" + log[2].id);
    // The retry makes the sixth start; its question still contains "limit", so it ends the same
    // way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answering == 6 && coordinator->answersInFlight() == 0; }, 5000));
    coordinator->retryQuestion(log[0].id);  // not failed: left alone
    EXPECT_EQ(log[0].phase, LiveInsights::Phase::answered);
}

// A service that spots thousands of questions at once (or over a long
// meeting) fills the log to its bound, in the order heard, and no further;
// the same question is still logged once.
TEST_F(CoordinatorTest, TheQuestionLogStopsAtItsBound) {
    record();
    const auto heard = [](int from, int count) {
        std::vector<meetings::SpottedTerm> questions;
        for (int i = from; i < from + count; ++i)
            questions.push_back({std::string("question"), "Question " + std::to_string(i) + "?", "ctx"});
        return questions;
    };
    auto first = heard(0, 300);
    // The same question as "Question 7?" once case, spaces and the question mark are set aside, so
    // the log stays at 300.
    first.push_back({std::string("question"), "  question 7 ", "ctx"});
    coordinator->logQuestions(first);
    ASSERT_EQ(coordinator->questionLog.size(), 300u);
    // Offers far more than there is room for. The answers stay behind the gate all through this
    // test; the destructor lets them out.
    coordinator->logQuestions(heard(300, 3000));
    const auto& log = coordinator->questionLog;
    ASSERT_EQ(log.size(), MeetingPanelCoordinator::kQuestionLogLimit);
    // Numbering starts at 0 and the log fills in the order heard, so the last entry is the bound
    // less one.
    EXPECT_EQ(log.back().title, "Question " + std::to_string(MeetingPanelCoordinator::kQuestionLogLimit - 1) + "?");
    // A full log turns new questions away and does not push out old ones.
    coordinator->logQuestions(heard(9000, 5));
    EXPECT_EQ(log.size(), MeetingPanelCoordinator::kQuestionLogLimit);
    EXPECT_EQ(coordinator->insights().questions().size(), MeetingPanelCoordinator::kQuestionLogLimit);
}

TEST(PanelChipsTest, TermChipsFollowTheirLookUp) {
    ChipShelf shelf;
    const auto at = Clock::now();
    // Atlas has no resolution below, so it is still an offer and shows the words it was heard in.
    shelf.terms = {{"Atlas", "said Atlas", at, "work"},
                   {"Kafka", "about Kafka", at, "concept"},
                   {"Rust", "", at, "concept"},
                   {"Go", "", at, "concept"}};
    std::map<std::string, Resolution> resolutions;
    resolutions["Kafka"] = {Resolution::Phase::failed, "", "web"};
    resolutions["Rust"] = {Resolution::Phase::answered, "A language", "web", std::string("Confidence: high")};
    resolutions["Go"] = {Resolution::Phase::empty, "No workspace match.", "workspace"};
    const auto chips = MeetingPanelCoordinator::termChips(shelf, resolutions);
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[0], (Chip{"Atlas", "Atlas", "said Atlas", "workspace", ChipState::offer}));
    // A failed look-up goes back to being an offer, so a tap tries again; its summary says so in
    // place of the context.
    EXPECT_EQ(chips[1], (Chip{"Kafka", "Kafka", "Couldn't look that up — tap to retry", "web", ChipState::offer}));
    EXPECT_EQ(chips[2].state, ChipState::answered);
    EXPECT_EQ(chips[2].detail, "Confidence: high");
    EXPECT_EQ(chips[3].state, ChipState::empty);
    EXPECT_EQ(chips[3].summary, "No workspace match.");
}

TEST(PanelChipsTest, QuestionChipsLastThreeMinutesAndShowFailuresAsOffers) {
    const auto now = Clock::time_point(std::chrono::seconds(10000));
    auto card = [&](std::string id, int secondsAgo, LiveInsights::Phase phase) {
        LiveInsights::Card c;
        c.id = std::move(id);
        c.phase = phase;
        c.askedAt = now - std::chrono::seconds(secondsAgo);
        return c;
    };
    const auto chips = MeetingPanelCoordinator::questionChips(
        {card("old", 180, LiveInsights::Phase::answered), card("a", 179, LiveInsights::Phase::failed)}, now);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].id, "q:a");
    // A failed answer is offered again, so that a tap on the chip can retry it.
    EXPECT_EQ(chips[0].state, ChipState::offer);
    // A question not yet started shows as loading, not as an offer, because it is answered without
    // a tap.
    EXPECT_EQ(MeetingPanelCoordinator::questionChips({card("b", 5, LiveInsights::Phase::offer)}, now).front().state,
              ChipState::loading);
}

}  // namespace
}  // namespace vd::app::panel
