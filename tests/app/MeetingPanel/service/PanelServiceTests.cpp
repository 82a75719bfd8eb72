/*
 * These tests run the meeting panel's coordinator against a scripted local service, through the
 * real client, and check which requests leave and what the panel then shows. Replies are set with
 * answer() before the step that needs them. The fake session drives the recording states, and the
 * coordinator hands its state to the fixture through apply. Time is a plain field, so a test moves
 * it and calls pollSpots() itself, then lets the event loop run until the request is done. Three
 * tests cover failures of spotting, and the last walks from the offer to the summary.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>

#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/core/VellumoxClient.hpp"
#include "tests/app/MeetingPanel/FakePanelSession.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace vd::app::panel {
namespace {

using Kind = app::RecordingState::Kind;
using Clock = std::chrono::system_clock;
using nlohmann::json;

// The coordinator over the real client, as the program wires it, with a
// clock the test moves.
class PanelServiceTest : public vd::test::MeetingsTest {
protected:
    void build() {
        // The lambdas below keep a reference to this client, so it has to outlive the coordinator
        // that holds them.
        auto& client = api();
        MeetingPanelCoordinator::Services services{session};
        // Each state handed over replaces the last one, so tests read the newest from shown and
        // keep no pointers into it across an event loop turn.
        services.apply = [this](const PanelState& state) { shown = state; };
        services.now = [this] { return now; };
        services.spots = [&client](const std::string& id, const std::string& tail, std::int64_t chars) {
            return client.localSpots(id, tail, chars);
        };
        services.signedIn = [] { return true; };
        // Read at each call: false while a test has no refresher, and the refresher's own flag
        // once one is set, even after build().
        services.sessionExpired = [this] { return refresher && refresher->sessionExpired(); };
        services.recapSummary = [&client](const std::string& p, const std::string& a) {
            return client.recapSummary(p, a);
        };
        services.projects = [&client] { return client.projects(); };
        services.folders = [&client](const std::string& project) { return client.folders(project); };
        services.lookUp = [&client](const std::string& session, const std::string& term, bool web,
                                    const std::optional<std::string>& context) {
            return client.lookUpTerm(
                {std::nullopt, session}, term,
                web ? meetings::MeetingsAPI::TermSource::web : meetings::MeetingsAPI::TermSource::workspace, context);
        };
        services.answer = [&client](const std::string& session, const std::string& question, const std::string& tail) {
            return client.answerQuestion({std::nullopt, session}, question, tail);
        };
        // The error's type is known only by throwing it again. An API failure yields its HTTP
        // status, such as 429, and anything else yields 0.
        services.failureStatus = [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const meetings::APIError& failure) {
                return failure.status;
            } catch (...) {
                return 0;
            }
        };
        coordinator = std::make_unique<MeetingPanelCoordinator>(std::move(services));
    }
    // Waits while the session, the clock and the client are still alive, since the coordinator's
    // services refer to them. An EXPECT only records a timeout, so the coordinator is still torn
    // down. A test that has already reset its coordinator skips the wait.
    ~PanelServiceTest() override {
        if (coordinator) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !coordinator->polling.inFlight && coordinator->answersInFlight() == 0; }, 5000))
                << "a request was still in flight when the test ended";
        }
        coordinator.reset();
    }
    // Goes through warming first, the order a recording takes. Callers rely on this to start
    // spotting, so replies must be in place before it.
    void record() {
        session.set(Kind::warming);
        session.set(Kind::recording);
    }
    // Runs the event loop, which lets the reply be delivered, and returns at once when nothing is
    // in flight. A failed ASSERT leaves only this helper, not the test that called it.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->polling.inFlight; }, 5000));
    }
    // Counts what reached the server. Tests compare two counts, as a poll that decides not to ask
    // leaves the number unchanged.
    std::size_t spotsRequests() const { return requestsTo("/api/v1/meetings/spots").size(); }

    vd::test::FakePanelSession session;
    std::shared_ptr<VellumoxClient> refresher;
    PanelState shown;
    // An arbitrary fixed start. It moves only when a test assigns it, so waits of minutes take no
    // real time.
    Clock::time_point now = Clock::time_point(std::chrono::seconds(100000));
    // Declared last so that it is destroyed before the members its services point to.
    std::unique_ptr<MeetingPanelCoordinator> coordinator;
};

// Ticks once for each second of the fake clock and notes the seconds at which a request really
// left. With gaps of 5, 10, 20, 40 and 60 the requests fall at 0, 5, 15, 35, 75 and 135, so 200
// seconds are enough to see all five.
TEST_F(PanelServiceTest, FailingSpotsBackOffFiveTenTwentyFortySixtySeconds) {
    answer("POST", "/api/v1/meetings/spots", 500, "{}");
    build();
    const auto start = now;
    record();  // the first tick asks at once
    settle();
    const json first = json::parse(requestsTo("/api/v1/meetings/spots").at(0).body);
    // Nothing has been said yet, so the first request carries an empty tail and a count of 0.
    EXPECT_EQ(first, (json{{"session_id", "mic_A.wav"}, {"transcript_tail", ""}, {"spoken_chars", 0}}));

    std::vector<long> sentAt{0};
    for (int second = 1; second <= 200; ++second) {
        now = start + std::chrono::seconds(second);
        const auto before = spotsRequests();
        coordinator->pollSpots();
        // The failure has to be taken in before the next tick, or that tick would meet a request
        // still in flight and the gaps would be wrong.
        settle();
        if (spotsRequests() > before) sentAt.push_back(second);
    }
    std::vector<long> gaps;
    for (std::size_t i = 1; i < sentAt.size(); ++i) gaps.push_back(sentAt[i] - sentAt[i - 1]);
    ASSERT_GE(gaps.size(), 5u);
    // A further request may fit into the 200 seconds; only the first five gaps are compared.
    gaps.resize(5);
    EXPECT_EQ(gaps, (std::vector<long>{5, 10, 20, 40, 60}));
}

// The access token has expired and its renewal is turned down with 401, so no spots request can be
// sent at all. The test wires its own client, because the client and the coordinator must share
// one refresher for the flag to be seen.
TEST_F(PanelServiceTest, ARejectedRenewalStopsSpottingForTheRecordingWithALogLine) {
    configure([](Settings& s) {
        s.vellumoxAccessToken = vd::test::kExpiredToken;
        s.vellumoxRefreshToken = "R1";
    });
    refreshAnswers("", 401);
    refresher = makeRefresher();
    // The client renews through the same refresher whose flag is read.
    vd::app::meetings::MeetingsAPI::Config config;
    config.refresher = refresher;
    // Shared, and captured by value below, so the client lives as long as the service that calls
    // it.
    auto client = std::make_shared<meetings::MeetingsAPI>(std::move(config));
    MeetingPanelCoordinator::Services services{session};
    services.now = [this] { return now; };
    services.spots = [client](const std::string& id, const std::string& tail, std::int64_t chars) {
        return client->localSpots(id, tail, chars);
    };
    services.signedIn = [] { return true; };
    services.sessionExpired = [this] { return refresher->sessionExpired(); };
    // Starts before the coordinator exists, so that nothing logged from its first tick on is
    // missed.
    vd::test::LogCapture log;
    coordinator = std::make_unique<MeetingPanelCoordinator>(std::move(services));
    record();
    settle();
    EXPECT_TRUE(log.contains("meeting spots: Vellumox session expired — polling stopped until reconnect"));
    EXPECT_FALSE(coordinator->spotsPolling());
    const auto refreshes = requestsTo("/api/v1/auth/token/refresh").size();
    for (int i = 0; i < 3; ++i) {
        // 90 seconds is longer than the longest gap of 60 in the back-off test, so silence here
        // cannot be a mere wait between retries.
        now += std::chrono::seconds(90);
        coordinator->pollSpots();
        settle();
    }
    // Ticks left over do not reach the service either.
    EXPECT_EQ(spotsRequests(), 0u);
    // Leaves room for one renewal request per tick, but no more.
    EXPECT_LE(requestsTo("/api/v1/auth/token/refresh").size(), refreshes + 3);
    // Ends the coordinator while the log capture is still in scope.
    coordinator.reset();
}

// A service that refuses the sign-in, though its renewal works, answers 401
// after the client's renewal: spotting stops for the recording as for a
// turned-down renewal, and the summary says what every page says of it.
TEST_F(PanelServiceTest, ARefusedSignInStopsSpottingAndTheSummarySaysSo) {
    configure([](Settings& s) {
        s.vellumoxAccessToken = vd::test::kFreshToken;
        s.vellumoxRefreshToken = "R1";
    });
    refreshAnswers(vd::test::kFreshToken);
    answer("POST", "/api/v1/meetings/spots", 401, R"({"error":"unauthorized"})");
    answer("POST", "/api/v1/projects/p1/agendas/ag1/recap/summary", 401, R"({"error":"unauthorized"})");
    build();
    vd::test::LogCapture log;
    record();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->spotsPolling(); }, 5000));
    EXPECT_TRUE(log.contains("meeting spots: Vellumox session expired — polling stopped until reconnect"));
    // Taken as a count, not assumed to be 1, because the client may ask again after renewing its
    // token.
    const auto asked = spotsRequests();
    for (int i = 0; i < 3; ++i) {
        now += std::chrono::seconds(90);
        // New words on every round, so that a missing request is not explained by a transcript
        // that stayed the same.
        session.add(i * 1000, i * 1000 + 900, "more words", "mic");
        coordinator->pollSpots();
        settle();
    }
    EXPECT_EQ(spotsRequests(), asked);

    // The summary path needs an agenda; this id matches the reply set for ag1 above.
    session.snap.active->agendaId = "ag1";
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    coordinator->showPanel();
    coordinator->actions().summaryRequested();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.postActions && !shown.postActions->summaryLoading; }, 5000));
    EXPECT_EQ(shown.postActions->summary, "Your Vellumox session expired. Reconnect in Settings.");
}

TEST_F(PanelServiceTest, LookUpsAnswersProjectsFoldersAndTheSummaryThroughTheService) {
    answer(
        "POST", "/api/v1/meetings/spots", 200,
        R"({"terms":[{"term":"Kafka","context":"about Kafka"},{"kind":"question","term":"Who pays?","context":""}],"spotted":true})");
    // 429 is in place before recording starts, because the spotted question is sent for an answer
    // without any click.
    answer("POST", "/api/v1/meetings/resolve", 429, R"({"error":"slow down"})");
    answer("GET", "/api/v1/projects", 200, R"({"projects":[{"id":"p1","name":"Apollo"},{"id":"p2","name":"Gemini"}]})");
    answer("GET", "/api/v1/me/projects/p2/folders", 200, R"({"folders":[{"id":"f9","name":"Recordings"}]})");
    build();
    // The offer loads the projects, and choosing one loads its folders, so each step waits for the
    // picker filled by the one before. Project p2 has a single folder, f9, which becomes the
    // current one.
    coordinator->showOffer(std::string("Zoom"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.projectPicker && shown.projectPicker->options.size() == 2; }, 5000));
    coordinator->actions().projectSelected("p2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.folderPicker && shown.folderPicker->currentId == "f9"; }, 5000));
    coordinator->actions().dismiss();

    record();
    settle();
    // The question's answer is refused for now.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return coordinator->answersInFlight() == 0 && !coordinator->questionLog.empty() &&
                   coordinator->questionLog[0].phase == LiveInsights::Phase::failed;
        },
        5000));
    EXPECT_EQ(coordinator->questionLog[0].summary, "Answer limit reached for now — click to try again later");

    // Both look-ups of the term find nothing.
    answer("POST", "/api/v1/meetings/resolve", 200, R"({"workspace":[],"web":null})");
    // The reply is changed only after the question has failed; sooner, the question could have
    // been given the new one. The tap then sends two look-ups.
    coordinator->actions().chipTapped("Kafka");
    // Finds the chip anew at each call, since shown is overwritten whenever the state changes. The
    // chip must be in the list.
    auto kafka = [&] {
        return *std::find_if(shown.chips.begin(), shown.chips.end(), [](const Chip& c) { return c.id == "Kafka"; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return kafka().state == ChipState::empty; }, 5000));
    EXPECT_EQ(kafka().summary, "No workspace match.");
    std::vector<std::pair<bool, bool>> flags;
    for (const auto& request : requestsTo("/api/v1/meetings/resolve")) {
        const json body = json::parse(request.body);
        if (body.contains("kind")) continue;  // the question
        EXPECT_EQ(body["term"], "Kafka");
        EXPECT_EQ(body["context"], "about Kafka");
        flags.emplace_back(body["include_web"], body["include_workspace"]);
    }
    // The two requests may arrive in either order. Sorted, the workspace look-up (false, true)
    // comes before the web one (true, false), which shows that each asks exactly one source.
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));

    // A meeting kept only here has no agenda: no summary request at all.
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    coordinator->showPanel();
    coordinator->actions().summaryRequested();
    // No waiting here: the text must be there as soon as the request returns, as no service is
    // asked.
    ASSERT_TRUE(shown.postActions);
    EXPECT_EQ(shown.postActions->summary, "No summary: this meeting is kept on this computer only, not in Vellumox.");
    for (const auto& request : server.requests()) EXPECT_EQ(request.path.find("/recap/"), std::string::npos);
}

}  // namespace
}  // namespace vd::app::panel
