/*
 * Drives the meetings client against a local HTTP server that gives scripted answers, then checks
 * both sides of the exchange: the requests the server recorded and the value, error or sentence
 * the caller got. A typical case changes the settings through configure, scripts a route with
 * answer or server.on, calls api() and reads back requestsTo. The cases on token renewal start
 * another server and build a client of their own, so that request counts begin at zero. The plain
 * TEST cases need no server: they hand bodies and ready-made errors straight to the functions that
 * turn them into errors, sentences and notices.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/Meetings/Service/AIBlock.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/net/NetError.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::app::LegalAcceptance;
using vd::app::Settings;
using vd::test::expectAPIError;
using vd::test::kExpiredToken;
using vd::test::kFreshToken;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using Json = nlohmann::json;

namespace {

// Adds nothing to the shared fixture; gtest takes the suite name from the class, so this groups
// the cases below under one name.
class MeetingsCoreTest : public vd::test::MeetingsTest {};

TEST_F(MeetingsCoreTest, TheBaseAddressGetsTheApiPrefixOnce) {
    // The catch-all route accepts whatever path arrives, so a wrongly built address shows up in
    // the recorded path rather than as a failed call.
    server.onRegex("GET", ".*",
                   [](const RecordedRequest&) { return ScriptedResponse::text(200, R"({"projects":[]})"); });
    // Slashes at the end don't count, and a base that already ends in /api/v1 gets no second
    // prefix: "/api/v1///" still leads to /api/v1/projects. Prefixes already in the base are not
    // collapsed, so "/api/v1/api/v1" keeps both, and "/api" is not taken for part of the prefix
    // and becomes /api/api/v1.
    const struct {
        std::string base;
        std::string path;
    } cases[] = {
        {"/api/v1/", "/api/v1/projects"},
        {"/api/v1", "/api/v1/projects"},
        {"", "/api/v1/projects"},
        {"/api/v1///", "/api/v1/projects"},
        {"/api/v1/api/v1", "/api/v1/api/v1/projects"},
        {"/api", "/api/api/v1/projects"},
        {"/prefix/api/v1", "/prefix/api/v1/projects"},
    };
    for (const auto& c : cases) {
        configure([&](Settings& s) { s.vellumoxBaseURL = server.baseUrl() + c.base; });
        EXPECT_TRUE(api().projects().empty());
        // The server keeps the requests of earlier rows too, so the last one is the one this row
        // sent.
        EXPECT_EQ(server.requests().back().path, c.path) << "base ending " << c.base;
    }
}

TEST_F(MeetingsCoreTest, RequestsCarryTheBearerAndABodyTypeOnlyWithABody) {
    answer("GET", "/api/v1/projects", 200, R"({"projects":[]})");
    answer("POST", "/api/v1/me/recording-consent", 200, "{}");
    api().projects();
    api().acknowledgeRecordingConsent();
    // With the access token empty, the client falls back on vellumoxToken, which the second
    // recorded read shows as "Bearer L1".
    configure([](Settings& s) {
        s.vellumoxAccessToken.clear();
        s.vellumoxToken = "L1";
    });
    api().projects();
    configure([](Settings& s) { s.vellumoxToken.clear(); });
    api().projects();

    const auto reads = requestsTo("/api/v1/projects");
    // ASSERT rather than EXPECT, because the lines below index into the list and would read past
    // its end if a request were missing.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].header("Authorization"), "Bearer A1");
    EXPECT_EQ(reads[0].header("Accept"), "application/json");
    EXPECT_EQ(reads[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(reads[0].body, "");
    EXPECT_EQ(reads[1].header("Authorization"), "Bearer L1");
    // Without any token the header still goes, with nothing after "Bearer".
    EXPECT_EQ(vd::unicode::trimWhitespace(reads[2].header("Authorization").value_or("?")), "Bearer");

    // The acknowledgement has nothing to say but still posts an empty JSON object, and that body
    // is what brings the Content-Type along.
    const auto ack = requestsTo("/api/v1/me/recording-consent");
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].header("Content-Type"), "application/json");
    EXPECT_EQ(ack[0].body, "{}");
}

TEST_F(MeetingsCoreTest, AddressesThatWouldExposeTheTokenAreRefusedBeforeSending) {
    answer("GET", "/api/v1/projects", 200, R"({"projects":[]})");
    // The first two are plain http to hosts that are not loopback, the third names the test
    // server's own port under another scheme, and the last is no address at all.
    for (const std::string& base : {std::string("http://example.invalid/api/v1"), std::string("http://10.0.0.7:8080"),
                                    "ftp://127.0.0.1:" + std::to_string(server.port()), std::string("not a url")}) {
        configure([&](Settings& s) { s.vellumoxBaseURL = base; });
        const auto error = expectAPIError([&] { api().projects(); });
        // Status 0 marks an error raised before there was an HTTP answer; the reason field tells
        // it apart from a reply.
        EXPECT_EQ(error.status, 0) << base;
        EXPECT_EQ(error.message, "Bad URL /api/v1/projects") << base;
        EXPECT_EQ(error.reason, APIError::Reason::badURL) << base;
    }
    configure([&](Settings& s) { s.vellumoxBaseURL = server.baseUrl() + "/api/v1"; });
    // These ids hold characters or segments that could change which path is asked for: separators,
    // a query, a fragment, dot segments, an encoded slash. They are refused, not escaped, and the
    // message shows the id as given, as in "Bad URL /api/v1/me/projects/a?b/folders".
    for (const char* id : {"a/b", "a?b", "a#b", "..", "x/../y", "a%2Fb", "a\\b"}) {
        const auto error = expectAPIError([&] { api().folders(id); });
        EXPECT_EQ(error.message, "Bad URL /api/v1/me/projects/" + std::string(id) + "/folders") << id;
    }
    // Covers both loops. In the second one the base address is good, so a request let through
    // would have reached this server and been counted.
    EXPECT_EQ(server.requestCount(), 0u);
}

// A reply that never ends stops at the service's ceiling while it arrives,
// and the error says which call in words.
TEST_F(MeetingsCoreTest, AnOverlongReplyStopsAtTheCeilingNamingTheCall) {
    // Shared with the reply, so the test can still read how much was sent once the call has
    // failed.
    auto endless = std::make_shared<vd::test::EndlessBody>();
    endless->pattern = R"({"projects":[)" + std::string(64 * 1024, ' ');
    ScriptedResponse reply;
    reply.endless = endless;
    server.on("GET", "/api/v1/projects", reply);
    try {
        api().projects();
        // Without this, a call that returned normally would skip the catch block and the test
        // would pass.
        ADD_FAILURE() << "no error";
    } catch (const vd::net::NetError& e) {
        EXPECT_EQ(e.code(), vd::net::NetErrorCode::replyTooLarge);
        EXPECT_EQ(MeetingsAPI::userMessage(e), "The reply to /api/v1/projects is larger than 16 MB");
    }
    // Staying under half of stopAfter shows that the client broke off the transfer, not that the
    // body ran into its own limit.
    EXPECT_LT(endless->sent.load(), endless->stopAfter / 2);
}

// What the user reads of a call that failed on the way, over a real
// connection: a service that holds its answer past the client's wait was
// slow, a call the user stops while it waits was stopped, and only a
// service that cannot be reached is the connection's fault.
TEST_F(MeetingsCoreTest, AFailedCallSaysWhetherTheServiceWasSlowTheCallStoppedOrTheConnectionFailed) {
    // Half a second of waiting against a 20 second hold makes the client give up long before the
    // answer comes.
    requestIdleSeconds = 0.5;
    auto held = ScriptedResponse::text(200, R"({"projects":[]})");
    held.delayBeforeHeaders = std::chrono::seconds(20);
    server.on("GET", "/api/v1/projects", held);
    // The call takes no token argument: the scope ties the token to the current thread and the
    // client picks it up from there. Catching everything lets one helper serve failures of
    // different types, since userMessage also accepts an exception_ptr.
    const auto messageOf = [&](const vd::exec::CancelToken& token) {
        vd::exec::CancelScope scope(token);
        try {
            api().projects();
        } catch (...) {
            return MeetingsAPI::userMessage(std::current_exception());
        }
        return std::string("no error");
    };

    const auto slowStart = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf(vd::exec::CancelToken()), "Vellumox was slow to answer. Try again in a moment.");
    // Ten seconds lies between the 0.5 second wait and the 20 second hold, so a loaded machine
    // still passes while a client that sat out the hold fails.
    EXPECT_LT(std::chrono::steady_clock::now() - slowStart, std::chrono::seconds(10));

    const vd::exec::CancelToken stop;
    // The thread gets a copy of the token; cancelling the copy must stop the call that runs under
    // the original.
    std::thread user([stop] {
        // Has to stay below the 0.5 second idle wait. With a longer sleep the timeout would come
        // first and the sentence would be the one for a slow service.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.cancel();
    });
    EXPECT_EQ(messageOf(stop), "The request to Vellumox was stopped.");
    user.join();
    // One request for the slow call and one for the stopped call, so neither failure led to a
    // resend.
    EXPECT_EQ(requestsTo("/api/v1/projects").size(), 2u);

    // Comes last because the earlier steps need the server. The address in the settings stays the
    // same, but nothing answers there now.
    server.stop();
    EXPECT_EQ(messageOf(vd::exec::CancelToken()), "Couldn't reach Vellumox. Check your connection.");
}

TEST_F(MeetingsCoreTest, RedirectsAreNotFollowed) {
    server.on("GET", "/api/v1/projects",
              ScriptedResponse::text(302, "", {{"Location", server.baseUrl() + "/elsewhere"}}));
    // The target has a good answer ready, so a client that followed the redirect would succeed and
    // return no error, instead of reporting the 302.
    answer("GET", "/elsewhere", 200, R"({"projects":[]})");
    EXPECT_EQ(expectAPIError([&] { api().projects(); }).status, 302);
    EXPECT_TRUE(requestsTo("/elsewhere").empty());
}

TEST_F(MeetingsCoreTest, SuccessfulRepliesOfTheWrongShapeFailNamingThePath) {
    vd::test::LogCapture log;
    answer("GET", "/api/v1/projects", 200, R"({"projects":"none"})");
    // A 204 has no body to parse, and the acknowledgement counts that as a wrong shape although
    // its caller gets no value back.
    server.on("POST", "/api/v1/me/recording-consent", ScriptedResponse::text(204, ""));
    const auto wrong = expectAPIError([&] { api().projects(); });
    EXPECT_EQ(wrong.description(), "HTTP 200: Unexpected response shape for /api/v1/projects");
    EXPECT_EQ(std::string(wrong.what()), wrong.description());
    const auto empty = expectAPIError([&] { api().acknowledgeRecordingConsent(); });
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.message, "Unexpected response shape for /api/v1/me/recording-consent");
    // A success status with a wrong shape reaches the caller as an error but writes no "meetings "
    // line, unlike the failure statuses tested further down.
    EXPECT_FALSE(log.contains("meetings "));

    // The acknowledgement accepts JSON of a quite different shape: an array passes where the empty
    // 204 body did not.
    answer("POST", "/api/v1/me/recording-consent", 200, R"([1, "any", {"x": null}])");
    EXPECT_NO_THROW(api().acknowledgeRecordingConsent());
}

// One step of the refresh scenarios: what the service answers the call.
struct Answer {
    int status;
    std::string body;
};

// A row gives the starting access token and what the service answers, followed by the request
// counts and the outcome expected from them.
struct RenewalCase {
    const char* name;
    std::string accessToken;
    int refreshStatus;  // 0: the refresh endpoint is never asked
    // Served in order; the last one repeats if the client asks more often than there are entries.
    std::vector<Answer> answers;
    std::size_t calls;
    std::size_t refreshes;
    int errorStatus;  // 0: the call succeeds
    std::optional<std::string> serverMessage;
    std::string lastBearer;
};

TEST_F(MeetingsCoreTest, A401RenewsTheTokenOnceAndResendsOnlyWhenTheTokenLookedValid) {
    // In the first row the fresh token is sent and gets a 401, the refresh returns A2, and the
    // resend with A2 gets a 200: two calls, one refresh. If the renewal fails with a 500 there is
    // no resend, and the first 401 is what the caller sees. In the last row the expired token is
    // renewed before sending, so the one renewal is already spent when the 401 arrives, and that
    // 401 is final.
    const RenewalCase cases[] = {
        {"renewed, then accepted",
         kFreshToken,
         200,
         {{401, ""}, {200, R"({"projects":[]})"}},
         2,
         1,
         0,
         {},
         "Bearer A2"},
        {"renewed, refused again",
         kFreshToken,
         200,
         {{401, R"({"error":{"message":"first"}})"}, {401, R"({"error":{"message":"second"}})"}},
         2,
         1,
         401,
         "second",
         "Bearer A2"},
        {"renewal failed for now",
         kFreshToken,
         500,
         {{401, R"({"error":{"message":"first"}})"}},
         1,
         1,
         401,
         "first",
         "Bearer " + kFreshToken},
        {"renewed before sending", kExpiredToken, 200, {{401, ""}}, 1, 1, 401, {}, "Bearer A2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and new settings for the row keep the counts at zero and stop a token
        // renewed by the previous row from carrying over.
        vd::test::HttpTestServer service;
        configure([&](Settings& s) {
            s.vellumoxBaseURL = service.baseUrl() + "/api/v1";
            s.vellumoxAccessToken = c.accessToken;
            s.vellumoxRefreshToken = "R1";
        });
        auto answers = std::make_shared<std::vector<Answer>>(c.answers);
        // Held by pointer because the handler is a const lambda and has to advance the position
        // from one request to the next.
        auto next = std::make_shared<std::size_t>(0);
        service.on("GET", "/api/v1/projects", [answers, next](const RecordedRequest&) {
            // The clamp keeps an unwanted resend from reading past the list. With one answer, a
            // second request gets entry 0 again and then shows up as a wrong call count.
            const Answer a = (*answers)[std::min(*next, answers->size() - 1)];
            ++*next;
            return ScriptedResponse::text(a.status, a.body);
        });
        service.on("POST", "/api/v1/auth/token/refresh",
                   ScriptedResponse::text(c.refreshStatus, c.refreshStatus == 200 ? R"({"access_token":"A2"})" : "{}"));

        vd::app::meetings::MeetingsAPI::Config config;
        config.refresher = makeRefresher();
        config.markers = markers;
        MeetingsAPI client(std::move(config));
        if (c.errorStatus == 0) {
            EXPECT_NO_THROW(client.projects());
        } else {
            const auto error = expectAPIError([&] { client.projects(); });
            EXPECT_EQ(error.status, c.errorStatus);
            EXPECT_EQ(error.serverMessage, c.serverMessage);
        }
        std::vector<RecordedRequest> calls, refreshes;
        // Whatever is not the projects call lands in refreshes, so a stray request to some other
        // path would also upset the refresh count.
        for (const auto& r : service.requests()) (r.path == "/api/v1/projects" ? calls : refreshes).push_back(r);
        EXPECT_EQ(calls.size(), c.calls);
        EXPECT_EQ(refreshes.size(), c.refreshes);
        if (!calls.empty()) {
            EXPECT_EQ(calls.back().header("Authorization"), c.lastBearer);
        }
    }
}

TEST_F(MeetingsCoreTest, AnExpiredSessionSendsNothingOrEndsWithTheReconnectSentence) {
    refreshAnswers("", 401);
    answer("GET", "/api/v1/projects", 401, "");

    // The token is due, and the service refuses its renewal: nothing goes out.
    configure([](Settings& s) {
        s.vellumoxAccessToken = kExpiredToken;
        s.vellumoxRefreshToken = "R1";
    });
    // The 401 here comes from the refused renewal, not from the projects route, which is scripted
    // to give a 401 too but gets no request. The empty serverMessage also shows that the sentence
    // is the client's own.
    const auto before = expectAPIError([&] { api().projects(); });
    EXPECT_EQ(before.status, 401);
    EXPECT_EQ(before.message, "Vellumox session expired — reconnect in Settings.");
    EXPECT_EQ(before.serverMessage, std::nullopt);
    EXPECT_TRUE(requestsTo("/api/v1/projects").empty());

    // The token looked valid, the call was refused, and so was the renewal.
    vd::test::HttpTestServer service;
    service.on("GET", "/api/v1/projects", ScriptedResponse::text(401, ""));
    service.on("POST", "/api/v1/auth/token/refresh", ScriptedResponse::text(401, "{}"));
    configure([&](Settings& s) {
        s.vellumoxBaseURL = service.baseUrl() + "/api/v1";
        s.vellumoxAccessToken = kFreshToken;
        s.vellumoxRefreshToken = "R2";
    });
    MeetingsAPI::Config config;
    config.refresher = makeRefresher();
    MeetingsAPI client(std::move(config));
    const auto after = expectAPIError([&] { client.projects(); });
    EXPECT_EQ(MeetingsAPI::userMessage(after), "Your Vellumox session expired. Reconnect in Settings.");
    std::size_t calls = 0;
    // The comparison adds 1 for a match and 0 otherwise. The total must be 1: with the renewal
    // refused there is no new token to resend the call with.
    for (const auto& r : service.requests()) calls += r.path == "/api/v1/projects";
    EXPECT_EQ(calls, 1u);
}

TEST_F(MeetingsCoreTest, ATermsRefusalHoldsEveryCallForAMinute) {
    // Shares the clock the terms hold is measured by, so moving it forward replaces a minute of
    // real waiting.
    auto now = termsNow;
    vd::test::LogCapture log;
    // The service's own code differs; its details name the terms.
    const std::string refusal =
        R"({"error":{"code":"FORBIDDEN","message":"Accept the terms","details":{"code":"LEGAL_ACCEPTANCE_REQUIRED"}}})";
    answer("GET", "/api/v1/projects", 403, refusal);

    const auto refused = expectAPIError([&] { api().projects(); });
    EXPECT_EQ(refused.status, 403);
    // The code inside details wins over the outer FORBIDDEN. The service's "Accept the terms" is
    // replaced by the app's own sentence, while message keeps the raw body for the log.
    EXPECT_EQ(refused.code, "LEGAL_ACCEPTANCE_REQUIRED");
    EXPECT_EQ(refused.serverMessage, LegalAcceptance::kMessage);
    EXPECT_EQ(refused.message, refusal);
    EXPECT_EQ(termsPrompts.load(), 1);
    EXPECT_TRUE(log.contains("meetings GET /api/v1/projects failed 403: " + refusal));

    *now += std::chrono::seconds(59);
    // 59 seconds after the refusal the call is still held. The error is built without asking the
    // service, so its message is the sentence instead of a reply body, and the request count stays
    // at 1.
    const auto held = expectAPIError([&] { api().projects(); });
    EXPECT_EQ(held.status, 403);
    EXPECT_EQ(held.message, LegalAcceptance::kMessage);
    EXPECT_EQ(held.serverMessage, LegalAcceptance::kMessage);
    EXPECT_EQ(held.code, "LEGAL_ACCEPTANCE_REQUIRED");
    EXPECT_EQ(requestsTo("/api/v1/projects").size(), 1u);

    *now += std::chrono::seconds(2);
    // 59 + 2 = 61 seconds have passed, so the hold is over and the next call goes out, now to a
    // route that accepts it.
    answer("GET", "/api/v1/projects", 200, R"({"projects":[]})");
    EXPECT_NO_THROW(api().projects());
    EXPECT_EQ(requestsTo("/api/v1/projects").size(), 2u);
}

TEST(MeetingsAPIErrorFrom, ReadsTheServiceErrorBody) {
    // The message is the raw body, cut at 300 bytes. The code comes from error.details.code if
    // present, else from error.code, so the third row gives "DC" and the fourth "C". The service's
    // wording comes from error.message or a top-level detail; a top-level message is not read.
    // Values of the wrong type count as absent. In the last row 299 letters and a two-byte
    // character make 301 bytes, so the cut falls inside that character.
    const struct {
        std::string body;
        std::string message;
        std::optional<std::string> code;
        std::optional<std::string> serverMessage;
        std::optional<std::string> billing;
    } cases[] = {
        {R"({"detail":"Nope"})", R"({"detail":"Nope"})", {}, "Nope", {}},
        {R"({"error":"boom","detail":"D"})", R"({"error":"boom","detail":"D"})", {}, "D", {}},
        {R"({"error":{"code":"C","message":"M","details":{"code":"DC","billing_workspace_id":"W"}}})",
         R"({"error":{"code":"C","message":"M","details":{"code":"DC","billing_workspace_id":"W"}}})", "DC", "M", "W"},
        {R"({"error":{"code":"C","details":"x"}})", R"({"error":{"code":"C","details":"x"}})", "C", {}, {}},
        {R"({"error":{"code":5,"message":7,"details":{"code":1}}})",
         R"({"error":{"code":5,"message":7,"details":{"code":1}}})",
         {},
         {},
         {}},
        {R"({"message":"top level"})", R"({"message":"top level"})", {}, {}, {}},
        {"<html><body>Bad gateway</body></html>", "<html><body>Bad gateway</body></html>", {}, {}, {}},
        {"", "", {}, {}, {}},
        {std::string(1000, 'a'), std::string(300, 'a'), {}, {}, {}},
        // A character cut at the byte limit empties the message.
        {std::string(299, 'a') + "\xC3\xA9", "", {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto error = APIError::from(500, c.body);
        EXPECT_EQ(error.status, 500);
        EXPECT_EQ(error.message, c.message) << c.body;
        EXPECT_EQ(error.code, c.code) << c.body;
        EXPECT_EQ(error.serverMessage, c.serverMessage) << c.body;
        EXPECT_EQ(error.billingWorkspaceId, c.billing) << c.body;
    }
}

TEST_F(MeetingsCoreTest, FailedRepliesAreLoggedWithTheirStatusAndMessage) {
    vd::test::LogCapture log;
    answer("GET", "/api/v1/projects", 500, "boom");
    answer("GET", "/api/v1/users/me", 503, "");
    expectAPIError([&] { api().projects(); });
    expectAPIError([&] { api().currentUser(); });
    EXPECT_TRUE(log.contains("meetings GET /api/v1/projects failed 500: boom"));
    bool emptyMessage = false;
    for (const auto& line : log.lines()) {
        // An empty body leaves the line ending right after the colon and space. Matching the end
        // of the line, not just its contents, proves that nothing follows.
        const std::string tail = "meetings GET /api/v1/users/me failed 503: ";
        // The length is checked first because the subtraction is unsigned and would wrap for a
        // line shorter than the tail.
        emptyMessage = emptyMessage ||
                       (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
    }
    EXPECT_TRUE(emptyMessage);
}

TEST_F(MeetingsCoreTest, ACallStopsWhenItsThreadIsCancelled) {
    auto slow = ScriptedResponse::text(200, R"({"projects":[]})");
    slow.delayBeforeHeaders = std::chrono::seconds(20);
    server.on("GET", "/api/v1/projects", slow);
    vd::exec::CancelToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        // Ties the token to this thread for the length of the try block, so the cancel from the
        // other thread reaches a call that was not handed a token.
        vd::exec::CancelScope scope(token);
        api().projects();
        ADD_FAILURE() << "the call was not stopped";
    } catch (const vd::net::NetError& error) {
        // Cancelling during a request surfaces as a NetError with its own code, not as a
        // CancelledError.
        EXPECT_EQ(error.code(), vd::net::NetErrorCode::cancelled);
    }
    // Needed before the thread object goes out of scope, since destroying a joinable std::thread
    // ends the process.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(MeetingsUserMessage, TheServiceWordingWinsOverTheStatusTexts) {
    // The literal "body" fills the raw message. It appears in no expected sentence, so a row fails
    // if userMessage shows the raw reply to the user.
    const auto withServer = [](int status, std::optional<std::string> server) {
        return APIError(APIError::Reason::reply, status, "body", std::nullopt, std::move(server));
    };
    // The service's wording is trimmed and then preferred, even over the text for a 500. Wording
    // of nothing but whitespace counts as missing, so the second row falls back to the 401
    // sentence. Statuses without a text of their own show their number, as in "Something went
    // wrong (499)." The shape errors carry 200 and 204, so it is their reason that picks the
    // sentence, not the status.
    const struct {
        APIError error;
        std::string sentence;
    } cases[] = {
        {withServer(401, "  Sign in again, please \n"), "Sign in again, please"},
        {withServer(401, " \n\t"), "Your Vellumox session expired. Reconnect in Settings."},
        {withServer(403, std::nullopt), "You don't have access to that in Vellumox."},
        {withServer(404, std::nullopt), "Vellumox couldn't find that."},
        {withServer(429, std::nullopt), "Vellumox is busy. Try again in a moment."},
        {withServer(400, std::nullopt), "Something went wrong (400)."},
        {withServer(499, std::nullopt), "Something went wrong (499)."},
        {withServer(0, std::nullopt), "Something went wrong (0)."},
        {withServer(500, std::nullopt), "Vellumox had a problem. Try again in a moment."},
        {withServer(503, std::nullopt), "Vellumox had a problem. Try again in a moment."},
        {withServer(500, "Quota reached"), "Quota reached"},
        {APIError::unexpectedShape(200, "/api/v1/meetings/summarize"), "Unexpected response from Vellumox."},
        {APIError::unexpectedShape(204, "/api/v1/todos"), "Unexpected response from Vellumox."},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingsAPI::userMessage(c.error), c.sentence) << c.error.status;

    // The connection is blamed only when it failed.
    const struct {
        vd::net::NetErrorCode code;
        std::string sentence;
    } transport[] = {
        {vd::net::NetErrorCode::cannotConnect, "Couldn't reach Vellumox. Check your connection."},
        {vd::net::NetErrorCode::dnsFailure, "Couldn't reach Vellumox. Check your connection."},
        {vd::net::NetErrorCode::connectionLost, "Couldn't reach Vellumox. Check your connection."},
        {vd::net::NetErrorCode::timedOut, "Vellumox was slow to answer. Try again in a moment."},
        {vd::net::NetErrorCode::cancelled, "The request to Vellumox was stopped."},
    };
    for (const auto& c : transport)
        EXPECT_EQ(MeetingsAPI::userMessage(vd::net::NetError(c.code, "")), c.sentence) << vd::net::describe(c.code);
    // A cancel can also arrive as this separate exception type, and it has to read the same as the
    // cancelled network code above.
    EXPECT_EQ(MeetingsAPI::userMessage(vd::exec::CancelledError("cancelled")), "The request to Vellumox was stopped.");
    const std::runtime_error other("The data couldn't be read.");
    // Exceptions of other types pass their own text through unchanged, and they give no AI notice.
    EXPECT_EQ(MeetingsAPI::userMessage(other), "The data couldn't be read.");
    EXPECT_EQ(AIBlock::from(other), std::nullopt);
}

TEST(MeetingsAIBlock, RefusalCodesBecomeNotices) {
    // The status defaults to 403 so that a row names one only where it matters.
    const auto refusal = [](std::string code, std::optional<std::string> server = std::nullopt,
                            std::optional<std::string> billing = std::nullopt, int status = 403) {
        return APIError(APIError::Reason::reply, status, "", std::move(code), std::move(server), std::move(billing));
    };
    using Kind = AIBlock::Kind;
    // The code alone picks the kind of notice: AI_MODEL_UNAVAILABLE gives the same one at 503 and
    // at 403. The service's wording is trimmed and replaces the default text. The billing action
    // needs a workspace id to build its path, so "w9" gives /workspaces/w9/settings/billing, while
    // the past-due row has no id and gets no action. Codes must match exactly: lower case or a
    // leading space yields no notice, and neither does a terms refusal or an error without a code.
    const struct {
        APIError error;
        std::optional<AIBlock> block;
    } cases[] = {
        {refusal("AI_OFF_IN_PROJECT", " Ask your admin \n"), AIBlock{Kind::turnedOff, "Ask your admin", {}}},
        {refusal("AI_WORKSPACE_GUEST"),
         AIBlock{Kind::turnedOff, "AI is turned off here. A workspace admin decides this.", {}}},
        {refusal("AI_KEY_REQUIRED", "Add a key"),
         AIBlock{Kind::needsSetup, "Add a key", AIBlock::Action{"Open My AI", "/profile/ai"}}},
        {refusal("AI_KEY_REQUIRED"),
         AIBlock{Kind::needsSetup, "Connect your AI to use this.", AIBlock::Action{"Open My AI", "/profile/ai"}}},
        {refusal("AI_BUDGET_EXCEEDED", std::nullopt, "w9"),
         AIBlock{Kind::needsPlan, "Your plan doesn't include AI right now.",
                 AIBlock::Action{"Open billing", "/workspaces/w9/settings/billing"}}},
        {refusal("SUBSCRIPTION_PAST_DUE"), AIBlock{Kind::needsPlan, "Your plan doesn't include AI right now.", {}}},
        {refusal("AI_MODEL_UNAVAILABLE", std::nullopt, std::nullopt, 503),
         AIBlock{Kind::unavailable, "AI is unavailable right now. Try again in a moment.", {}}},
        {refusal("AI_MODEL_UNAVAILABLE", std::nullopt, std::nullopt, 403),
         AIBlock{Kind::unavailable, "AI is unavailable right now. Try again in a moment.", {}}},
        {refusal("ai_off_in_project"), std::nullopt},
        {refusal(" AI_OFF_IN_PROJECT"), std::nullopt},
        {refusal("LEGAL_ACCEPTANCE_REQUIRED", LegalAcceptance::kMessage), std::nullopt},
        {APIError(APIError::Reason::reply, 403, "", std::nullopt, std::string("No code")), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AIBlock::from(c.error), c.block) << c.error.code.value_or("<none>");
    // The exception_ptr overload has to unwrap the error and reach the same notice as the direct
    // call.
    EXPECT_EQ(AIBlock::from(std::make_exception_ptr(cases[0].error)), cases[0].block);
}

}  // namespace

}  // namespace vd::app::meetings
