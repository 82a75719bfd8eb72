#pragma once

// The program's one HTTP client (http and https only).
//
// Threading: an HttpClient may be used from any number of threads at once;
// copies share one connection cache, name cache and TLS session cache. Each
// call blocks its calling thread until the exchange is over, and the stream
// callbacks run on that same thread, one at a time. To stop a transfer from
// another thread, cancel the CancelToken passed to the call: the call then
// returns within a few milliseconds by throwing NetError(cancelled).
//
// Errors: only transport failures throw, as NetError with a code (see
// NetError.hpp); any HTTP status, 404 and 500 included, is returned as a
// response for the caller to judge. A callback that throws aborts the
// transfer and its exception reaches the caller unchanged. Header names or
// values holding CR, LF or NUL are refused with std::invalid_argument
// before anything is sent.
//
// Proxies come only from the client's configuration or the request; the
// http_proxy/https_proxy/no_proxy variables are not read here. No cookies
// are stored, and responses are not decoded (no Accept-Encoding is sent
// unless the caller sets one, and then the body arrives as sent).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/net/CancelToken.hpp"
#include "platform/net/HttpTypes.hpp"
#include "platform/net/NetError.hpp"

namespace vd::net {

struct HttpClientConfig {
    ProxySettings proxy;
};

// What onResponse decides about the body that follows.
enum class Disposition { allow, cancel };

struct StreamCallbacks {
    // Called once with the status and headers of the final response (after
    // redirects) before any body byte; `body` is empty. cancel ends the
    // transfer with NetError(aborted).
    std::function<Disposition(const HttpResponse& head)> onResponse;
    // Called for each piece of body as it arrives; false ends the transfer
    // with NetError(aborted).
    std::function<bool(const std::uint8_t* data, std::size_t size)> onData;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientConfig config = {});
    ~HttpClient();
    HttpClient(const HttpClient&);
    HttpClient& operator=(const HttpClient&);

    const HttpClientConfig& config() const;

    // Performs the exchange and returns the final response with its whole
    // body, which may hold at most request.replyLimitBytes (a larger reply
    // throws NetError(replyTooLarge) as soon as it is known to be larger).
    HttpResponse send(const HttpRequest& request, const CancelToken& cancel = CancelToken()) const;

    // Performs the exchange handing the body piece by piece to the
    // callbacks; the returned response has an empty body.
    HttpResponse stream(const HttpRequest& request, const StreamCallbacks& callbacks,
                        const CancelToken& cancel = CancelToken()) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vd::net
