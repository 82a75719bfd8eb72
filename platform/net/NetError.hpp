#pragma once

#include <stdexcept>
#include <string>

namespace vd::net {

enum class NetErrorCode {
    cancelled,         // the caller's CancelToken was cancelled
    timedOut,          // idle limit (no progress) or total limit reached once connected
    cannotConnect,     // connection refused or unreachable (also a time limit reached before connecting)
    dnsFailure,        // host (or proxy host) name not resolved
    connectionLost,    // the peer reset or closed the connection mid-exchange
    tls,               // TLS handshake or certificate failure
    tooManyRedirects,  // more redirects than the limit
    aborted,           // a callback asked to stop (onData false, disposition cancel)
    invalidUrl,        // malformed URL or a scheme other than http/https
    fileUnreadable,    // the request's body file could not be opened or read
    replyTooLarge,     // a kept reply passed the request's byte limit
    transport,         // any other transport failure
};

// Short English name of a code, e.g. "timed out".
const char* describe(NetErrorCode code);

// Conditions that may pass by themselves and are worth another attempt:
// timeouts, refused or lost connections and name resolution failures.
bool isTransient(NetErrorCode code);

// A failed exchange. HTTP status codes are never errors: a 404 or 500 is a
// response like any other. For replyTooLarge the message is the detail
// alone, a sentence naming the call ("The reply to /api/v1/projects is
// larger than 16 MB").
class NetError : public std::runtime_error {
public:
    NetError(NetErrorCode code, std::string detail);

    NetErrorCode code() const { return code_; }
    // The transport's own explanation, e.g. "Failed to connect to ...".
    const std::string& detail() const { return detail_; }
    bool isTransient() const { return vd::net::isTransient(code_); }

private:
    NetErrorCode code_;
    std::string detail_;
};

}  // namespace vd::net
