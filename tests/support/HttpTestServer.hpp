#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests that
// exercise real network exchanges without leaving the machine. It runs on
// its own threads from construction to destruction; tests script answers
// per method and path and assert on the requests it recorded.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;     // raw, as sent (still percent-encoded)
    std::string query;    // raw text after "?", empty when none
    std::string target;   // the request-target as sent
    HeaderPairs headers;  // fields with an empty value are not recorded
    std::string body;

    // First header named NAME (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// One piece of a streamed body: wait DELAY, then send DATA. A piece with
// no data and a delay is a stall.
struct BodyPiece {
    std::string data;
    std::chrono::milliseconds delay{0};
};

// A body that goes on until the client stops reading (or STOP_AFTER bytes
// are out): PATTERN again and again. SENT counts the bytes the server has
// handed to the connection, so a test can show the client stopped early.
struct EndlessBody {
    std::string pattern = std::string(64 * 1024, 'x');
    std::size_t stopAfter = std::size_t(256) * 1024 * 1024;
    std::atomic<std::size_t> sent{0};
};

struct ScriptedResponse {
    int status = 200;
    // Content-Length and Transfer-Encoding given here are ignored: the
    // server writes them (see announcedLength and chunked).
    HeaderPairs headers;
    // The whole body, sent at once, when `pieces` is empty.
    std::string body;
    // A streamed body, sent piece by piece after the headers.
    std::vector<BodyPiece> pieces;
    // Content-Length announced for a streamed body; defaults to the sum of
    // the pieces. Ignored when `chunked` is set.
    std::optional<std::size_t> announcedLength;
    // Sends a streamed body with chunked transfer encoding (no length).
    bool chunked = false;
    // Closes the connection once this many body bytes have been sent.
    std::optional<std::size_t> closeAfterBytes;
    // Waits this long before answering at all (nothing is sent meanwhile).
    std::chrono::milliseconds delayBeforeHeaders{0};
    // Sends this body after `pieces` (chunked unless announcedLength is
    // given); the pieces may be empty.
    std::shared_ptr<EndlessBody> endless;

    static ScriptedResponse text(int status, std::string body, HeaderPairs headers = {});
    // A reply of STATUS whose connection closes a few bytes into a body it
    // announced longer, BEGINNING: the client never gets it whole.
    static ScriptedResponse cut(int status, std::string beginning);
};

class HttpTestServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    int port() const;

    // Routes for METHOD ("GET", "POST", ...; "*" for any) and an exact raw
    // path (without the query), or a regular expression matched against the
    // whole raw path. Later routes win over earlier ones. HEAD falls back
    // to GET routes. Unmatched requests get 404 "no route".
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, ScriptedResponse response);
    void onRegex(std::string method, std::string pattern, Handler handler);

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;

    // Stops accepting and ends running answers early (delays are cut
    // short). Called by the destructor.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::test
