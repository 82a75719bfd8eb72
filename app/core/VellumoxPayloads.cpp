/*
 * Ties the JSON keys of the service's messages to the fields of the records, and makes, recognises
 * and words the client's error. An unexpected reply is marked by the opening of its message alone,
 * so the function that builds such an error and the one that tests for it share one prefix.
 */
#include "app/core/VellumoxPayloads.hpp"

#include "platform/json/Json.hpp"

#include <string_view>

namespace vd::app {

VD_JSON_FIELDS(TodoDraft, json::field("title", &TodoDraft::title), json::field("description", &TodoDraft::description),
               json::field("priority", &TodoDraft::priority), json::field("category", &TodoDraft::category),
               json::field("due_date", &TodoDraft::dueDate), json::field("reminder_date", &TodoDraft::reminderDate))

VD_JSON_FIELDS(TodoParseRequest, json::field("text", &TodoParseRequest::text))

VD_JSON_FIELDS(TodoCreateResponse::Todo, json::field("id", &TodoCreateResponse::Todo::id),
               json::field("title", &TodoCreateResponse::Todo::title))
VD_JSON_FIELDS(TodoCreateResponse, json::field("todo", &TodoCreateResponse::todo))

VD_JSON_FIELDS(ProjectItem, json::field("id", &ProjectItem::id), json::field("name", &ProjectItem::name),
               json::field("code", &ProjectItem::code))
VD_JSON_FIELDS(ProjectListResponse, json::field("projects", &ProjectListResponse::projects))

VD_JSON_FIELDS(MemberItem, json::field("name", &MemberItem::name))
VD_JSON_FIELDS(MemberListResponse, json::field("members", &MemberListResponse::members))

namespace {
constexpr std::string_view kUnexpectedResponse = "Unexpected response: ";
}  // namespace

VellumoxError VellumoxError::unexpectedResponse(const std::string& shown) {
    return VellumoxError(std::string(kUnexpectedResponse) + shown);
}

// Goes by text, not by origin: an error built directly with a message that starts with this prefix
// counts too.
bool VellumoxError::isUnexpectedResponse() const { return std::string_view(what()).starts_with(kUnexpectedResponse); }

std::string userMessage(const std::exception& error) {
    // The pointer form of the cast gives null for other error types instead of throwing, so a
    // transport error falls through to its own description.
    if (const auto* v = dynamic_cast<const VellumoxError*>(&error)) return v->message();
    return error.what();
}

}  // namespace vd::app
