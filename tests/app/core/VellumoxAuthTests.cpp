/*
 * Drives the device sign-in and the token refresh against a scripted HTTP server, then checks the
 * tokens, errors, opened pages and requests that result. The first tests call VellumoxAuth
 * directly: connect() posts to the initiate route, hands the verification address to a callback
 * and polls until it gets an answer, reaches its deadline or is cancelled. The tests at the end
 * run DeviceSignIn on the same routes, where the outcome arrives as a finished signal and the
 * tokens land in the settings. A route has to be scripted before the sign-in that needs it starts.
 */
#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <thread>

#include "app/core/VellumoxAuth.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/LogCapture.hpp"

using namespace vd::app;
using vd::test::HttpTestServer;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using Code = VellumoxAuthError::Code;

namespace {

class VellumoxAuthTest : public ::testing::Test {
protected:
    // Polls 5 ms apart.
    static SignInOptions quick() { return SignInOptions{std::chrono::milliseconds(5)}; }

    std::string base() const { return server.baseUrl() + "/api/v1"; }

    void initiateWith(const std::string& body) {
        server.on("POST", "/api/v1/auth/device/initiate", ScriptedResponse::text(200, body));
    }
    // Plays the answers in order and then repeats the last one, so extra polls stay inside the
    // list: with three answers, the fifth poll has i = 4 and gets index 2. The list must not be
    // empty, because size() - 1 would wrap round to a huge number and no longer bound the index.
    void pollAnswers(std::vector<ScriptedResponse> answers) {
        // The counter sits behind a shared pointer so that copies of the handler advance the same
        // count, and it is atomic because requests may be handled on a thread other than the
        // test's.
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        server.on("GET", "/api/v1/auth/device/poll", [answers, next](const RecordedRequest&) {
            const std::size_t i = (*next)++;
            return answers[std::min(i, answers.size() - 1)];
        });
    }
    std::size_t polls() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/api/v1/auth/device/poll";
        return n;
    }

    HttpTestServer server;
};

const char* kInitiate =
    R"({"poll_token":"tok en/1","verification_url":"http://localhost:3000/device?c=1","expires_in":30})";

}  // namespace

TEST_F(VellumoxAuthTest, PollsUntilApprovedWithTheTokenEncoded) {
    initiateWith(kInitiate);
    // "Approved" with a capital does not count as approval: it is polled past just like "pending",
    // so the third answer supplies the tokens.
    pollAnswers({ScriptedResponse::text(200, R"({"status":"pending"})"),
                 ScriptedResponse::text(200, R"({"status":"Approved"})"),
                 ScriptedResponse::text(200, R"({"status":"approved","access_token":"A","refresh_token":"R"})")});
    std::vector<std::string> opened;
    const auto tokens = VellumoxAuth::connect(
        base(), [&](const std::string& url) { opened.push_back(url); }, {}, quick());
    EXPECT_EQ(tokens.accessToken, "A");
    EXPECT_EQ(tokens.refreshToken, "R");
    EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:3000/device?c=1"});
    EXPECT_EQ(polls(), 3u);
    const auto requests = server.requests();
    // requests[0] is the initiate call and requests[1] the first poll. The initiate call carries
    // no bearer, since the sign-in has no token yet.
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_EQ(requests[1].query, "t=tok%20en%2F1");
}

// Each case scripts an initiate reply and perhaps some poll replies, and says whether the page
// should have been opened. A bad initiate reply must fail before the browser callback runs, while
// trouble found during polling comes after it.
TEST_F(VellumoxAuthTest, SignInFailuresMapToTheirErrors) {
    struct Case {
        const char* name;
        std::string initiate;
        std::vector<ScriptedResponse> polls;
        Code code;
        std::string message;
        bool opensBrowser;
    };
    const std::string bad = "Unexpected response from Vellumox.";
    const std::string timedOut = "Connection timed out or was declined. Try again.";
    auto ok = [](const char* body) { return ScriptedResponse::text(200, body); };
    const std::vector<Case> cases = {
        {"no expires_in",
         R"({"poll_token":"p","verification_url":"http://localhost:3000"})",
         {},
         Code::badResponse,
         bad,
         false},
        {"text expires_in",
         R"({"poll_token":"p","verification_url":"http://localhost:3000","expires_in":"30"})",
         {},
         Code::badResponse,
         bad,
         false},
        {"not an address",
         R"({"poll_token":"p","verification_url":"not a url","expires_in":30})",
         {},
         Code::badResponse,
         bad,
         false},
        {"not a web page",
         R"({"poll_token":"p","verification_url":"file:///etc/passwd","expires_in":30})",
         {},
         Code::badResponse,
         bad,
         false},
        {"a page on another host",
         R"({"poll_token":"p","verification_url":"https://approve.example.net/device","expires_in":30})",
         {},
         Code::badResponse,
         bad,
         false},
        {"one token", kInitiate, {ok(R"({"status":"approved","access_token":"A"})")}, Code::badResponse, bad, true},
        {"empty tokens",
         kInitiate,
         {ok(R"({"status":"approved","access_token":"","refresh_token":""})")},
         Code::badResponse,
         bad,
         true},
        {"poll 500",
         kInitiate,
         {ScriptedResponse::text(500, "boom")},
         Code::network,
         "Vellumox returned HTTP 500.",
         true},
        {"expired",
         kInitiate,
         {ok(R"({"status":"pending"})"), ok(R"({"status":"expired"})")},
         Code::timedOut,
         timedOut,
         true},
        {"deadline at once",
         R"({"poll_token":"p","verification_url":"http://localhost:3000","expires_in":0})",
         {},
         Code::timedOut,
         timedOut,
         true},
    };
    // A new server per case keeps the requests and routes of one case out of the next, which the
    // exact request count at the end of the loop depends on.
    for (const auto& c : cases) {
        HttpTestServer fresh;
        fresh.on("POST", "/api/v1/auth/device/initiate", ScriptedResponse::text(200, c.initiate));
        // No poll route is set for an empty list, which also keeps size() - 1 in the handler from
        // wrapping.
        if (!c.polls.empty()) {
            auto next = std::make_shared<std::atomic<std::size_t>>(0);
            auto answers = c.polls;
            fresh.on("GET", "/api/v1/auth/device/poll", [answers, next](const RecordedRequest&) {
                return answers[std::min<std::size_t>((*next)++, answers.size() - 1)];
            });
        }
        bool opened = false;
        try {
            VellumoxAuth::connect(
                fresh.baseUrl() + "/api/v1", [&](const std::string&) { opened = true; }, {}, quick());
            ADD_FAILURE() << c.name << ": sign-in succeeded";
        } catch (const VellumoxAuthError& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        EXPECT_EQ(opened, c.opensBrowser) << c.name;
        // With expires_in 0 the deadline has passed before the first poll: the page is opened, but
        // the initiate call stays the only request.
        if (std::string(c.name) == "deadline at once") {
            EXPECT_EQ(fresh.requestCount(), 1u);
        }
    }
}

TEST_F(VellumoxAuthTest, CancellingWhileWaitingEndsTheSignIn) {
    initiateWith(kInitiate);
    vd::exec::CancelToken cancel;
    // Cancel once the code has been shown, i.e. while the sign-in waits for
    // its first poll (a fixed delay could land during the first request on
    // a loaded machine).
    std::promise<void> shown;
    // The future is moved into the thread, while the promise stays here for the callback to
    // fulfil. The 50 ms give connect() time to leave the callback and settle into its 5 s wait
    // before the cancel arrives.
    std::thread canceller([&, waiting = shown.get_future()]() mutable {
        waiting.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.cancel();
    });
    std::chrono::steady_clock::time_point cancelFrom;
    // The interval is longer than the 3 s bound checked below, so a cancel noticed only when the
    // next poll falls due would fail the test.
    EXPECT_THROW(VellumoxAuth::connect(
                     base(),
                     [&](const std::string&) {
                         cancelFrom = std::chrono::steady_clock::now();
                         shown.set_value();
                     },
                     cancel, SignInOptions{std::chrono::milliseconds(5000)}),
                 SignInCancelled);
    // The thread has to be joined before the test ends, as destroying a joinable std::thread calls
    // std::terminate.
    canceller.join();
    // Well before the 5 s poll interval.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelFrom, std::chrono::seconds(3));
    EXPECT_EQ(polls(), 0u);
}

TEST_F(VellumoxAuthTest, RefreshSendsTheCookieAndReadsTheRotatedOne) {
    // The refresh token in the body differs on purpose: the rotated one is read from Set-Cookie.
    // It must be found although another cookie comes first, and without the attributes that follow
    // the semicolon.
    server.on("POST", "/api/v1/auth/token/refresh",
              ScriptedResponse::text(
                  200, R"({"access_token":"A2","refresh_token":"in-body"})",
                  {{"Set-Cookie", "session=x; Path=/"}, {"Set-Cookie", "refresh_token=R2; Path=/; HttpOnly; Secure"}}));
    const auto tokens = VellumoxAuth::refreshedTokens(base(), "R1");
    EXPECT_EQ(tokens.accessToken, "A2");
    EXPECT_EQ(tokens.refreshToken, "R2");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Cookie"), "refresh_token=R1");
    EXPECT_EQ(request.header("Accept"), "application/json");

    // Without the cookie the refresh token is nullopt, even though the body holds one, so a caller
    // can tell "not rotated" from a new token. The route is appended to the base as given, hence
    // no /api/v1 here.
    HttpTestServer noCookie;
    noCookie.on("POST", "/auth/token/refresh",
                ScriptedResponse::text(200, R"({"access_token":"A3","refresh_token":"body"})"));
    EXPECT_EQ(VellumoxAuth::refreshedTokens(noCookie.baseUrl(), "R").refreshToken, std::nullopt);
}

// Only the 401 means that the refresh token itself was refused. A 500 counts as a network error,
// and a 200 without a readable access_token as a bad response.
TEST_F(VellumoxAuthTest, RefreshFailures) {
    const std::pair<ScriptedResponse, Code> cases[] = {
        {ScriptedResponse::text(401, "{}"), Code::rejected},
        {ScriptedResponse::text(500, "{}"), Code::network},
        {ScriptedResponse::text(200, R"({"token":"x"})"), Code::badResponse},
        {ScriptedResponse::text(200, "not json"), Code::badResponse},
    };
    for (const auto& [reply, code] : cases) {
        HttpTestServer s;
        s.on("POST", "/auth/token/refresh", reply);
        try {
            VellumoxAuth::refreshedTokens(s.baseUrl(), "R");
            ADD_FAILURE() << "refresh succeeded for status " << reply.status;
        } catch (const VellumoxAuthError& e) {
            EXPECT_EQ(e.code(), code) << reply.status;
            if (reply.status == 401) {
                EXPECT_EQ(e.message(), "Your Vellumox session expired. Connect again in Settings.");
            } else if (reply.status == 500) {
                EXPECT_EQ(e.message(), "Vellumox returned HTTP 500.");
            }
        }
    }
}

// A sign-in that cannot reach the service, or whose reply is cut, says so
// in the user's words under the button; the transport's own line goes to
// the log.
TEST(VellumoxAuthWords, ATransportFailureIsSaidInTheUsersWords) {
    HttpTestServer cutting;
    cutting.on("POST", "/api/v1/auth/device/initiate", ScriptedResponse::cut(200, R"({"poll_token":)"));
    const struct {
        const char* name;
        std::string base;
        const char* says;
    } cases[] = {
        {"a closed port", "http://127.0.0.1:9/api/v1", "Vellumox couldn't be reached. Check that this computer is online."},
        {"a cut reply", cutting.baseUrl() + "/api/v1", "Vellumox's reply was cut off."},
    };
    for (const auto& c : cases) {
        // The capture is made anew for each case, so a line logged by the first cannot satisfy the
        // check of the second.
        vd::test::LogCapture log;
        try {
            VellumoxAuth::connect(c.base, [](const std::string&) {}, {}, SignInOptions{std::chrono::milliseconds(10)});
            ADD_FAILURE() << c.name << ": sign-in succeeded";
        } catch (const VellumoxAuthError& e) {
            EXPECT_EQ(e.code(), Code::network) << c.name;
            EXPECT_EQ(e.message(), c.says) << c.name;
        }
        EXPECT_TRUE(log.contains("sign-in: ")) << c.name << ": the transport's line was not logged";
    }
}

// The .invalid domain is reserved and does not resolve, so an attempted connection would end in
// Code::network too. The word "insecure" in the message is what shows that the address was refused
// for its scheme.
TEST(VellumoxAuthSecurity, RefreshCookieNeverGoesOverPlainHttpToARemoteHost) {
    try {
        VellumoxAuth::refreshedTokens("http://vellumox.invalid/api/v1", "R");
        ADD_FAILURE() << "sent the refresh token over plain http";
    } catch (const VellumoxAuthError& e) {
        EXPECT_EQ(e.code(), Code::network);
        EXPECT_NE(e.message().find("insecure"), std::string::npos);
    }
}

#include <QSignalSpy>
#include <QTest>

#include "app/core/DeviceSignIn.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Settings.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/QtWait.hpp"

namespace {

// A signed-out home whose settings point at BASE, with the credential store
// in memory; the pages the sign-in opens are only recorded.
struct SignInHome {
    explicit SignInHome(const std::string& base) {
        vd::test::coreApp();
        keychain.update([&](Settings& s) { s.vellumoxBaseURL = base; });
    }

    DeviceSignIn::Services services() const {
        return {keychain.file, notifier, SignInOptions{std::chrono::milliseconds(5)}};
    }
    std::vector<std::string> opened() const { return notifier->pages(); }

    // Declared before the keychain so that it is set up first and torn down after it: members are
    // built in declaration order and destroyed in reverse.
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    std::shared_ptr<vd::test::RecordingNotifier> notifier = std::make_shared<vd::test::RecordingNotifier>();
};

}  // namespace

TEST_F(VellumoxAuthTest, DeviceSignInStoresTheTokensInTheSettings) {
    SignInHome home(base());
    // The raw string needs the delimiter j because the address ends in a bracket followed by a
    // quote, which would close a plain raw literal early.
    initiateWith(R"j({"poll_token":"p","verification_url":"javascript:alert(1)","expires_in":30})j");
    DeviceSignIn signIn(home.services());
    // The spy is attached before start(), so no signal can be missed. The signal's first argument
    // is the error text, and it is empty on success.
    QSignalSpy finished(&signIn, &DeviceSignIn::finished);
    signIn.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toString(), "Unexpected response from Vellumox.");

    initiateWith(R"({"poll_token":"p","verification_url":"http://localhost:3000/v","expires_in":30})");
    pollAnswers({ScriptedResponse::text(200, R"({"status":"approved","access_token":"A","refresh_token":"R"})")});
    signIn.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(1).at(0).toString(), "");
    const Settings s = home.keychain.load();
    EXPECT_EQ(s.vellumoxAccessToken, "A");
    EXPECT_EQ(s.vellumoxRefreshToken, "R");
    EXPECT_EQ(home.keychain.store.items["vellumoxRefreshToken"], "R");
    // The single entry also proves that the javascript address of the first attempt was never
    // opened.
    EXPECT_EQ(home.opened(), std::vector<std::string>{"http://localhost:3000/v"});
}

TEST_F(VellumoxAuthTest, DeviceSignInFailsWhenTheTokensCannotBeStored) {
    SignInHome home(base());
    // The service approves this sign-in; it is the store refusing the write that must turn it into
    // a failure, with no access token left in the settings.
    home.keychain.store.failWrites = true;
    initiateWith(R"({"poll_token":"p","verification_url":"http://localhost:3000/v","expires_in":30})");
    pollAnswers({ScriptedResponse::text(200, R"({"status":"approved","access_token":"A","refresh_token":"R"})")});
    DeviceSignIn signIn(home.services());
    QSignalSpy finished(&signIn, &DeviceSignIn::finished);
    signIn.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.at(0).at(0).toString().isEmpty());
    EXPECT_TRUE(home.keychain.load().vellumoxAccessToken.empty());
}

TEST_F(VellumoxAuthTest, DeviceSignInStopsPollingWhenGoneAndAReplacedSignInReportsNothing) {
    SignInHome home(base());
    initiateWith(kInitiate);
    auto approve = std::make_shared<std::atomic<bool>>(false);
    server.on("GET", "/api/v1/auth/device/poll", [approve](const RecordedRequest&) {
        return ScriptedResponse::text(200, *approve ? R"({"status":"approved","access_token":"A","refresh_token":"R"})"
                                                    : R"({"status":"pending"})");
    });

    auto signIn = std::make_unique<DeviceSignIn>(home.services());
    QSignalSpy finished(signIn.get(), &DeviceSignIn::finished);
    signIn->start();
    VD_WAIT_TRUE(polls() > 0, 5000);
    // The restart comes before the approval is switched on. The other way round, the first sign-in
    // could be approved and emit a signal of its own.
    signIn->start();  // the first one is cancelled and stays silent
    *approve = true;
    ASSERT_TRUE(finished.wait(5000));
    // Gives a late signal from the replaced sign-in time to arrive; without this wait the count of
    // 1 would prove little.
    QTest::qWait(100);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), "");

    // Gone while waiting for approval: the polling stops.
    *approve = false;
    signIn->start();
    // Waiting for a poll beyond this count makes sure that the sign-in is already polling when it
    // is deleted.
    const std::size_t before = polls();
    VD_WAIT_TRUE(polls() > before, 5000);
    signIn.reset();
    const std::size_t atDeletion = polls();
    QTest::qWait(200);                   // forty poll intervals
    EXPECT_LE(polls(), atDeletion + 1);  // at most the request already on its way
}
