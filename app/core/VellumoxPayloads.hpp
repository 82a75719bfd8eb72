#pragma once

// The JSON records the service REST client exchanges with the Vellumox
// service, and the client's error. Keys are given explicitly; keys a record
// does not name are ignored; optional fields are left out when absent.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace vd::app {

// A to-do proposed by the service's parser, edited by the user and filed.
struct TodoDraft {
    std::string title;
    std::optional<std::string> description;
    std::string priority;
    std::optional<std::string> dueDate;  // "due_date"
    std::optional<std::string> category;
    std::optional<std::string> reminderDate;  // "reminder_date"

    bool operator==(const TodoDraft&) const = default;
};
VD_JSON_RECORD(TodoDraft);

struct TodoParseRequest {
    std::string text;
};
VD_JSON_RECORD(TodoParseRequest);

struct TodoCreateResponse {
    struct Todo {
        std::optional<std::string> id;
        std::optional<std::string> title;
    };
    std::optional<Todo> todo;
};
VD_JSON_RECORD(TodoCreateResponse::Todo);
VD_JSON_RECORD(TodoCreateResponse);

struct ProjectItem {
    std::string id;
    std::string name;
    std::optional<std::string> code;
};
VD_JSON_RECORD(ProjectItem);

struct ProjectListResponse {
    std::vector<ProjectItem> projects;
};
VD_JSON_RECORD(ProjectListResponse);

struct MemberItem {
    std::string name;
};
VD_JSON_RECORD(MemberItem);

struct MemberListResponse {
    std::vector<MemberItem> members;
};
VD_JSON_RECORD(MemberListResponse);

// The REST client's error: one complete, user-facing message.
class VellumoxError : public std::runtime_error {
public:
    explicit VellumoxError(const std::string& message) : std::runtime_error(message) {}
    // A reply that arrived but is not what was asked for, SHOWN being what
    // the message quotes of it.
    static VellumoxError unexpectedResponse(const std::string& shown);
    std::string message() const { return what(); }
    // Whether this is such a reply (the service's failure, not the user's).
    bool isUnexpectedResponse() const;
};

// The message to show for any error: a VellumoxError's message, else the
// error's own description.
std::string userMessage(const std::exception& error);

}  // namespace vd::app
