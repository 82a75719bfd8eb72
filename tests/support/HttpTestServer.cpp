/*
 * Serves scripted HTTP responses on a loopback port and records the requests that reach it. The
 * constructor sends the methods it registers to one handler, which records the request, finds a
 * route, runs its script and turns the result into either a plain body or a streamed one with
 * delays, cuts or endless data. Handlers run on httplib's threads, so routes and records share one
 * mutex, while a second mutex and a condition variable let stopping interrupt a scripted wait.
 */
#include "tests/support/HttpTestServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vd::test {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct Route {
    std::string method;
    std::string path;
    std::optional<std::regex> pattern;
    HttpTestServer::Handler handler;

    bool matches(const RecordedRequest& request) const {
        // A HEAD request is also answered by a GET route, so a test need not script it separately.
        // The path compared here has no query string.
        const bool methodMatches =
            method == "*" || method == request.method || (request.method == "HEAD" && method == "GET");
        if (!methodMatches) return false;
        return pattern ? std::regex_match(request.path, *pattern) : path == request.path;
    }
};

}  // namespace

// Names compare without regard to case, and the first of several equal headers wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, HeaderPairs headers) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// For a beginning of 10 bytes this announces 210, sends 5 and drops the connection; for one of 3
// bytes it announces 203 and sends all 3. The client therefore sees a body that ends early.
ScriptedResponse ScriptedResponse::cut(int status, std::string beginning) {
    ScriptedResponse response;
    response.status = status;
    response.announcedLength = beginning.size() + 200;
    response.closeAfterBytes = std::min<std::size_t>(5, beginning.size());
    response.pieces = {{std::move(beginning), std::chrono::milliseconds(0)}};
    return response;
}

struct HttpTestServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    std::vector<Route> routes;
    std::vector<RecordedRequest> recorded;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    bool stopped = false;

    // Waits DELAY; false when the server is stopping meanwhile.
    bool pause(std::chrono::milliseconds delay) {
        // The predicate is checked before waiting as well, so a pause begun after stopping was set
        // returns false at once.
        std::unique_lock lock(stopMutex);
        return !stopSignal.wait_for(lock, delay, [this] { return stopping; });
    }

    // The search runs backwards, so a later route overrides an earlier one that matches the same
    // request. The handler is returned as a copy and called after the lock is released, which lets
    // a script add routes or read the records without deadlock.
    std::optional<Handler> find(const RecordedRequest& request) const {
        std::lock_guard lock(mutex);
        for (auto route = routes.rbegin(); route != routes.rend(); ++route)
            if (route->matches(request)) return route->handler;
        return std::nullopt;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        request.target = req.target;
        // The target "/a?x=1" gives the path "/a" and the query "x=1"; without a question mark the
        // path is the whole target.
        const auto question = req.target.find('?');
        request.path = req.target.substr(0, question);
        if (question != std::string::npos) request.query = req.target.substr(question + 1);
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        request.body = req.body;
        {
            // Recorded before the route is looked up, so requests answered with 404 are counted
            // too.
            std::lock_guard lock(mutex);
            recorded.push_back(request);
        }
        // Scripts answer Range requests themselves; keep the server from
        // cutting bodies on its own.
        const_cast<httplib::Request&>(req).ranges.clear();

        const auto handler = find(request);
        if (!handler) {
            res.status = 404;
            res.set_content("no route", "text/plain");
            return;
        }
        ScriptedResponse scripted;
        try {
            scripted = (*handler)(request);
        } catch (const std::exception& error) {
            res.status = 500;
            res.set_content(std::string("handler threw: ") + error.what(), "text/plain");
            return;
        }
        if (scripted.delayBeforeHeaders.count() > 0 && !pause(scripted.delayBeforeHeaders)) {
            res.status = 503;
            return;
        }

        res.status = scripted.status;
        std::string contentType = "application/octet-stream";
        for (const auto& [name, value] : scripted.headers) {
            // httplib writes the framing headers itself from the body or provider set below; a
            // scripted copy would duplicate or contradict them.
            if (sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding")) continue;
            if (sameName(name, "Content-Type")) contentType = value;
            res.headers.emplace(name, value);
        }

        // A body with nothing to pace, cut or repeat goes out whole. In this branch
        // announcedLength and chunked have no effect.
        if (scripted.pieces.empty() && !scripted.closeAfterBytes && !scripted.endless) {
            res.body = std::move(scripted.body);
            if (!res.has_header("Content-Type") && !res.body.empty()) res.headers.emplace("Content-Type", contentType);
            return;
        }
        // A plain body that is to be cut becomes one piece without delay, so the streaming code
        // handles both forms.
        if (scripted.pieces.empty() && !scripted.endless) scripted.pieces.push_back({std::move(scripted.body), {}});

        // httplib sets Content-Type itself for provider bodies.
        for (auto it = res.headers.begin(); it != res.headers.end();)
            it = sameName(it->first, "Content-Type") ? res.headers.erase(it) : std::next(it);

        std::size_t total = 0;
        for (const auto& piece : scripted.pieces) total += piece.data.size();
        const std::size_t announced = scripted.announcedLength.value_or(total);

        struct StreamState {
            std::vector<BodyPiece> pieces;
            std::optional<std::size_t> closeAfter;
            std::shared_ptr<EndlessBody> endless;
            bool chunked = false;
            bool sentAll = false;
        };
        // httplib calls the provider after this function has returned, so what it needs is held by
        // a shared pointer and not by the locals here.
        auto state = std::make_shared<StreamState>();
        state->pieces = std::move(scripted.pieces);
        state->closeAfter = scripted.closeAfterBytes;
        state->endless = scripted.endless;
        // An endless body without an announced length has no size to declare, so it has to be
        // chunked.
        state->chunked = scripted.chunked || (scripted.endless && !scripted.announcedLength);

        // Returns false to drop the connection.
        auto writeBody = [this, state](httplib::DataSink& sink) -> bool {
            // With a fixed length httplib calls the provider again until the announced bytes are
            // sent. A body of 10 announced as 210 comes back here after the first 10, and false
            // then drops the connection.
            if (state->sentAll) return false;  // more was announced than scripted
            state->sentAll = true;
            std::size_t sent = 0;
            for (const auto& piece : state->pieces) {
                if (piece.delay.count() > 0 && !pause(piece.delay)) return false;
                std::string_view data = piece.data;
                bool cut = false;
                // Reaching the limit exactly also cuts: pieces of 4 and 6 bytes with a limit of 7
                // send 4 and then 3, and with a limit of 10 everything is sent before the
                // connection drops.
                if (state->closeAfter && sent + data.size() >= *state->closeAfter) {
                    data = data.substr(0, *state->closeAfter - sent);
                    cut = true;
                }
                if (!data.empty() && !sink.write(data.data(), data.size())) return false;
                sent += data.size();
                if (cut) return false;
            }
            if (const auto& endless = state->endless) {
                // The count lives in the shared EndlessBody, so it carries over to another
                // response using the same object. Whole patterns are written: a pattern of 4 bytes
                // and a stopAfter of 10 end at 12.
                while (endless->sent.load() < endless->stopAfter) {
                    {
                        // The lock is held just for the check, never during a write, so a slow
                        // client cannot keep stop() from setting the flag.
                        std::lock_guard lock(stopMutex);
                        if (stopping) return false;
                    }
                    if (!sink.is_writable() || !sink.write(endless->pattern.data(), endless->pattern.size()))
                        return false;
                    endless->sent += endless->pattern.size();
                }
            }
            // Sends the closing chunk; without it a chunked body would not be complete for the
            // client.
            if (state->chunked) sink.done();
            return true;
        };

        if (state->chunked) {
            res.set_chunked_content_provider(
                contentType, [writeBody](std::size_t, httplib::DataSink& sink) { return writeBody(sink); });
        } else {
            res.set_content_provider(
                announced, contentType,
                [writeBody](std::size_t, std::size_t, httplib::DataSink& sink) { return writeBody(sink); });
        }
    }
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    const std::string any = ".*";
    // httplib passes HEAD requests to its Get handlers, so they need no registration of their own.
    impl_->server.Get(any, handler);
    impl_->server.Post(any, handler);
    impl_->server.Put(any, handler);
    impl_->server.Patch(any, handler);
    impl_->server.Delete(any, handler);
    impl_->server.Options(any, handler);
    // One request per connection: a client's idle pooled connection would
    // otherwise hold a worker (and the destructor) for the keep-alive time.
    impl_->server.set_keep_alive_max_count(1);
    impl_->server.set_keep_alive_timeout(1);
    // Binding happens before the thread starts, so the port is known, and a failure can be thrown,
    // while there is no thread to join.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("test server: cannot bind a loopback port");
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() { stop(); }

// The flag is set under stopMutex before the notification, so a handler about to wait cannot miss
// it. Waking the pauses comes before the join, which would otherwise last as long as their
// scripted delays. Later calls, such as the destructor's after an explicit stop, return at once.
void HttpTestServer::stop() {
    {
        std::lock_guard lock(impl_->stopMutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
        impl_->stopping = true;
    }
    impl_->stopSignal.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpTestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int HttpTestServer::port() const { return impl_->port; }

void HttpTestServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({std::move(method), std::move(path), std::nullopt, std::move(handler)});
}

// The response is kept in the handler and copied for each request, so one script can answer many
// times.
void HttpTestServer::on(std::string method, std::string path, ScriptedResponse response) {
    on(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

// The pattern has to match the entire path, not a part of it; an invalid one throws
// std::regex_error here.
void HttpTestServer::onRegex(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({std::move(method), {}, std::regex(pattern), std::move(handler)});
}

// Returns a snapshot, which requests arriving later do not change.
std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::size_t HttpTestServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

}  // namespace vd::test
