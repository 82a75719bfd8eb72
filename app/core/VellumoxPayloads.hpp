#pragma once

// The JSON records the service REST client exchanges with the Vellumox
// service, and the client's error. Keys are given explicitly; keys a record
// does not name are ignored; optional fields are left out when absent.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
void to_json(nlohmann::json& j, const TodoDraft& v);
void from_json(const nlohmann::json& j, TodoDraft& v);

struct TodoParseRequest {
    std::string text;
};
void to_json(nlohmann::json& j, const TodoParseRequest& v);

struct TodoCreateResponse {
    struct Todo {
        std::optional<std::string> id;
        std::optional<std::string> title;
    };
    std::optional<Todo> todo;
};
void from_json(const nlohmann::json& j, TodoCreateResponse::Todo& v);
void from_json(const nlohmann::json& j, TodoCreateResponse& v);

struct ProjectItem {
    std::string id;
    std::string name;
    std::optional<std::string> code;
};
void from_json(const nlohmann::json& j, ProjectItem& v);

struct ProjectListResponse {
    std::vector<ProjectItem> projects;
};
void from_json(const nlohmann::json& j, ProjectListResponse& v);

struct MemberItem {
    std::string name;
};
void from_json(const nlohmann::json& j, MemberItem& v);

struct MemberListResponse {
    std::vector<MemberItem> members;
};
void from_json(const nlohmann::json& j, MemberListResponse& v);

// The REST client's error: one complete, user-facing message.
class VellumoxError : public std::runtime_error {
public:
    explicit VellumoxError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The message to show for any error: a VellumoxError's message, else the
// error's own description.
std::string userMessage(const std::exception& error);

}  // namespace vd::app
