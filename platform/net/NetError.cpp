/*
 * Turns network error codes into short texts, tells which ones count as transient, and builds the
 * exception that carries code and detail. NetError composes its what() text from describe() and
 * the detail.
 */
#include "platform/net/NetError.hpp"

#include <utility>

namespace vd::net {

const char* describe(NetErrorCode code) {
    switch (code) {
        case NetErrorCode::cancelled: return "cancelled";
        case NetErrorCode::timedOut: return "timed out";
        case NetErrorCode::cannotConnect: return "cannot connect";
        case NetErrorCode::dnsFailure: return "host not found";
        case NetErrorCode::connectionLost: return "connection lost";
        case NetErrorCode::tls: return "secure connection failed";
        case NetErrorCode::tooManyRedirects: return "too many redirects";
        case NetErrorCode::aborted: return "aborted";
        case NetErrorCode::invalidUrl: return "invalid URL";
        case NetErrorCode::fileUnreadable: return "cannot read the body file";
        case NetErrorCode::replyTooLarge: return "reply too large";
        case NetErrorCode::transport: return "transfer failed";
    }
    // Reached by a value that no case names, so the caller still gets a valid string.
    return "transfer failed";
}

bool isTransient(NetErrorCode code) {
    switch (code) {
        case NetErrorCode::timedOut:
        case NetErrorCode::cannotConnect:
        case NetErrorCode::dnsFailure:
        case NetErrorCode::connectionLost: return true;
        default: return false;
    }
}

namespace {
std::string message(NetErrorCode code, const std::string& detail) {
    // Here the detail replaces the general text; other codes prefix it, as in "timed out: " and
    // the detail.
    if (code == NetErrorCode::replyTooLarge && !detail.empty()) return detail;
    std::string text = describe(code);
    if (!detail.empty()) text += ": " + detail;
    return text;
}
}  // namespace

// The message is composed before the detail is moved, since the base is initialised first.
NetError::NetError(NetErrorCode code, std::string detail)
    : std::runtime_error(message(code, detail)), code_(code), detail_(std::move(detail)) {}

}  // namespace vd::net
