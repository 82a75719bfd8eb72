#include "app/core/VellumoxPayloads.hpp"

#include "platform/json/Json.hpp"

namespace vd::app {

using vd::json::Json;
namespace js = vd::json;

using vd::json::requireObject;

void to_json(Json& j, const TodoDraft& v) {
    j = Json::object();
    js::put(j, "title", v.title);
    js::putOptional(j, "description", v.description);
    js::put(j, "priority", v.priority);
    js::putOptional(j, "category", v.category);
    js::putOptional(j, "due_date", v.dueDate);
    js::putOptional(j, "reminder_date", v.reminderDate);
}

void from_json(const Json& j, TodoDraft& v) {
    requireObject(j);
    js::require(j, "title", v.title);
    js::optional(j, "description", v.description);
    js::require(j, "priority", v.priority);
    js::optional(j, "category", v.category);
    js::optional(j, "due_date", v.dueDate);
    js::optional(j, "reminder_date", v.reminderDate);
}

void to_json(Json& j, const TodoParseRequest& v) {
    j = Json::object();
    js::put(j, "text", v.text);
}

void from_json(const Json& j, TodoCreateResponse::Todo& v) {
    requireObject(j);
    js::optional(j, "id", v.id);
    js::optional(j, "title", v.title);
}

void from_json(const Json& j, TodoCreateResponse& v) {
    requireObject(j);
    js::optional(j, "todo", v.todo);
}

void from_json(const Json& j, ProjectItem& v) {
    requireObject(j);
    js::require(j, "id", v.id);
    js::require(j, "name", v.name);
    js::optional(j, "code", v.code);
}

void from_json(const Json& j, ProjectListResponse& v) {
    requireObject(j);
    js::require(j, "projects", v.projects);
}

void from_json(const Json& j, MemberItem& v) {
    requireObject(j);
    js::require(j, "name", v.name);
}

void from_json(const Json& j, MemberListResponse& v) {
    requireObject(j);
    js::require(j, "members", v.members);
}

std::string userMessage(const std::exception& error) {
    if (const auto* v = dynamic_cast<const VellumoxError*>(&error)) return v->message();
    return error.what();
}

}  // namespace vd::app
