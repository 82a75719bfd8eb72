#pragma once

// The one error of the meetings client. A failed reply carries the
// service's status, the start of its body, and the code, message and
// billing workspace the service named in its error body; errors the client
// raises itself (nothing sent, or a reply it cannot read) carry the reason
// and a fixed message. Transport failures are not APIError: they arrive as
// vd::net::NetError, unchanged.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::app::meetings {

class APIError : public std::runtime_error {
public:
    enum class Reason {
        reply,            // the service answered with a status outside 200-299
        termsHold,        // calls are held after a terms refusal; nothing was sent
        sessionExpired,   // the sign-in could not be renewed; nothing was sent
        badURL,           // no safe address could be formed; nothing was sent
        invalidBody,      // the request body could not be written; nothing was sent
        unexpectedShape,  // a 2xx reply did not decode into its record
        noHTTPResponse,   // the answer was not an HTTP response
        uploadFailed,     // the pre-signed audio upload was refused
        streamTooLong,    // the chat's answer stream passed one of its bounds (a line, the answer, the stream)
    };

    APIError(Reason reason, int status, std::string message, std::optional<std::string> code = std::nullopt,
             std::optional<std::string> serverMessage = std::nullopt,
             std::optional<std::string> billingWorkspaceId = std::nullopt);

    Reason reason;
    // The HTTP status; 0 when there is none.
    int status;
    // For a failed reply, its first 300 bytes as UTF-8 (empty when they are
    // not valid UTF-8); otherwise the client's own text.
    std::string message;
    // The service's machine-readable code (its details' code first).
    std::optional<std::string> code;
    // The service's own sentence for people, or the terms text once a
    // terms refusal was recognised.
    std::optional<std::string> serverMessage;
    std::optional<std::string> billingWorkspaceId;

    // "HTTP <status>: <message>" (also what()).
    std::string description() const;
    // What the user is told of a reply that arrived well but could not be
    // read ("Unexpected response from Vellumox."): its status, a success, is
    // no failure, nor is the client's path theirs. None for any other error.
    std::optional<std::string> unreadableReplyMessage() const;

    // The error a failed reply of STATUS with body DATA stands for.
    static APIError from(int status, std::string_view data);

    static APIError termsHold();
    static APIError sessionExpired();
    // "Bad URL " and PATH.
    static APIError badURL(std::string_view path);
    // "Unexpected response shape for " and PATH.
    static APIError unexpectedShape(int status, std::string_view path);
    static APIError invalidBody(std::string_view why);
};

// What the user is told of a call that failed on its way to or from the
// service (a vd::net::NetError): slow, stopped, too large or unreachable, in
// the client's own words. None for any other error.
std::optional<std::string> transportFailureMessage(const std::exception& error);

}  // namespace vd::app::meetings
