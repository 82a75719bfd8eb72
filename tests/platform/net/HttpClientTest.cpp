/*
 * Exercises the HTTP client end to end over loopback sockets, checking both what the caller gets
 * back and what the server received. Fixture tests script replies by path on an HttpTestServer,
 * build requests with get(), run them through send() or stream(), and then read the server's
 * record of requests. Failures are caught by expectNetError() and compared by code, while
 * collect() turns a stream back into one string. Where a reply must break its own Content-Length,
 * RawKeepAliveServer writes raw bytes on a kept-open connection instead. Several tests depend on
 * time, so their pauses and limits are chosen together and must be changed together.
 */
#include "platform/net/HttpClient.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using namespace std::chrono_literals;
using vd::net::Disposition;
using vd::net::HttpClient;
using vd::net::HttpRequest;
using vd::net::HttpResponse;
using vd::net::NetError;
using vd::net::NetErrorCode;
using vd::net::StreamCallbacks;
using vd::test::BodyPiece;
using vd::test::HttpTestServer;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using Clock = std::chrono::steady_clock;

// Runs F and returns the NetError it throws (fails the test otherwise).
template <typename F>
NetError expectNetError(F&& f) {
    try {
        // An exception of another type is not caught here and goes on to the test framework, so a
        // wrong exception type still fails the test.
        f();
    } catch (const NetError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without returning, which a function with a return value
    // needs: the fatal ASSERT and FAIL macros work only in functions returning void.
    ADD_FAILURE() << "no NetError thrown";
    // The test has already failed at this point; this value just lets the caller's own checks run
    // on. Its code cannot turn the result into a pass, even for a caller that expects transport.
    return NetError(NetErrorCode::transport, "none");
}

// A TCP socket bound to a free port of 127.0.0.1, which ADDRESS then names;
// -1 when none could be had.
int boundLoopbackSocket(sockaddr_in& address) {
    // The socket is bound but not listening. One caller closes it to get a port without a
    // listener, others call listen() on it themselves. On success the caller owns the descriptor
    // and has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Clearing the address leaves the port at 0, which asks the kernel to pick a free one.
    // getsockname then writes the chosen port back in network byte order, which is why callers
    // pass it through ntohs.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Builds the request most tests start from and then adjust, including its method. The idle limit
// of 5 seconds makes a transfer that hangs end in an error rather than block the test run.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.idleTimeoutSeconds = 5;
    return request;
}

// Gathers the pieces handed to onData into one string, in the order they arrive. When stream()
// throws, the bytes gathered so far are lost and head is left as it was, so a test that needs a
// partial body has to supply its own callback.
std::string collect(const HttpClient& client, const HttpRequest& request, HttpResponse* head = nullptr) {
    std::string data;
    StreamCallbacks callbacks;
    callbacks.onData = [&](const std::uint8_t* bytes, std::size_t size) {
        data.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    };
    const HttpResponse response = client.stream(request, callbacks);
    if (head != nullptr) *head = response;
    return data;
}

class HttpClientTest : public ::testing::Test {
protected:
    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    // The test framework builds a new fixture for each test, so the server starts with no routes
    // and an empty request record. The exact request counts below rely on that.
    HttpTestServer server;
    // Declared after the server so its pooled connections close first.
    HttpClient client;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReturnsTheWholeResponse) {
    server.on("GET", "/items",
              ScriptedResponse::text(200, "hello", {{"X-Multi", "a"}, {"X-Multi", "b"}, {"ETag", "\"v1\""}}));

    // The query holds an escaped space. It has to reach the server and come back in finalUrl as
    // %20, neither decoded nor escaped a second time.
    HttpRequest request = get(url("/items?q=a%20b"));
    request.headers = {{"Authorization", "Bearer token"}, {"Accept", "application/json"}};
    const HttpResponse response = client.send(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.expectedContentLength, 5);
    EXPECT_EQ(response.finalUrl, url("/items?q=a%20b"));
    // Names are matched without regard to case. A repeated header can be read in two ways:
    // header() joins the values with a comma and a space, while headerValues() keeps them apart in
    // order of arrival.
    EXPECT_EQ(response.header("x-multi"), "a, b");
    EXPECT_EQ(response.headerValues("X-MULTI"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(response.header("etag"), "\"v1\"");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);

    const auto received = server.requests();
    // A fatal check, because the lines below index the first element, which would be undefined
    // behaviour on an empty vector.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/items");
    EXPECT_EQ(received[0].query, "q=a%20b");
    EXPECT_EQ(received[0].header("authorization"), "Bearer token");
    EXPECT_EQ(received[0].header("Accept"), "application/json");
    // Without an Accept-Encoding header the client asks for no compression, so lengths and byte
    // offsets refer to the content itself.
    EXPECT_EQ(received[0].header("Accept-Encoding"), std::nullopt);
}

TEST_F(HttpClientTest, PostSendsTheBodyAndHttpErrorsAreResponses) {
    server.on("POST", "/todos",
              ScriptedResponse::text(422, "{\"error\":\"bad\"}", {{"Content-Type", "application/json"}}));
    server.on("POST", "/initiate", ScriptedResponse::text(200, "{}"));

    HttpRequest post = get(url("/todos"));
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}};
    // The JSON text is 12 bytes and the padding brings the body to 2012. Some HTTP clients
    // announce larger bodies with an Expect header and wait for the server's consent; the check on
    // Expect below requires that this one does not.
    post.body = std::string("{\"text\":\"x\"}") + std::string(2000, ' ');
    const HttpResponse rejected = client.send(post);
    EXPECT_EQ(rejected.status, 422);
    EXPECT_EQ(rejected.body, "{\"error\":\"bad\"}");
    // An error status such as 422 is a normal return value, with its body readable; isSuccess()
    // tells it apart. NetError is thus not what a caller catches for a refusal by the server.
    EXPECT_FALSE(rejected.isSuccess());

    HttpRequest empty = get(url("/initiate"));
    empty.method = "POST";
    EXPECT_EQ(client.send(empty).status, 200);

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].body, post.body);
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("Expect"), std::nullopt);
    EXPECT_EQ(received[1].body, "");
    // A POST without a body still states a length of 0, so the server can tell that nothing
    // follows the head.
    EXPECT_EQ(received[1].header("Content-Length"), "0");
    EXPECT_EQ(received[1].header("Content-Type"), std::nullopt);
}

// A kept reply stops at its call's limit: one that announces more is
// not read, one that grows past it is cut off while it arrives, and the
// error names the call. The endless bodies show the client stopped early:
// the server could hand over only what the sockets hold.
TEST_F(HttpClientTest, AKeptReplyStopsAtItsLimit) {
    constexpr std::size_t limit = 64 * 1024;
    struct Case {
        const char* name;
        std::optional<std::size_t> announced;  // none: chunked
        bool endless;
        std::size_t bodyBytes;  // for a body that ends
        bool refused;
    };
    // The limit itself is allowed: 65536 bytes pass and 65537 are refused. The third case
    // announces 1 GiB and can be refused from the head alone, while the chunked cases announce
    // nothing and have to be counted as they arrive.
    const Case cases[] = {
        {"exactly the limit", std::nullopt, false, limit, false},
        {"one byte more, chunked", std::nullopt, false, limit + 1, true},
        {"announced above the limit", std::size_t(1) << 30, true, 0, true},
        {"endless, chunked", std::nullopt, true, 0, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, so a reply scripted for an earlier case cannot answer a
        // later one, and the path in the error message identifies the case.
        const std::string path = "/api/v1/projects/" + std::to_string(index++);
        ScriptedResponse reply;
        std::shared_ptr<vd::test::EndlessBody> endless;
        if (c.endless) {
            // The test keeps a shared pointer to the endless body so that it can read, after the
            // refusal, how much the server managed to send.
            endless = std::make_shared<vd::test::EndlessBody>();
            reply.endless = endless;
        } else {
            reply.pieces = {BodyPiece{std::string(c.bodyBytes, 'p')}};
        }
        reply.announcedLength = c.announced;
        reply.chunked = !c.announced;
        server.on("GET", path, reply);

        // The query is added to the request but left out of the expected message below, which
        // names the path alone.
        HttpRequest request = get(url(path + "?page=1"));
        request.replyLimitBytes = limit;
        if (!c.refused) {
            EXPECT_EQ(client.send(request).body.size(), c.bodyBytes);
            continue;
        }
        const NetError error = expectNetError([&] { client.send(request); });
        EXPECT_EQ(error.code(), NetErrorCode::replyTooLarge);
        // The limit is shown in units of 1024 bytes: 64 * 1024 becomes 64 KB.
        EXPECT_STREQ(error.what(), ("The reply to " + path + " is larger than 64 KB").c_str());
        if (endless) {
            // Had the client drained the reply before refusing it, sent would have come near
            // stopAfter. A quarter leaves generous room for what socket buffers take in.
            EXPECT_LT(endless->sent.load(), endless->stopAfter / 4);
        }
    }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAskedTo) {
    server.on("GET", "/old", ScriptedResponse::text(302, "", {{"Location", "/new?x=1"}}));
    server.on("POST", "/form", ScriptedResponse::text(303, "", {{"Location", "/new"}}));
    server.on("GET", "/new", ScriptedResponse::text(200, "landed"));
    // The target redirects to itself, so nothing but the client's own redirect limit can end this
    // request.
    server.on("GET", "/loop", ScriptedResponse::text(302, "", {{"Location", "/loop"}}));

    const HttpResponse followed = client.send(get(url("/old")));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "landed");
    EXPECT_EQ(followed.finalUrl, url("/new?x=1"));

    HttpRequest noFollow = get(url("/old"));
    // With following turned off, the 302 is returned as the response, and its Location is given as
    // the server wrote it, still relative.
    noFollow.followRedirects = false;
    const HttpResponse redirect = client.send(noFollow);
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("Location"), "/new?x=1");

    HttpRequest form = get(url("/form"));
    form.method = "POST";
    form.body = "a=1";
    EXPECT_EQ(client.send(form).body, "landed");
    // A 303 asks for the target to be fetched with GET, so the second request must not repeat the
    // POST.
    EXPECT_EQ(server.requests().back().method, "GET");

    const NetError loop = expectNetError([&] { client.send(get(url("/loop"))); });
    EXPECT_EQ(loop.code(), NetErrorCode::tooManyRedirects);
    // The first 3 are /old, /new and the /old that is not followed. The next 2 are /form and /new.
    // The loop accounts for 11: the original request and ten redirects before the client gives up.
    EXPECT_EQ(server.requests().size(), 3u + 2u + 11u);
}

TEST_F(HttpClientTest, RedirectToAnotherOriginDropsCredentials) {
    // Both servers are on the loopback address but listen on different ports, and a different port
    // is enough to make a different origin.
    HttpTestServer other;
    other.on("GET", "/landing", ScriptedResponse::text(200, "elsewhere"));
    server.on("GET", "/start", ScriptedResponse::text(307, "", {{"Location", other.baseUrl() + "/landing"}}));

    HttpRequest request = get(url("/start"));
    request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "refresh_token=r"}, {"X-Trace", "1"}};
    EXPECT_EQ(client.send(request).body, "elsewhere");

    const auto landed = other.requests();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(landed[0].header("Cookie"), std::nullopt);
    // An ordinary header survives the change of origin, which shows that the client drops the
    // credentials selectively and not the whole header list.
    EXPECT_EQ(landed[0].header("X-Trace"), "1");
}

TEST_F(HttpClientTest, StreamReportsTheFinalHeadBeforeAnyBody) {
    ScriptedResponse body;
    body.headers = {{"Content-Type", "application/octet-stream"}};
    // Two pieces of 3 bytes give the expected length of 6 in the head event. The pause between
    // them makes it likely that they reach the client separately.
    body.pieces = {{"abc", 0ms}, {"def", 30ms}};
    server.on("GET", "/moved", ScriptedResponse::text(301, "ignored redirect body", {{"Location", "/file"}}));
    server.on("GET", "/file", body);

    std::vector<std::string> events;
    StreamCallbacks callbacks;
    // Head and data go into one list, so the list also proves their order. A callback made for the
    // 301, or a piece of its body, would show up as an extra event.
    callbacks.onResponse = [&](const HttpResponse& head) {
        events.push_back("head " + std::to_string(head.status) + " " + std::to_string(head.expectedContentLength) +
                         " " + head.finalUrl + " " + head.header("Content-Type").value_or("-"));
        return Disposition::allow;
    };
    callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
        events.push_back(std::string(reinterpret_cast<const char*>(data), size));
        return true;
    };
    const HttpResponse response = client.stream(get(url("/moved")), callbacks);

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    // How the body is split into onData calls is not fixed, so the test asks for at least one head
    // and one piece and joins the rest before comparing.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "head 200 6 " + url("/file") + " application/octet-stream");
    std::string data;
    for (std::size_t i = 1; i < events.size(); ++i) data += events[i];
    EXPECT_EQ(data, "abcdef");

    // Without a Content-Length the expected length is unknown.
    body.chunked = true;
    server.on("GET", "/chunked", body);
    HttpResponse head;
    EXPECT_EQ(collect(client, get(url("/chunked")), &head), "abcdef");
    EXPECT_EQ(head.expectedContentLength, -1);
}

TEST_F(HttpClientTest, CallbacksCanRefuseTheBody) {
    ScriptedResponse body;
    body.pieces = {{"first", 0ms}, {"second", 20ms}, {"third", 20ms}};
    server.on("GET", "/file", body);

    int dataCalls = 0;
    StreamCallbacks refuse;
    refuse.onResponse = [](const HttpResponse&) { return Disposition::cancel; };
    // The comma expression counts the call and then returns true. Cancelling from onResponse must
    // keep the count at 0, since the body is refused before its first piece is delivered.
    refuse.onData = [&](const std::uint8_t*, std::size_t) { return ++dataCalls, true; };
    EXPECT_EQ(expectNetError([&] { client.stream(get(url("/file")), refuse); }).code(), NetErrorCode::aborted);
    EXPECT_EQ(dataCalls, 0);

    StreamCallbacks stopEarly;
    // Returning false ends the transfer at the first piece. The counter is shared with the refusal
    // above, which left it at 0, so exactly one call is expected in total.
    stopEarly.onData = [&](const std::uint8_t*, std::size_t) { return ++dataCalls, false; };
    const NetError stopped = expectNetError([&] { client.stream(get(url("/file")), stopEarly); });
    EXPECT_EQ(stopped.code(), NetErrorCode::aborted);
    EXPECT_FALSE(stopped.isTransient());
    EXPECT_EQ(dataCalls, 1);

    StreamCallbacks throwing;
    throwing.onData = [](const std::uint8_t*, std::size_t) -> bool { throw std::runtime_error("disk full"); };
    // An exception thrown inside a callback must reach the caller of stream() with its own type,
    // not wrapped in a NetError, so that a failure to store data is not mistaken for a network
    // error.
    EXPECT_THROW(client.stream(get(url("/file")), throwing), std::runtime_error);
}

// A file server that honours "Range: bytes=N-" and "If-Range" like a hub
// does, and cuts the first transfer short.
TEST_F(HttpClientTest, ResumesWithRangeAndIfRange) {
    std::string content;
    // The alphabet repeats every 26 bytes, so a resumed part that starts a few bytes off no longer
    // matches when the halves are joined.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    std::atomic<int> calls{0};
    server.on("GET", "/model.bin", [&](const RecordedRequest& request) {
        ScriptedResponse response;
        response.headers = {{"ETag", "\"v1\""}, {"Accept-Ranges", "bytes"}};
        const auto range = request.header("Range");
        const auto ifRange = request.header("If-Range");
        // The range is honoured when If-Range is absent or names the current ETag. Otherwise the
        // whole content is sent with the default status, which tells the client that its partial
        // copy is out of date.
        if (range && range->rfind("bytes=", 0) == 0 && (!ifRange || *ifRange == "\"v1\"")) {
            // Skips the 6 characters of the prefix; stoul then stops at the dash, so bytes=400-
            // gives 400.
            const std::size_t from = std::stoul(range->substr(6));
            response.status = 206;
            response.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-999/1000"});
            response.body = content.substr(from);
        } else {
            response.body = content;
        }
        // Just the first call is cut, after 400 bytes of the body. The count goes up on each call,
        // so the resumed requests are served in full.
        if (calls++ == 0) response.closeAfterBytes = 400;
        return response;
    });

    std::string first;
    StreamCallbacks callbacks;
    callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
        first.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    const NetError cut = expectNetError([&] { client.stream(get(url("/model.bin")), callbacks); });
    EXPECT_EQ(cut.code(), NetErrorCode::connectionLost);
    EXPECT_TRUE(cut.isTransient());
    // The resume below asks for offset 400, so the test stops here unless exactly the first 400
    // bytes were delivered before the connection broke.
    ASSERT_EQ(first, content.substr(0, 400));

    HttpRequest resume = get(url("/model.bin"));
    resume.setHeader("Range", "bytes=400-");
    resume.setHeader("If-Range", "\"v1\"");
    HttpResponse head;
    const std::string rest = collect(client, resume, &head);
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Range"), "bytes 400-999/1000");
    // For a partial reply the expected length covers the part being sent, 1000 - 400 = 600, not
    // the whole file.
    EXPECT_EQ(head.expectedContentLength, 600);
    EXPECT_EQ(first + rest, content);

    resume.setHeader("If-Range", "\"v0\"");
    const std::string whole = collect(client, resume, &head);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.expectedContentLength, 1000);
    EXPECT_EQ(whole, content);
    // The Range header was still sent with the outdated tag. The full reply was therefore the
    // server's decision, and a caller has to look at the status before appending to what it holds.
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=400-");
}

TEST_F(HttpClientTest, IdleTimeoutEndsOnlyASilentTransfer) {
    ScriptedResponse steady;
    // Eight pauses of 100 ms make about 0.8 seconds in total. That is longer than both the idle
    // limit of 0.35 and the total limit of 0.3 used below, while each single pause stays well
    // under the idle limit.
    for (int i = 0; i < 8; ++i) steady.pieces.push_back({"x", 100ms});
    ScriptedResponse stalledBody;
    // The empty piece carries no bytes and serves as a silence of 3 seconds in the middle of the
    // body.
    stalledBody.pieces = {{"abc", 0ms}, {"", 3000ms}, {"rest", 0ms}};
    ScriptedResponse stalledHead = ScriptedResponse::text(200, "late");
    stalledHead.delayBeforeHeaders = 3000ms;
    server.on("GET", "/steady", steady);
    server.on("GET", "/stalled-body", stalledBody);
    server.on("GET", "/stalled-head", stalledHead);

    // Slower in total than the idle limit, but never silent for that long.
    HttpRequest request = get(url("/steady"));
    request.idleTimeoutSeconds = 0.35;
    EXPECT_EQ(collect(client, request), "xxxxxxxx");

    for (const char* path : {"/stalled-body", "/stalled-head"}) {
        request.url = url(path);
        const auto start = Clock::now();
        const NetError error = expectNetError([&] { collect(client, request); });
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(error.code(), NetErrorCode::timedOut) << path;
        EXPECT_TRUE(error.isTransient());
        // The lower bound sits a little under the 350 ms limit to allow for timer inaccuracy. The
        // upper bound is half the server's 3 second pause, so passing it shows that the client's
        // limit ended the wait, not the server.
        EXPECT_GE(elapsed, 300ms) << path;
        EXPECT_LT(elapsed, 1500ms) << path;
    }

    // A total limit ends even a transfer that keeps making progress.
    request.url = url("/steady");
    // The idle limit is raised out of the way so that the total limit alone can end this transfer.
    request.idleTimeoutSeconds = 5;
    request.totalTimeoutSeconds = 0.3;
    EXPECT_EQ(expectNetError([&] { collect(client, request); }).code(), NetErrorCode::timedOut);
}

// A server whose listening queue is full never completes a new connection:
// a time limit reached then means it could not be reached at all, which
// callers tell apart from a server that stopped answering.
TEST_F(HttpClientTest, ATimeLimitReachedBeforeAnyConnectionIsACannotConnect) {
    sockaddr_in address{};
    const int listener = boundLoopbackSocket(address);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Connections nobody accepts fill the queue; later handshakes go unanswered.
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a blocking connect to a full queue would stall the test itself.
        // The result is ignored since a connect still in progress is the expected outcome.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The descriptors stay open until both requests are done; closing them earlier could let
        // the queue drain.
        queued.push_back(fd);
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    HttpRequest request = get(unreachable);
    request.totalTimeoutSeconds = 0.5;
    EXPECT_EQ(expectNetError([&] { client.send(request); }).code(), NetErrorCode::cannotConnect);
    // Clears the total limit so that the second attempt tests the idle limit by itself; both have
    // to give the same code when no connection was made.
    request.totalTimeoutSeconds.reset();
    request.idleTimeoutSeconds = 0.5;
    EXPECT_EQ(expectNetError([&] { client.send(request); }).code(), NetErrorCode::cannotConnect);
    for (const int fd : queued) ::close(fd);
    ::close(listener);
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsABlockedTransferPromptly) {
    ScriptedResponse slow;
    slow.pieces = {{"a", 0ms}, {"", 5000ms}, {"b", 0ms}};
    server.on("GET", "/slow", slow);

    vd::net::CancelToken token;
    std::promise<void> firstByte;
    StreamCallbacks callbacks;
    callbacks.onData = [&](const std::uint8_t*, std::size_t) {
        // A promise can be fulfilled once, and a second call would throw. The 5 second pause
        // before the next piece leaves time to cancel before onData runs again.
        firstByte.set_value();
        return true;
    };
    // The future is declared after the token, the promise and the callbacks, so it is destroyed
    // first. Its destructor waits for the thread, which keeps those references valid even when a
    // fatal check leaves the test early.
    auto transfer = std::async(std::launch::async, [&] {
        try {
            client.stream(get(url("/slow")), callbacks, token);
        } catch (const NetError& error) {
            return std::make_pair(error.code(), Clock::now());
        }
        // Reached when the stream ends without an error. Any code other than cancelled will do,
        // since the check below then fails.
        return std::make_pair(NetErrorCode::transport, Clock::now());
    });
    ASSERT_EQ(firstByte.get_future().wait_for(3s), std::future_status::ready);
    // Gives the transfer time to go back to waiting for data, so that the cancel has to wake a
    // blocked thread and not merely be noticed between two reads.
    std::this_thread::sleep_for(50ms);
    const auto cancelledAt = Clock::now();
    token.cancel();
    ASSERT_EQ(transfer.wait_for(2s), std::future_status::ready);
    const auto [code, endedAt] = transfer.get();
    EXPECT_EQ(code, NetErrorCode::cancelled);
    // The time is taken inside the transfer's thread when the error is caught, so delays in waking
    // the test's own thread do not count against the limit.
    EXPECT_LT(endedAt - cancelledAt, 200ms);
    EXPECT_FALSE(vd::net::isTransient(code));

    // A token cancelled beforehand sends nothing.
    const std::size_t before = server.requestCount();
    EXPECT_EQ(expectNetError([&] { client.send(get(url("/slow")), token); }).code(), NetErrorCode::cancelled);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(HttpClientTest, TransportFailuresCarryTheirCodes) {
    // A port that was free a moment ago and has no listener now.
    sockaddr_in address{};
    const int probe = boundLoopbackSocket(address);
    ASSERT_GE(probe, 0);
    ::close(probe);

    const NetError error =
        expectNetError([&] { client.send(get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/")); });
    EXPECT_EQ(error.code(), NetErrorCode::cannotConnect);
    EXPECT_TRUE(error.isTransient());
    EXPECT_FALSE(error.detail().empty());

    // TLS spoken to a plain HTTP server fails the handshake.
    const NetError tls =
        expectNetError([&] { client.send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/")); });
    EXPECT_EQ(tls.code(), NetErrorCode::tls);
    EXPECT_FALSE(tls.isTransient());
}

TEST_F(HttpClientTest, RefusesUnsafeInputBeforeSending) {
    HttpRequest injected = get(url("/x"));
    // Written out unchecked, this value would end its line and add a second header. Malformed
    // headers give invalid_argument and not NetError, which keeps a caller's mistake apart from a
    // failed transfer.
    injected.headers = {{"X-Note", "a\r\nX-Admin: yes"}};
    EXPECT_THROW(client.send(injected), std::invalid_argument);
    injected.headers = {{"Bad Name", "v"}};
    EXPECT_THROW(client.send(injected), std::invalid_argument);
    EXPECT_EQ(server.requestCount(), 0u);

    // Schemes other than HTTP and text that is no URL are both reported as invalidUrl, so a string
    // from elsewhere cannot make the client read a local file.
    for (const char* target : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url"})
        EXPECT_EQ(expectNetError([&] { client.send(get(target)); }).code(), NetErrorCode::invalidUrl) << target;
}

TEST_F(HttpClientTest, StreamsABodyFromAFile) {
    server.on("PUT", "/upload", ScriptedResponse::text(204, ""));
    server.on("POST", "/upload", ScriptedResponse::text(200, "{}"));
    vd::test::TempDir dir;
    // Larger than any single read, so the body goes out in many pieces.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The first term repeats every 256 bytes and the second adds one per block of 4096, so byte 0
    // is 0 and byte 4096 is 1. Swapped or repeated neighbouring blocks therefore change the
    // content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the client opens it.
    std::ofstream(dir / "audio.wav", std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));

    for (const char* method : {"PUT", "POST"}) {
        HttpRequest put = get(url("/upload"));
        put.method = method;
        put.headers = {{"Content-Type", "audio/wav"}};
        put.bodyFile = dir / "audio.wav";
        EXPECT_TRUE(client.send(put).isSuccess()) << method;
    }
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].method, i == 0 ? "PUT" : "POST");
        EXPECT_EQ(received[i].header("Content-Length"), std::to_string(content.size()));
        EXPECT_EQ(received[i].header("Content-Type"), "audio/wav");
        EXPECT_EQ(received[i].header("Expect"), std::nullopt);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of 3 MB on a
        // mismatch.
        EXPECT_TRUE(received[i].body == content) << "the body differs from the file";
    }
}

TEST_F(HttpClientTest, AnUnreadableBodyFileSendsNothing) {
    server.on("PUT", "/upload", ScriptedResponse::text(204, ""));
    vd::test::TempDir dir;
    HttpRequest put = get(url("/upload"));
    put.method = "PUT";
    // Covers a path that does not exist and one that exists but is a directory. Both must be
    // noticed before a request goes out, as the count at the end confirms.
    for (const auto& file : {dir / "missing.wav", dir.path()}) {
        put.bodyFile = file;
        EXPECT_EQ(expectNetError([&] { client.send(put); }).code(), NetErrorCode::fileUnreadable) << file;
    }
    // Setting both kinds of body is a caller's mistake. The file is missing as well, so getting
    // invalid_argument shows that the conflict is reported ahead of the unreadable file.
    put.body = "x";
    put.bodyFile = dir / "missing.wav";
    EXPECT_THROW(client.send(put), std::invalid_argument);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, UsesOnlyTheConfiguredProxy) {
    // The fixture's server plays the proxy here. It echoes the request target, which a proxy
    // receives as a complete URL and an origin server as a bare path.
    server.onRegex("GET", ".*",
                   [](const RecordedRequest& request) { return ScriptedResponse::text(200, "via " + request.target); });
    HttpTestServer direct;
    direct.on("GET", "/plain", ScriptedResponse::text(200, "direct"));

    vd::net::HttpClientConfig config;
    config.proxy.http = vd::net::ProxyEndpoint{"127.0.0.1", server.port()};
    const HttpClient proxied(config);
    // The name never resolves: only a proxy can carry this request.
    EXPECT_EQ(proxied.send(get("http://model-hub.invalid/file?x=1")).body, "via http://model-hub.invalid/file?x=1");

    // Proxy variables of the environment are not read, and a request can
    // override the client's proxy.
    vd::test::ScopedEnv httpProxy("http_proxy", server.baseUrl().c_str());
    // Both variables point at the fixture's server, so a client that obeyed them would get a reply
    // starting with via and raise the request count checked at the end.
    vd::test::ScopedEnv allProxy("ALL_PROXY", server.baseUrl().c_str());
    EXPECT_EQ(client.send(get(direct.baseUrl() + "/plain")).body, "direct");
    HttpRequest overridden = get(direct.baseUrl() + "/plain");
    // Default settings name no proxy, and being set on the request they replace the client's
    // configuration for this one call.
    overridden.proxy = vd::net::ProxySettings{};
    EXPECT_EQ(proxied.send(overridden).body, "direct");
    EXPECT_EQ(server.requestCount(), 1u);
}

// A keep-alive HTTP/1.1 server on 127.0.0.1 that writes whatever bytes a
// test scripts for a path, as they are, in pieces with pauses between, and
// then reads the next request on the same connection: a server that sends
// more than it announced, as the client meets one.
class RawKeepAliveServer {
public:
    // The delay is waited out before the bytes are sent, not after.
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds delay{0};
    };
    using Script = std::function<std::vector<Piece>(const std::string& path)>;

    explicit RawKeepAliveServer(Script script) : script_(std::move(script)) {
        listener_ = boundLoopbackSocket(address_);
        if (listener_ < 0 || ::listen(listener_, 16) != 0) throw std::runtime_error("cannot listen on loopback");
        // Started last, when the socket is already listening, so a client may connect as soon as
        // the constructor returns.
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    ~RawKeepAliveServer() {
        // Shutdown runs in a fixed order. Shutting the listener down wakes the blocked accept, and
        // joining the acceptor means no more connections or workers can be added. Shutting the
        // connections down then wakes workers blocked in recv. Descriptors are closed after the
        // joins, so no thread is left using a number the system may hand out again.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        // Joined without holding the mutex, because a worker may still need it to record a request
        // or count a reply.
        for (auto& worker : workers_) worker.join();
        for (const int fd : connections_) ::close(fd);
        ::close(listener_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + path;
    }
    // The paths asked for, each with the number of the connection it came on.
    std::vector<std::pair<int, std::string>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until every piece of the replies asked for so far has been
    // sent: on loopback it then lies in the client's socket.
    void waitUntilAllSent() const {
        std::unique_lock lock(mutex_);
        // Requests are recorded before their reply is sent, so the two counts are equal once
        // nothing is outstanding. The 10 second limit keeps a failed send, which is never counted,
        // from blocking the test for good.
        sentChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_ >= requests_.size(); });
    }

private:
    void acceptAll() {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            // Also the normal way out: the destructor's shutdown makes accept fail.
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            // The number is the connection's index in connections_, so requests carrying the same
            // number came over the same connection.
            const int number = static_cast<int>(connections_.size());
            connections_.push_back(fd);
            workers_.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }
    void serve(int fd, int number) {
        std::string buffer;
        char chunk[4096];
        // Handles one request per round and keeps the connection open in between. Bytes received
        // beyond the current request stay in the buffer for the next round.
        while (!stopping_) {
            const auto end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            // A request's body is read and passed over.
            std::size_t bodyLength = 0;
            // The searched text is 18 characters long with its line break, and stoul stops at the
            // end of the line. The match is case-sensitive, so it relies on the client's spelling
            // of the name.
            if (const auto field = head.find("\r\nContent-Length: "); field != std::string::npos)
                bodyLength = std::stoul(head.substr(field + 18));
            while (buffer.size() < bodyLength) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            buffer.erase(0, bodyLength);
            const auto first = head.find(' ');
            const auto second = head.find(' ', first + 1);
            // Takes what lies between the first two spaces. In GET /config.json HTTP/1.1 these are
            // at 3 and 16, so 12 characters are taken from position 4.
            const std::string path = head.substr(first + 1, second - first - 1);
            {
                std::lock_guard lock(mutex_);
                requests_.emplace_back(number, path);
            }
            // The script runs on the connection's own thread with the mutex released, so its
            // pauses hold up neither other connections nor requests().
            for (const Piece& piece : script_(path)) {
                if (piece.delay.count() > 0) std::this_thread::sleep_for(piece.delay);
                // MSG_NOSIGNAL turns a write to a connection the client has closed into an error
                // return; without it, SIGPIPE could end the whole test process.
                if (::send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) return;
            }
            {
                std::lock_guard lock(mutex_);
                ++sent_;
            }
            sentChanged_.notify_all();
        }
    }

    Script script_;
    sockaddr_in address_{};
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards the connections, workers, requests and the sent count. Mutable because the const
    // readers have to lock it too.
    mutable std::mutex mutex_;
    // A worker that returns leaves its descriptor open. Closing is left to the destructor, which
    // could otherwise shut down an unrelated socket that had been given the same number.
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::vector<std::pair<int, std::string>> requests_;
    std::size_t sent_ = 0;
    mutable std::condition_variable sentChanged_;
};

// A reply that holds more than it announced (a hub that lists a file as 0
// bytes and sends it anyway, a server that miscounts) ends where it said it
// would; the rest never reaches the next request made on the same client,
// whether it arrived with the reply or after the client had already asked
// again.
TEST(HttpClientReuse, WhatAReplySendsPastItsLengthIsNotReadAsTheNextReply) {
    // Over 64 KB, so it spans many reads, and it looks like JSON, so it could pass for a real
    // reply if it leaked into the next one.
    const std::string rest = "{\"model_type\":\"whisper\",\"pad\":\"" + std::string(64 * 1024, 'p') + "\"}";
    const std::string config = "{\"architectures\":[\"WhisperForConditionalGeneration\"]}";
    struct Case {
        const char* name;
        std::string announced;  // the first reply's Content-Length
        std::string body;       // what it counts
        std::chrono::milliseconds late;  // the wait before the rest follows
    };
    const std::vector<Case> cases = {
        {"longer than announced", "5", "hello", 0ms},
        {"longer than announced, the rest late", "5", "hello", 100ms},
        {"announced as 0 bytes", "0", "", 0ms},
        {"announced as 0 bytes, the body late", "0", "", 100ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawKeepAliveServer server([&](const std::string& path) -> std::vector<RawKeepAliveServer::Piece> {
            if (path == "/model.bin")
                return {{"HTTP/1.1 200 OK\r\nContent-Length: " + c.announced + "\r\n\r\n" + c.body, 0ms},
                        {rest, c.late}};
            return {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(config.size()) + "\r\n\r\n" + config,
                     0ms}};
        });
        // Declared after the server, so the client and its connections are destroyed before the
        // server is taken down.
        HttpClient client;
        // Warms the connection so that the next replies come on one reused.
        ASSERT_EQ(client.send(get(server.url("/warm"))).body, config);
        // The body ends at the announced length: 5 bytes give hello, and 0 bytes give an empty
        // body however much follows.
        EXPECT_EQ(client.send(get(server.url("/model.bin"))).body, c.body);
        // Caught here so that a failure is reported with its message and the remaining steps and
        // cases still run.
        try {
            const HttpResponse next = client.send(get(server.url("/config.json")));
            EXPECT_EQ(next.status, 200);
            EXPECT_EQ(next.body, config);
        } catch (const NetError& error) {
            ADD_FAILURE() << "the next request failed: " << error.what();
        }
        // And so does a stream's.
        EXPECT_EQ(collect(client, get(server.url("/model.bin"))), c.body);
        try {
            EXPECT_EQ(collect(client, get(server.url("/config.json"))), config);
        } catch (const NetError& error) {
            ADD_FAILURE() << "the next streamed request failed: " << error.what();
        }
        // A request that must not be sent twice finds a clean connection
        // when the rest had come by the time the reply ended.
        if (c.late.count() == 0) {
            EXPECT_EQ(client.send(get(server.url("/model.bin"))).body, c.body);
            // The rest is sent right behind the reply, but on a busy
            // machine the client may have read the reply's end first.
            server.waitUntilAllSent();
            HttpRequest post = get(server.url("/config.json"));
            post.method = "POST";
            post.body = "{}";
            try {
                EXPECT_EQ(client.send(post).body, config);
            } catch (const NetError& error) {
                ADD_FAILURE() << "the next POST failed: " << error.what();
            }
        }
    }
}

TEST_F(HttpClientTest, ServesManyThreadsAtOnce) {
    // Dropping the 3 characters of the prefix makes the server answer /n/305 with 305, so each
    // reply tells which request it belongs to.
    server.onRegex("GET", "/n/[0-9]+",
                   [](const RecordedRequest& request) { return ScriptedResponse::text(200, request.path.substr(3)); });
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while workers start.
        // The one client is shared by reference, which is the point of the test.
        workers.push_back(std::async(std::launch::async, [&, t] {
            int good = 0;
            for (int i = 0; i < 10; ++i) {
                // Six threads with ten requests each use the ranges 0 to 9, 100 to 109 and so on
                // up to 509. No number occurs twice, so a reply delivered to the wrong thread is
                // counted as a miss.
                const std::string id = std::to_string(t * 100 + i);
                good += client.send(get(url("/n/" + id))).body == id ? 1 : 0;
            }
            return good;
        }));
    }
    // get() also rethrows an exception from the worker, so a failed request fails the test instead
    // of being lost with its thread.
    for (auto& worker : workers) EXPECT_EQ(worker.get(), 10);
}

}  // namespace
