/*
 * Checks VellumoxClient's requests, token handling and error texts against a scripted server, with
 * the credential store faked. A call carries the access token as its bearer; a token close to
 * expiry is refreshed first through the refresh cookie, and a 401 on a token that looked fresh
 * leads to one refresh and one resend. Other writers can change the stored settings, so some tests
 * alter them behind the client's back and expect it to adopt the newer pair. Refused terms, an
 * ended session or a missing sign-in hold a to-do call back before it is sent. The account calls
 * at the end run on a recording stub without HTTP.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/AccountInfo.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/VellumoxClient.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using vd::test::HttpTestServer;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;

namespace {

// Encodes in the URL alphabet and without padding, as JWTs require. Three bytes give four
// characters, and a tail of one or two bytes gives two or three: "Man" becomes "TWFu", "Ma"
// becomes "TWE" and "M" becomes "TQ".
std::string base64Url(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size() because size() is unsigned: size() - 2 would wrap round for an
    // input shorter than two bytes and the loop would read past its end.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte above 127 would otherwise widen to a
        // negative number and overwrite the bits of its neighbours.
        const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += table[(n >> k) & 63];
    }
    // For a last byte "M" (77), n is 77 << 16. Shifted by 18 it gives 19, which is "T"; shifted by
    // 12 it gives 1232, whose low six bits are 16, which is "Q".
    if (i + 1 == in.size()) {
        const unsigned n = (unsigned char)in[i] << 16;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
    } else if (i + 2 == in.size()) {
        const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
    }
    return out;
}

// Uses the system clock and not the steady one, because "exp" counts seconds from the Unix epoch.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A JWT whose "exp" lies SECONDS from now.
std::string jwt(double seconds) {
    // The last part is no real signature. That is enough here, as the tests need the client to
    // read the expiry, not to verify the token.
    return "eyJhbGciOiJIUzI1NiJ9." + base64Url(nlohmann::json{{"exp", nowSeconds() + seconds}}.dump()) + ".sig";
}

// The client gets its settings twice, as a value and through the fake settings file, and the two
// may differ. signedIn() stores nothing, so a test about stored tokens has to save them itself.
class VellumoxClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("POST", "/api/v1/todos/parse",
                  ScriptedResponse::text(200, R"({"title":"Buy milk","priority":"low"})"));
    }
    VellumoxClient::Services services() { return {keychain.file, terms}; }

    // An empty access token still leaves "R1" as the refresh token; a test that wants neither
    // passes two empty strings.
    Settings signedIn(const std::string& access, const std::string& refresh = "R1") {
        Settings s;
        s.vellumoxBaseURL = server.baseUrl() + "/api/v1";
        s.vellumoxAccessToken = access;
        s.vellumoxRefreshToken = refresh;
        return s;
    }
    // An empty rotated value sends no cookie, as when the service keeps the old refresh token. The
    // delay falls before the headers, so the refresh stays in flight for that long.
    void refreshAnswers(const std::string& newAccess, const std::string& rotated = "",
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        auto r = ScriptedResponse::text(200, nlohmann::json{{"access_token", newAccess}}.dump());
        if (!rotated.empty()) r.headers.push_back({"Set-Cookie", "refresh_token=" + rotated + "; HttpOnly"});
        r.delayBeforeHeaders = delay;
        server.on("POST", "/api/v1/auth/token/refresh", r);
    }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }

    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    HttpTestServer server;
    // Counts how often the user would be asked to accept the terms; atomic because the prompt may
    // come from a thread that runs a client call.
    std::atomic<int> prompts{0};
    std::shared_ptr<LegalAcceptance> terms = std::make_shared<LegalAcceptance>(
        LegalAcceptance::Services{[this](const std::optional<std::string>&) { ++prompts; }, {}});
};

}  // namespace

TEST(VellumoxClientJwt, UnreadableExpiryCountsAsExpiring) {
    EXPECT_NEAR(*VellumoxClient::jwtExpiry("a." + base64Url(R"({"exp":1700000000.5})") + ".c"), 1700000000.5, 1e-6);
    // Empty parts between the dots are skipped: "..a.X..c" still counts as three parts, with X as
    // the payload.
    EXPECT_EQ(VellumoxClient::jwtExpiry(".." + std::string("a.") + base64Url(R"({"exp":5})") + "..c"), 5.0);
    // These tokens lack three parts, a decodable payload or a numeric "exp". Without a readable
    // expiry a token counts as expiring, so that a refresh is preferred to relying on a token of
    // unknown age.
    for (const std::string& token :
         {std::string(""), std::string("a.b"), std::string("a.!!!.c"), "a." + base64Url(R"({"sub":"x"})") + ".c",
          "a." + base64Url(R"({"exp":"5"})") + ".c", std::string("a.b.c.d")}) {
        EXPECT_FALSE(VellumoxClient::jwtExpiry(token).has_value()) << token;
        EXPECT_TRUE(VellumoxClient::tokenIsExpiringSoon(token, 120)) << token;
    }
    // The margin is 120 s, so 119 s lies inside it. The other side uses 122 so that up to two
    // seconds may pass between making the token and checking it.
    EXPECT_TRUE(VellumoxClient::tokenIsExpiringSoon(jwt(119), 120));
    EXPECT_FALSE(VellumoxClient::tokenIsExpiringSoon(jwt(122), 120));
}

TEST_F(VellumoxClientTest, ExpiringTokenIsRefreshedOnceThroughTheCookieBeforeTheCall) {
    refreshAnswers("A2", "R2");
    // Sixty seconds left is close enough to expiry to refresh before the call; the 600 seconds of
    // the next test are not.
    VellumoxClient client(signedIn(jwt(60)), services());
    EXPECT_EQ(client.parseTodo("buy milk").title, "Buy milk");

    const auto refreshes = requestsTo("/api/v1/auth/token/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].header("Cookie"), "refresh_token=R1");
    // The refresh is authorised by the cookie alone; the old access token is not sent along.
    EXPECT_FALSE(refreshes[0].header("Authorization").has_value());
    const auto calls = requestsTo("/api/v1/todos/parse");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer A2");
    EXPECT_EQ(nlohmann::json::parse(calls[0].body), nlohmann::json::parse(R"({"text":"buy milk"})"));
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");

    // The new pair is saved to the settings.
    const Settings stored = keychain.load();
    EXPECT_EQ(stored.vellumoxAccessToken, "A2");
    EXPECT_EQ(stored.vellumoxRefreshToken, "R2");
}

TEST_F(VellumoxClientTest, FreshTokenIsNotRefreshed) {
    refreshAnswers("A2");
    VellumoxClient client(signedIn(jwt(600)), services());
    client.parseTodo("x");
    EXPECT_TRUE(requestsTo("/api/v1/auth/token/refresh").empty());
}

TEST_F(VellumoxClientTest, ConcurrentCallersShareOneRefresh) {
    // The 300 ms hold the refresh open while the other threads arrive. Without them the first
    // thread could be done before the others start, and they would simply find a fresh token,
    // which proves nothing about sharing.
    refreshAnswers("A2", "", std::chrono::milliseconds(300));
    VellumoxClient client(signedIn(jwt(10)), services());
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { client.parseTodo("x"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(requestsTo("/api/v1/auth/token/refresh").size(), 1u);
    const auto calls = requestsTo("/api/v1/todos/parse");
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) EXPECT_EQ(c.header("Authorization"), "Bearer A2");
}

// The 600 s token rules out a refresh before the call, so the one seen here comes from the 401.
// The two replies differ in their text to show that the caller is told of the second one.
TEST_F(VellumoxClientTest, A401RefreshesOnceAndResendsOnce) {
    refreshAnswers("A2");
    auto count = std::make_shared<std::atomic<int>>(0);
    server.on("POST", "/api/v1/todos/parse", [count](const RecordedRequest&) {
        const int n = ++*count;
        return ScriptedResponse::text(401, n == 1 ? "first" : "second");
    });
    VellumoxClient client(signedIn(jwt(600)), services());
    try {
        client.parseTodo("x");
        ADD_FAILURE();
    } catch (const VellumoxError& e) {
        EXPECT_EQ(e.message(), "HTTP 401: second");
    }
    EXPECT_EQ(requestsTo("/api/v1/auth/token/refresh").size(), 1u);
    const auto calls = requestsTo("/api/v1/todos/parse");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer A2");
}

// A call gets one refresh at most. Here it is spent before the request, so a 401 on the newly
// issued token goes straight to the caller, with no second refresh and no resend.
TEST_F(VellumoxClientTest, A401AfterAPreflightRefreshIsNotRetried) {
    refreshAnswers("A2");
    server.on("POST", "/api/v1/todos/parse", ScriptedResponse::text(401, "no"));
    VellumoxClient client(signedIn(jwt(5)), services());
    EXPECT_THROW(client.parseTodo("x"), VellumoxError);
    EXPECT_EQ(requestsTo("/api/v1/auth/token/refresh").size(), 1u);
    EXPECT_EQ(requestsTo("/api/v1/todos/parse").size(), 1u);
}

// With neither access nor refresh token, vellumoxToken is sent as the bearer. There is nothing to
// refresh it with, so its 401 is reported at once.
TEST_F(VellumoxClientTest, LegacyTokenIsNeverRefreshed) {
    server.on("POST", "/api/v1/todos/parse", ScriptedResponse::text(401, "legacy refused"));
    Settings s = signedIn("", "");
    s.vellumoxToken = "LEGACY";
    VellumoxClient client(s, services());
    try {
        client.parseTodo("x");
        ADD_FAILURE();
    } catch (const VellumoxError& e) {
        EXPECT_EQ(e.message(), "HTTP 401: legacy refused");
    }
    EXPECT_TRUE(requestsTo("/api/v1/auth/token/refresh").empty());
    EXPECT_EQ(requestsTo("/api/v1/todos/parse").at(0).header("Authorization"), "Bearer LEGACY");
}

TEST_F(VellumoxClientTest, RejectedRefreshEndsTheSessionUntilANewSignIn) {
    server.on("POST", "/api/v1/auth/token/refresh", ScriptedResponse::text(401, "{}"));
    Settings s = signedIn("old", "R1");
    s.vellumoxToken = "LEGACY";
    // Saved first so that the clearing can be seen in the stored settings as well as in the
    // client.
    keychain.save(s);
    vd::test::LogCapture log;
    VellumoxClient client(s, services());
    EXPECT_EQ(client.refreshAccessTokenOutcome(), RefreshOutcome::sessionExpired);
    EXPECT_TRUE(log.contains("VellumoxDadez: refresh token rejected — session over until reconnect"));
    Settings stored = keychain.load();
    EXPECT_EQ(stored.vellumoxAccessToken, "");
    EXPECT_EQ(stored.vellumoxRefreshToken, "");
    // A rejection clears just the refused pair; the legacy token stays and carries the next call.
    EXPECT_EQ(stored.vellumoxToken, "LEGACY");

    client.parseTodo("x");  // goes out with the legacy token, no refresh
    EXPECT_EQ(requestsTo("/api/v1/auth/token/refresh").size(), 1u);
    EXPECT_EQ(requestsTo("/api/v1/todos/parse").back().header("Authorization"), "Bearer LEGACY");

    // A new sign-in saved by someone else is adopted by the next request.
    keychain.update([&](Settings& r) {
        r.vellumoxAccessToken = jwt(600);
        r.vellumoxRefreshToken = "NEW";
    });
    client.parseTodo("x");
    // The expected token is read back from the settings, since a second jwt(600) would be made
    // from a later time and could differ.
    EXPECT_EQ(requestsTo("/api/v1/todos/parse").back().header("Authorization"),
              "Bearer " + keychain.load().vellumoxAccessToken);
    EXPECT_EQ(client.settings().vellumoxRefreshToken, "NEW");
}

TEST_F(VellumoxClientTest, RejectionKeepsAPairAnotherClientStoredMeanwhile) {
    Settings s = signedIn("old", "R1");
    keychain.save(s);
    VellumoxClient client(s, services());
    // While the refresh with R1 is in flight, another client stores a rotated pair.
    auto reply = ScriptedResponse::text(401, "{}");
    // The handler changes the settings before it answers, so when the client sees the 401 the
    // stored pair no longer matches the R1 it sent. The refusal then concerns an outdated token:
    // clearing the settings would end the other client's session, so the stored pair is adopted
    // and the outcome counts as refreshed.
    server.on("POST", "/api/v1/auth/token/refresh", [this, reply](const RecordedRequest&) {
        keychain.update([](Settings& r) {
            r.vellumoxAccessToken = "A-other";
            r.vellumoxRefreshToken = "R-other";
        });
        return reply;
    });
    EXPECT_EQ(client.refreshAccessTokenOutcome(), RefreshOutcome::refreshed);
    const Settings stored = keychain.load();
    EXPECT_EQ(stored.vellumoxAccessToken, "A-other");
    EXPECT_EQ(stored.vellumoxRefreshToken, "R-other");
    EXPECT_EQ(client.settings().vellumoxRefreshToken, "R-other");
}

TEST_F(VellumoxClientTest, RotatedPairInTheSettingsIsUsedInsteadOfTheOldOne) {
    Settings s = signedIn("old", "R1");
    VellumoxClient client(s, services());
    Settings rotated = s;
    rotated.vellumoxAccessToken = jwt(600);
    rotated.vellumoxRefreshToken = "R2";
    // Saved after the client was built, so the client still holds R1 while the settings hold R2.
    // The refresh route is scripted all the same: a needless request would succeed and show up in
    // the list that must stay empty.
    keychain.save(rotated);
    refreshAnswers("A3");
    EXPECT_EQ(client.refreshAccessTokenOutcome(), RefreshOutcome::refreshed);
    EXPECT_TRUE(requestsTo("/api/v1/auth/token/refresh").empty());
    EXPECT_EQ(client.settings().vellumoxRefreshToken, "R2");
}

// A 503 says nothing about the refresh token, so unlike after a 401 the pair is kept and a later
// attempt can still use it.
TEST_F(VellumoxClientTest, TransientRefreshFailureChangesNothing) {
    server.on("POST", "/api/v1/auth/token/refresh", ScriptedResponse::text(503, "busy"));
    vd::test::LogCapture log;
    VellumoxClient client(signedIn("old", "R1"), services());
    EXPECT_EQ(client.refreshAccessTokenOutcome(), RefreshOutcome::transientFailure);
    EXPECT_TRUE(log.contains("VellumoxDadez: token refresh failed: Vellumox returned HTTP 503."));
    EXPECT_EQ(client.settings().vellumoxRefreshToken, "R1");
}

TEST_F(VellumoxClientTest, ErrorMessages) {
    const std::string longBody(300, 'x');
    struct Case {
        ScriptedResponse reply;
        std::string message;
    };
    // The body is cut to 200 characters as a reader counts them, not to 200 bytes: 199 letters
    // plus an "e" with its combining accent make 200, so the accent's two bytes stay and "zz"
    // goes. In the second case each \xC3 starts a UTF-8 sequence that is never completed, and
    // nothing of such a body is shown. The last case is a 200 whose JSON lacks the priority.
    const std::vector<Case> cases = {
        {ScriptedResponse::text(500, longBody), "HTTP 500: " + std::string(200, 'x')},
        {ScriptedResponse::text(500, std::string(150, 'a') + std::string(60, '\xC3')), "HTTP 500: "},
        {ScriptedResponse::text(500, std::string(199, 'a') + "e\xCC\x81" + "zz"),
         "HTTP 500: " + std::string(199, 'a') + "e\xCC\x81"},
        {ScriptedResponse::text(200, R"({"title":"T"})"), R"(Unexpected response: {"title":"T"})"},
    };
    for (const auto& c : cases) {
        server.on("POST", "/api/v1/todos/parse", c.reply);
        VellumoxClient client(signedIn(jwt(600)), services());
        try {
            client.parseTodo("x");
            ADD_FAILURE() << c.message;
        } catch (const VellumoxError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(VellumoxClientTest, FailedRecordCallsAreLoggedWithWhatWasSent) {
    server.on("POST", "/api/v1/todos/parse", ScriptedResponse::text(422, "bad"));
    server.on("GET", "/api/v1/projects", ScriptedResponse::text(500, "down"));
    vd::test::LogCapture log;
    VellumoxClient client(signedIn(jwt(600)), services());
    EXPECT_THROW(client.parseTodo("buy milk"), VellumoxError);
    EXPECT_TRUE(log.contains(R"(VellumoxDadez: POST /todos/parse failed 422 — sent: {"text":"buy milk"})"));
    EXPECT_EQ(client.dictationVocabulary(10), std::nullopt);
    EXPECT_TRUE(log.contains("VellumoxDadez: failed to list projects: HTTP 500: down"));
    // The vocabulary call logs a line of its own, so the general line for a failed request must be
    // absent, or one failure would be logged twice.
    EXPECT_FALSE(log.contains("GET /projects failed"));
}

TEST_F(VellumoxClientTest, TermsRefusalHoldsEveryFurtherCall) {
    server.on("POST", "/api/v1/todos/parse",
              ScriptedResponse::text(403, R"({"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED"}})"));
    vd::test::LogCapture log;
    VellumoxClient client(signedIn(jwt(600)), services());
    // Three calls make one request. The first refusal is remembered, so the other two throw the
    // same message without asking the service, and the accept page is not opened again.
    for (int i = 0; i < 3; ++i) {
        try {
            client.parseTodo("x");
            ADD_FAILURE();
        } catch (const VellumoxError& e) {
            EXPECT_EQ(e.message(), LegalAcceptance::kMessage);
        }
    }
    EXPECT_EQ(requestsTo("/api/v1/todos/parse").size(), 1u);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(log.contains("VellumoxDadez: Vellumox Terms acceptance required — opening the accept page"));
}

TEST_F(VellumoxClientTest, CreateTodoReportsTheCreatedOrTheDraftTitle) {
    VellumoxClient client(signedIn(jwt(600)), services());
    // The unset fields must be left out of the request body and not sent as null, which the exact
    // comparison below checks.
    TodoDraft draft{"Mine", std::nullopt, "high", "2026-07-17", std::nullopt, std::nullopt};
    server.on("POST", "/api/v1/todos", ScriptedResponse::text(201, R"({"todo":{"id":"1","title":"Theirs"}})"));
    EXPECT_EQ(client.createTodo(draft), "Theirs");
    EXPECT_EQ(nlohmann::json::parse(requestsTo("/api/v1/todos").at(0).body),
              nlohmann::json::parse(R"({"title":"Mine","priority":"high","due_date":"2026-07-17"})"));
    server.on("POST", "/api/v1/todos", ScriptedResponse::text(200, R"({"todo":{"id":"1"}})"));
    EXPECT_EQ(client.createTodo(draft), "Mine");
}

// Without a sign-in the to-do calls send nothing: a request with an empty
// bearer would reach the service as if signed in, and anything that takes
// it would file the to-do for no account. The caller is told why, in the
// words of the sign-in's own state.
TEST_F(VellumoxClientTest, ToDoCallsWithoutASignInSendNothing) {
    server.on("POST", "/api/v1/todos", ScriptedResponse::text(200, R"({"todo":{"id":"1","title":"Mine"}})"));
    server.on("GET", "/api/v1/todos", ScriptedResponse::text(200, R"({"todos":[]})"));
    const TodoDraft draft{"Mine", std::nullopt, "high", std::nullopt, std::nullopt, std::nullopt};
    const std::vector<std::pair<const char*, std::function<void(VellumoxClient&)>>> calls{
        {"parse", [](VellumoxClient& c) { c.parseTodo("call bob"); }},
        {"file", [&](VellumoxClient& c) { c.createTodo(draft); }},
        {"list", [](VellumoxClient& c) { c.openTodos(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // A new client for each call, so that no state left by one can explain why the next sends
        // nothing.
        VellumoxClient client(signedIn(""), services());
        try {
            call(client);
            ADD_FAILURE() << "a to-do call without a sign-in counted as done";
        } catch (const VellumoxError& e) {
            EXPECT_EQ(e.message(), "Not connected to Vellumox \u2014 connect in Settings");
        }
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().method << " " << server.requests().front().path;
    // A session the service ended: the next filing is not sent either.
    server.on("POST", "/api/v1/todos", ScriptedResponse::text(401, "expired"));
    // With both the filing and the refresh answered by 401, the session ends within the first
    // createTodo().
    server.on("POST", "/api/v1/auth/token/refresh", ScriptedResponse::text(401, "expired"));
    VellumoxClient client(signedIn(jwt(600)), services());
    EXPECT_THROW(client.createTodo(draft), VellumoxError);
    ASSERT_TRUE(client.sessionExpired());
    // Taken after the first failure, so the check below is that the second filing adds no request,
    // however many the first one made.
    const auto sent = requestsTo("/api/v1/todos").size();
    try {
        client.createTodo(draft);
        ADD_FAILURE() << "a filing after the session ended counted as filed";
    } catch (const VellumoxError& e) {
        EXPECT_EQ(e.message(), VellumoxAuthError::rejected().message());
    }
    EXPECT_EQ(requestsTo("/api/v1/todos").size(), sent);
}

TEST_F(VellumoxClientTest, ARedirectedToDoCallIsNoAnswer) {
    // Followed, a redirect would make each POST a GET of another page and
    // take that page's answer for the service's: a draft from nowhere, or
    // "filed" for a to-do the service never took.
    server.on("GET", "/elsewhere", ScriptedResponse::text(200, R"({"title":"Elsewhere","priority":"low"})"));
    for (const std::string path : {"/api/v1/todos/parse", "/api/v1/todos"})
        server.on("POST", path, ScriptedResponse::text(302, "moved", {{"Location", "/elsewhere"}}));
    VellumoxClient client(signedIn(jwt(600)), services());
    const TodoDraft draft{"Mine", std::nullopt, "high", std::nullopt, std::nullopt, std::nullopt};
    try {
        client.createTodo(draft);
        ADD_FAILURE() << "a redirected filing counted as filed";
    } catch (const VellumoxError& e) {
        EXPECT_EQ(e.message(), "HTTP 302: moved");
    }
    // The page at /elsewhere holds a complete draft, so if the redirect were followed, parseTodo()
    // would return that draft and not throw.
    EXPECT_THROW(client.parseTodo("call bob"), VellumoxError);
    EXPECT_TRUE(requestsTo("/elsewhere").empty());
}

TEST_F(VellumoxClientTest, AnyAcceptedFilingIsAFilingWhateverItsReplyHolds) {
    // The service took each of these: a failure here would have the user
    // file the same to-do again.
    VellumoxClient client(signedIn(jwt(600)), services());
    const TodoDraft draft{"Mine", std::nullopt, "high", std::nullopt, std::nullopt, std::nullopt};
    const std::vector<std::pair<int, std::string>> replies = {
        {201, ""}, {200, "Created"}, {201, R"({"todo":"t1"})"}, {200, R"({"todo":{"id":"t1","title":5}})"},
        {200, R"({"todo":{"id":"t1","title":" \n "}})"}, {204, ""},
    };
    std::size_t sent = 0;
    for (const auto& [status, body] : replies) {
        server.on("POST", "/api/v1/todos", ScriptedResponse::text(status, body));
        std::string title;
        EXPECT_NO_THROW(title = client.createTodo(draft)) << status << " " << body;
        EXPECT_EQ(title, "Mine") << status << " " << body;
        // The server keeps its requests through the whole loop, so the expected total grows by one
        // per reply; a resend would put it ahead.
        EXPECT_EQ(requestsTo("/api/v1/todos").size(), ++sent) << "sent once: " << body;
    }
}

TEST_F(VellumoxClientTest, VocabularyFromProjectsAndMembers) {
    nlohmann::json projects = nlohmann::json::array();
    projects.push_back({{"id", "p/1"}, {"name", "Apollo"}, {"code", "AP"}});
    // Trimmed, including the no-break space, and compared without regard to case, this name equals
    // "Apollo" and is dropped as a duplicate. The null code adds no term.
    projects.push_back({{"id", "p2"}, {"name", " apollo\u00A0"}, {"code", nullptr}});
    // The one-letter name is missing from the expected terms, yet the project still counts as one
    // to ask for members.
    projects.push_back({{"id", "p3"}, {"name", "X"}});
    for (int i = 4; i <= 12; ++i)
        projects.push_back({{"id", "p" + std::to_string(i)}, {"name", "Project " + std::to_string(i)}});
    server.on("GET", "/api/v1/projects", ScriptedResponse::text(200, nlohmann::json{{"projects", projects}}.dump()));
    server.on("GET", "/api/v1/projects/p%2F1/members",
              ScriptedResponse::text(200, R"({"members":[{"name":"Ada Lovelace"},{"name":"\tada lovelace"}]})"));
    server.on("GET", "/api/v1/projects/p2/members", ScriptedResponse::text(200, "null"));
    server.on("GET", "/api/v1/projects/p3/members",
              ScriptedResponse::text(200, R"({"members":[{"name":"Grace"},{}]})"));
    server.onRegex("GET", "/api/v1/projects/p[0-9]+/members",
                   [](const RecordedRequest&) { return ScriptedResponse::text(200, R"({"members":[]})"); });

    VellumoxClient client(signedIn(jwt(600)), services());
    // The 10 limits how many projects are asked for their members, not how many terms come back:
    // the twelve projects lead to ten member requests and, as it happens, twelve terms.
    const auto terms = client.dictationVocabulary(10);
    ASSERT_TRUE(terms.has_value());
    // Project names and codes come first and members after them. "Grace" is absent although that
    // entry is readable, because the nameless entry beside it spoils the whole reply for p3. The
    // "null" reply for p2 adds nothing either, and neither of them fails the call.
    std::vector<std::string> expected = {"Apollo", "AP"};
    for (int i = 4; i <= 12; ++i) expected.push_back("Project " + std::to_string(i));
    expected.push_back("Ada Lovelace");
    EXPECT_EQ(*terms, expected);

    std::size_t memberCalls = 0;
    for (const auto& r : server.requests()) memberCalls += r.path.find("/members") != std::string::npos;
    EXPECT_EQ(memberCalls, 10u);
}

TEST_F(VellumoxClientTest, VocabularyWithoutTokenSendsNothing) {
    VellumoxClient client(signedIn("", ""), services());
    EXPECT_EQ(client.dictationVocabulary(10), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VellumoxClientTest, CommandModeNotice) {
    VellumoxClient client(signedIn(""), services());
    // White space alone is reported as nothing heard, even though this client is not signed in;
    // the blank check therefore comes before the one for the connection.
    EXPECT_EQ(client.runCommand(" \n\t ").title, "Nothing heard");
    const auto r = client.runCommand("make a ticket");
    EXPECT_EQ(r.title, "Command mode not set up");
    EXPECT_EQ(r.body, "Connect Vellumox in Settings to create board items by voice.");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VellumoxClientTest, BearerTokenNeverGoesOverPlainHttpToARemoteHost) {
    Settings s = signedIn(jwt(600));
    // The .invalid domain does not resolve, so the exact message matters: it shows that the
    // address was refused for its scheme and not after a failed lookup.
    s.vellumoxBaseURL = "http://vellumox.invalid/api/v1";
    VellumoxClient client(s, services());
    try {
        client.parseTodo("x");
        ADD_FAILURE();
    } catch (const VellumoxError& e) {
        EXPECT_EQ(e.message(), "Insecure URL: http://vellumox.invalid/api/v1/todos/parse");
    }
    Settings bad = signedIn(jwt(600));
    bad.vellumoxBaseURL = "::";
    VellumoxClient badClient(bad, services());
    try {
        badClient.parseTodo("x");
        ADD_FAILURE();
    } catch (const VellumoxError& e) {
        EXPECT_EQ(e.message(), "Bad URL: ::/todos/parse");
    }
}

namespace {

// A meetings client that records each call and answers with REPLY.
struct RecordingAPI : ServiceRequests {
    // Writes each call as one line and adds the body only when there is one, so a POST with the
    // empty object "{}" can be told from a call without a body.
    nlohmann::json perform(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body) override {
        calls.push_back(method + " " + path + (body ? " " + body->dump() : ""));
        return reply;
    }
    std::vector<std::string> calls;
    nlohmann::json reply = nlohmann::json::object();
};

}  // namespace

TEST(VellumoxAccountCallsTest, EachCallGoesToItsRoute) {
    RecordingAPI api;
    // The same reply answers all three calls, so the consent and to-do calls must also accept a
    // reply that holds nothing about them.
    api.reply = nlohmann::json::parse(R"({"user":{"name":"Ada","email":"ada@example.org"}})");
    EXPECT_EQ(VellumoxAccountCalls::account(api).name, "Ada");
    VellumoxAccountCalls::acknowledgeRecordingConsent(api);
    VellumoxAccountCalls::createTodo(api, "Call \"Bob\"");
    EXPECT_EQ(api.calls, (std::vector<std::string>{
                             "GET /api/v1/users/me",
                             "POST /api/v1/me/recording-consent {}",
                             R"(POST /api/v1/todos {"title":"Call \"Bob\""})",
                         }));

    struct Case {
        const char* reply;
        bool acknowledged;
    };
    // A timestamp text counts as acknowledged. A null, a false and a missing key do not, and the
    // array checks that a reply which is no object reads as "no" without throwing.
    for (const Case& c :
         {Case{R"({"acknowledged_at":"2024-05-01T10:00:00Z"})", true}, Case{R"({"acknowledged_at":null})", false},
          Case{R"({"acknowledged_at":false})", false}, Case{"{}", false}, Case{"[]", false}}) {
        api.calls.clear();
        api.reply = nlohmann::json::parse(c.reply);
        EXPECT_EQ(VellumoxAccountCalls::recordingConsentAcknowledged(api), c.acknowledged) << c.reply;
        EXPECT_EQ(api.calls, std::vector<std::string>{"GET /api/v1/me/recording-consent"});
    }
}
