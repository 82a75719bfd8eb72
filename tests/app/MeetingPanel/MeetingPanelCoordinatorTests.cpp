#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <mutex>
#include <stdexcept>

#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"

namespace vd::app::panel {
namespace {

using Kind = app::RecordingState::Kind;
using Clock = std::chrono::system_clock;

void ensureApp() {
    static int argc = 1;
    static char name[] = "meeting_panel_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A session the test moves by hand; it publishes like the real one, the
// current value first.
class FakeSession : public vd::test::NullRecordingSession {
public:
    app::RecordingState state() const override { return snap.state; }
    std::optional<ActiveMeeting> active() const override { return snap.active; }
    RecordingSnapshot snapshot() const override { return snap; }
    Subscription observeState(std::function<void(const app::RecordingState&)> h) override {
        h(snap.state);
        stateObservers.push_back(std::move(h));
        return {};
    }
    Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> h) override {
        h(segments);
        segmentObservers.push_back(std::move(h));
        return {};
    }
    Subscription observe(std::function<void(const RecordingSnapshot&)> h) override {
        h(snap);
        snapshotObservers.push_back(std::move(h));
        return {};
    }
    Subscription observeLevels(std::function<void(std::pair<float, float>)> h) override {
        h({0, 0});
        return {};
    }
    void requestSetup(const RecordingDestination& d) override { setups.push_back(d); }
    void pause() override { ++pauses; }
    void setMicMuted(bool muted) override {
        snap.micMuted = muted;
        for (auto& o : snapshotObservers) o(snap);
    }

    void set(Kind kind) {
        snap.state.kind = kind;
        if (kind == Kind::warming) {
            ActiveMeeting meeting;
            meeting.projectId = "p1";
            meeting.micURL = "/lib/mic_A.wav";
            meeting.systemURL = "/lib/system_A.wav";
            meeting.startedAt = Clock::time_point(std::chrono::seconds(1000));
            snap.active = meeting;
        }
        if (kind == Kind::idle) snap.active.reset();
        for (auto& o : stateObservers) o(snap.state);
        for (auto& o : snapshotObservers) o(snap);
    }
    void add(std::int64_t start, std::int64_t end, std::string text, std::string key) {
        segments.push_back(
            {static_cast<std::int64_t>(segments.size()), start, end, std::move(text), std::move(key), true});
        for (auto& o : segmentObservers) o(segments);
    }

    RecordingSnapshot snap;
    std::vector<LiveSegment> segments;
    std::vector<RecordingDestination> setups;
    int pauses = 0;
    std::vector<std::function<void(const app::RecordingState&)>> stateObservers;
    std::vector<std::function<void(const std::vector<LiveSegment>&)>> segmentObservers;
    std::vector<std::function<void(const RecordingSnapshot&)>> snapshotObservers;
};

// The service's side of spotting: what each request carried, and the next
// reply (or a failure when none is queued).
struct SpotsService {
    std::mutex lock;
    std::vector<std::string> requests;
    std::vector<meetings::SpotResult> replies;
    meetings::SpotResult answer(const std::string& sessionId, const std::string& tail, std::int64_t chars) {
        std::lock_guard guard(lock);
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
            summaryRequests.push_back(project + "/" + agenda);
            if (summaryReply) return *summaryReply;
            if (refused) throw std::invalid_argument("AI is turned off");
            throw std::runtime_error("HTTP 500");
        };
        services.refusalMessage = [](std::exception_ptr error) -> std::optional<std::string> {
            try {
                std::rethrow_exception(error);
            } catch (const std::invalid_argument& refusal) {
                return refusal.what();
            } catch (...) {
                return std::nullopt;
            }
        };
        coordinator = std::make_unique<MeetingPanelCoordinator>(std::move(services));
    }
    // The spots request runs on a worker and reaches the service here.
    ~CoordinatorTest() override {
        QTest::qWaitFor([&] { return !coordinator->polling.inFlight; }, 5000);
    }
    // Waits for the request in flight to come back.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->polling.inFlight; }, 5000));
    }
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
    PanelState shown;
    int applies = 0;
    Clock::time_point now = Clock::time_point(std::chrono::seconds(5000));
    std::unique_ptr<MeetingPanelCoordinator> coordinator;
};

TEST_F(CoordinatorTest, AnOfferLeadsThroughRecordingToTheReviewFace) {
    EXPECT_TRUE(shown.isEmpty());
    coordinator->showOffer(std::nullopt);
    ASSERT_TRUE(shown.prompt);
    EXPECT_EQ(shown.prompt->app, "");
    coordinator->actions().record();
    ASSERT_EQ(session.setups.size(), 1u);
    EXPECT_FALSE(session.setups[0].folderId);

    record();
    EXPECT_FALSE(shown.prompt);
    ASSERT_TRUE(shown.recording);
    EXPECT_EQ(shown.recording->startedAt, 1000000.0);
    EXPECT_TRUE(shown.transcriptWarming);
    ASSERT_TRUE(shown.projectPicker);
    EXPECT_EQ(shown.projectPicker->currentId, "p1");

    // The far end falls silent; the user's later lines are held until the
    // recording ends, then show on the review face.
    session.add(0, 1000, "hello there", "s1");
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

TEST_F(CoordinatorTest, WhileRecordingOnlyTheMainWindowDecidesAndAfterwardsOnlySuppression) {
    frontmost = true;
    record();  // started from the main window: the panel stays suppressed
    EXPECT_FALSE(coordinator->panelIsVisible());
    EXPECT_TRUE(shown.isEmpty());

    frontmost = false;
    const int before = applies;
    coordinator->focusChanged();
    EXPECT_EQ(applies, before);  // the render waits for the event loop
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.recording);

    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    EXPECT_TRUE(shown.isEmpty());
    coordinator->showPanel();
    EXPECT_TRUE(shown.playback);
    session.set(Kind::idle);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(CoordinatorTest, PauseKeepsTheMeetingsStateAndANewRecordingResetsIt) {
    coordinator->showOffer(std::string("Zoom"));
    record();
    coordinator->actions().noteSaved("first note");
    session.add(0, 1000, "hello", "mic");
    session.set(Kind::paused);
    session.set(Kind::recording);
    ASSERT_TRUE(shown.notes);
    EXPECT_EQ(shown.notes->captured, 1);
    EXPECT_EQ(shown.transcript.size(), 1u);

    coordinator->actions().toggleMicMute();
    EXPECT_TRUE(shown.recording->micMuted);

    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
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
        card.askedAt = now - std::chrono::seconds(10 - i);
        coordinator->questionLog.push_back(card);
    }
    coordinator->render();
    std::vector<std::string> ids;
    for (const auto& chip : shown.chips) ids.push_back(chip.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"q:2", "q:1", "alpha", "beta"}));
}

TEST_F(CoordinatorTest, PollsForSpottedTermsBacksOffAndStopsWhenTheSessionExpired) {
    service.replies.push_back({{{std::nullopt, "Atlas", "the Atlas launch"}, {"question", "Why?", ""}}, true});
    record();  // the first tick asks at once
    settle();
    ASSERT_EQ(service.count(), 1u);
    EXPECT_EQ(service.requests[0], "mic_A.wav||0");
    ASSERT_EQ(shown.chips.size(), 1u);
    EXPECT_EQ(shown.chips[0].term, "Atlas");
    EXPECT_EQ(shown.chips[0].summary, "the Atlas launch");

    coordinator->pollSpots();  // settled and nothing new said: no request
    EXPECT_EQ(service.count(), 1u);
    session.add(0, 1000, "hello", "mic");
    coordinator->pollSpots();
    settle();  // no reply queued: a failure
    EXPECT_EQ(service.requests[1], "mic_A.wav|hello|5");
    EXPECT_EQ(*coordinator->polling.backoffUntil - now, std::chrono::seconds(5));
    coordinator->pollSpots();
    EXPECT_EQ(service.count(), 2u);  // backing off

    now += std::chrono::seconds(5);
    expired = true;
    coordinator->pollSpots();
    settle();
    EXPECT_FALSE(coordinator->spotsPolling());
    EXPECT_EQ(shown.chips.size(), 1u);

    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    session.segments.clear();
    service.replies.push_back({{}, true});
    record();  // a new recording polls afresh
    EXPECT_TRUE(coordinator->spotsPolling());
    settle();
    EXPECT_EQ(service.count(), 4u);
    EXPECT_TRUE(shown.chips.empty());
}

TEST_F(CoordinatorTest, ASummaryIsAskedForOnlyWithBothIdsAndEveryOutcomeHasALine) {
    coordinator->showPanel();
    record();
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    coordinator->actions().summaryRequested();  // kept only here: no agenda
    EXPECT_TRUE(summaryRequests.empty());
    ASSERT_TRUE(shown.postActions);
    EXPECT_EQ(shown.postActions->summary, "Couldn't generate a summary — the full recap lives on the agenda page.");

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
        coordinator->actions().summaryRequested();  // one at a time
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.postActions->summaryLoading; }, 5000));
        EXPECT_EQ(shown.postActions->summary, c.shown);
    }
    EXPECT_EQ(summaryRequests, std::vector<std::string>(4, "p1/ag1"));
}

TEST(PanelChipsTest, TermChipsFollowTheirLookUp) {
    ChipShelf shelf;
    const auto at = Clock::now();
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
    EXPECT_EQ(chips[0].state, ChipState::offer);
    EXPECT_EQ(MeetingPanelCoordinator::questionChips({card("b", 5, LiveInsights::Phase::offer)}, now).front().state,
              ChipState::loading);
}

}  // namespace
}  // namespace vd::app::panel
