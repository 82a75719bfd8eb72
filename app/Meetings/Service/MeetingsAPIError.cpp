/*
 * Builds the errors the meetings client throws, either from a failed reply or for a condition the
 * client meets itself. For a reply, from() keeps the start of the raw body as the message and
 * separately parses the whole body for the service's code, sentence and billing workspace. The
 * other factories pass a fixed reason and text to the same constructor, which composes what()
 * once. Callers tell the cases apart by reason, since a status such as 401 or 403 can come from
 * the service or from the client.
 */
#include "app/Meetings/Service/MeetingsAPIError.hpp"

#include <nlohmann/json.hpp>

#include "platform/text/Text.hpp"
#include "app/core/LegalAcceptance.hpp"

namespace vd::app::meetings {
namespace {

// Only so much of a failed reply's body is kept as its message.
constexpr std::size_t kMessageBytes = 300;

// An error raised without a reply has status 0 and so reads "HTTP 0: Bad URL ...".
std::string describe(int status, const std::string& message) {
    return "HTTP " + std::to_string(status) + ": " + message;
}

// A value of another type counts as absent: a code sent as the number 42 gives nullopt instead of
// a type error while an error is being built.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The base class is initialised before the members, so describe reads message before it is moved
// from.
APIError::APIError(Reason reason, int status, std::string message, std::optional<std::string> code,
                   std::optional<std::string> serverMessage, std::optional<std::string> billingWorkspaceId)
    : std::runtime_error(describe(status, message)),
      reason(reason),
      status(status),
      message(std::move(message)),
      code(std::move(code)),
      serverMessage(std::move(serverMessage)),
      billingWorkspaceId(std::move(billingWorkspaceId)) {}

// Composed anew from the public fields; what() keeps the text from construction even if message is
// changed later.
std::string APIError::description() const { return describe(status, message); }

APIError APIError::from(int status, std::string_view data) {
    // The limit counts bytes: a character cut in two empties the message.
    const std::string_view head = data.substr(0, kMessageBytes);
    // With 299 ASCII bytes followed by a two-byte character, the cut falls inside that character
    // and the message is empty. The fields below are still found, as they are parsed from all of
    // data.
    std::string message = vd::text::isValidUtf8(head) ? std::string(head) : std::string();

    std::optional<std::string> code, serverMessage, billing;
    // With exceptions off, a body that is not JSON, such as an HTML page, yields a discarded
    // value. That is no object, so the three fields stay empty.
    const auto body = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    const auto error = body.is_object() ? body.find("error") : body.end();
    if (body.is_object() && error != body.end() && error->is_object()) {
        const auto detailsIt = error->find("details");
        const bool hasDetails = detailsIt != error->end() && detailsIt->is_object();
        if (hasDetails) code = stringMember(*detailsIt, "code");
        // The inner code wins: an error with code "A" and details code "B" gives "B". The outer
        // one serves when details has no string code.
        if (!code) code = stringMember(*error, "code");
        serverMessage = stringMember(*error, "message");
        if (hasDetails) billing = stringMember(*detailsIt, "billing_workspace_id");
    } else if (body.is_object()) {
        serverMessage = stringMember(body, "detail");
    }
    return APIError(Reason::reply, status, std::move(message), std::move(code), std::move(serverMessage),
                    std::move(billing));
}

// Raised before sending, yet it carries the refusal code and the terms text.
APIError APIError::termsHold() {
    return APIError(Reason::termsHold, 403, LegalAcceptance::kMessage, std::string(LegalAcceptance::kRefusalCode),
                    std::string(LegalAcceptance::kMessage));
}

APIError APIError::sessionExpired() {
    return APIError(Reason::sessionExpired, 401, "Vellumox session expired — reconnect in Settings.");
}

APIError APIError::badURL(std::string_view path) { return APIError(Reason::badURL, 0, "Bad URL " + std::string(path)); }

APIError APIError::unexpectedShape(int status, std::string_view path) {
    return APIError(Reason::unexpectedShape, status, "Unexpected response shape for " + std::string(path));
}

// Decided by reason and not by status, because the status of such a reply is a success.
std::optional<std::string> APIError::unreadableReplyMessage() const {
    if (reason != Reason::unexpectedShape) return std::nullopt;
    return "Unexpected response from Vellumox.";
}

APIError APIError::invalidBody(std::string_view why) {
    return APIError(Reason::invalidBody, 0, "Invalid request body: " + std::string(why));
}

}  // namespace vd::app::meetings
