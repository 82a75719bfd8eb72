#include "app/Meetings/Service/MeetingsAPIRecords.hpp"

#include <cmath>

#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "platform/json/Json.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;
using vd::json::optional;
using vd::json::require;

// A member that is a string, or nothing (absent, null or another type).
std::optional<std::string> looseString(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Reads an optional member; any failure leaves it absent.
template <typename T>
std::optional<T> tolerant(const Json& j, const char* key) {
    std::optional<T> out;
    try {
        optional(j, key, out);
    } catch (const std::exception&) {
        out.reset();
    }
    return out;
}

}  // namespace

void requireObject(const Json& reply) {
    if (!reply.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "", "Expected an object");
}

void from_json(const Json& j, QuickStart& value) {
    require(j, "project_id", value.project_id);
    require(j, "agenda_id", value.agenda_id);
    require(j, "title", value.title);
    require(j, "is_personal", value.is_personal);
    optional(j, "note_id", value.note_id);
}

void from_json(const Json& j, CreatedAgenda::Inner& value) { require(j, "id", value.id); }

void from_json(const Json& j, CreatedAgenda& value) {
    require(j, "agenda", value.agenda);
    optional(j, "note_id", value.note_id);
}

void from_json(const Json& j, CreatedRecording::Inner& value) { require(j, "id", value.id); }

void from_json(const Json& j, CreatedRecording& value) { require(j, "recording", value.recording); }

SegmentPayload SegmentPayload::from(const vd::app::LiveSegment& segment) {
    return {segment.seq, segment.startMs, segment.endMs, segment.text, segment.speakerKey, segment.isFinal};
}

void to_json(Json& j, const SegmentPayload& value) {
    j = Json::object();
    j["seq"] = value.seq;
    j["start_ms"] = value.start_ms;
    j["end_ms"] = value.end_ms;
    j["text"] = value.text;
    j["speaker_key"] = value.speaker_key;
    j["is_final"] = value.is_final;
}

std::int64_t FinalizePayload::wholeSeconds(double seconds) {
    // Doubles at or beyond 2^63 do not fit.
    constexpr double kLimit = 9223372036854775808.0;
    const double rounded = std::round(seconds);
    if (!std::isfinite(rounded) || rounded >= kLimit || rounded < -kLimit)
        throw APIError::invalidBody("the duration is not a finite number of seconds");
    return static_cast<std::int64_t>(rounded);
}

void to_json(Json& j, const FinalizePayload::Speaker& value) {
    j = Json::object();
    j["speaker_key"] = value.speaker_key;
    if (value.embedding) {
        Json values = Json::array();
        for (const float v : *value.embedding) {
            // The JSON writer would send a non-finite value as null.
            if (!std::isfinite(v))
                throw APIError::invalidBody("the embedding of speaker \"" + value.speaker_key + "\" is not finite");
            values.push_back(static_cast<double>(v));
        }
        j["embedding"] = std::move(values);
    }
}

void to_json(Json& j, const FinalizePayload& value) {
    j = Json::object();
    j["duration_seconds"] = value.duration_seconds;
    j["segments"] = value.segments;
    j["speakers"] = value.speakers;
    j["speaker_remap"] = value.speaker_remap;
}

void from_json(const Json& j, AudioUpload& value) {
    require(j, "upload_url", value.upload_url);
    require(j, "file_key", value.file_key);
    require(j, "content_type", value.content_type);
}

void from_json(const Json& j, CurrentUser::Profile& value) {
    requireObject(j);
    optional(j, "id", value.id);
    optional(j, "name", value.name);
    optional(j, "email", value.email);
    optional(j, "image", value.image);
    optional(j, "current_workspace_id", value.current_workspace_id);
}

void from_json(const Json& j, CurrentUser::Workspace& value) {
    require(j, "workspace_id", value.workspace_id);
    require(j, "workspace_name", value.workspace_name);
}

void from_json(const Json& j, CurrentUser& value) {
    require(j, "user", value.user);
    require(j, "workspaces", value.workspaces);
}

std::optional<std::string> CurrentUser::currentWorkspaceName() const {
    if (user.current_workspace_id) {
        for (const auto& w : workspaces)
            if (w.workspace_id == *user.current_workspace_id) return w.workspace_name;
    }
    if (workspaces.empty()) return std::nullopt;
    return workspaces.front().workspace_name;
}

void from_json(const Json& j, ProjectSummary& value) {
    require(j, "id", value.id);
    require(j, "name", value.name);
    optional(j, "code", value.code);
    optional(j, "icon", value.icon);
    optional(j, "is_favorite", value.is_favorite);
}

void from_json(const Json& j, FolderInfo& value) {
    require(j, "id", value.id);
    require(j, "name", value.name);
    optional(j, "parent_id", value.parent_id);
}

void from_json(const Json& j, DestinationSuggestion& value) {
    require(j, "project_id", value.project_id);
    optional(j, "name", value.name);
    require(j, "hits", value.hits);
}

void from_json(const Json& j, SuggestionPayload::Display& value) {
    optional(j, "status_name", value.statusName);
    optional(j, "due_date", value.dueDate);
    optional(j, "assignee_name", value.assigneeName);
    optional(j, "priority_name", value.priorityName);
    optional(j, "category_name", value.categoryName);
}

void from_json(const Json& j, SuggestionPayload& value) {
    requireObject(j);
    optional(j, "title", value.title);
    optional(j, "description", value.description);
    optional(j, "task_title", value.taskTitle);
    optional(j, "ticket_title", value.ticketTitle);
    optional(j, "assignee_user_id", value.assigneeUserId);
    optional(j, "due_date", value.dueDate);
    optional(j, "task_type_id", value.taskTypeId);
    optional(j, "status_id", value.statusId);
    optional(j, "priority_id", value.priorityId);
    optional(j, "category_id", value.categoryId);
    optional(j, "priority", value.priority);
    optional(j, "display", value.display);
}

void from_json(const Json& j, Suggestion& value) {
    require(j, "id", value.id);
    require(j, "kind", value.kind);
    require(j, "status", value.status);
    require(j, "payload", value.payload);
}

void from_json(const Json& j, AssistantState& value) {
    requireObject(j);
    optional(j, "summary", value.summary);
    value.keyPoints = tolerant<std::vector<std::string>>(j, "key_points").value_or(std::vector<std::string>());
    value.suggestions = tolerant<std::vector<Suggestion>>(j, "suggestions").value_or(std::vector<Suggestion>());
}

void from_json(const Json& j, LocalSummary& value) {
    require(j, "summary", value.summary);
    require(j, "todos", value.todos);
}

void from_json(const Json& j, RecapSummary& value) {
    requireObject(j);
    optional(j, "summary", value.summary);
}

void from_json(const Json& j, SpottedTerm& value) {
    optional(j, "kind", value.kind);
    require(j, "term", value.term);
    std::optional<std::string> context;
    optional(j, "context", context);
    value.context = context.value_or("");
    optional(j, "quote", value.quote);
}

void from_json(const Json& j, ResearchSource& value) {
    optional(j, "path", value.path);
    require(j, "label", value.label);
    optional(j, "project_name", value.project_name);
    require(j, "excerpt", value.excerpt);
}

void from_json(const Json& j, ResearchLink& value) {
    require(j, "title", value.title);
    require(j, "url", value.url);
}

void from_json(const Json& j, WebAnswer& value) {
    requireObject(j);
    optional(j, "summary", value.summary);
    optional(j, "links", value.links);
}

void from_json(const Json& j, ResolvedTerm::Answer::Source& value) {
    require(j, "title", value.title);
    optional(j, "kind", value.kind);
    optional(j, "path", value.path);
    optional(j, "url", value.url);
}

void from_json(const Json& j, ResolvedTerm::Answer& value) {
    requireObject(j);
    std::optional<std::string> text;
    optional(j, "text", text);
    value.text = text.value_or("");
    optional(j, "confidence", value.confidence);
    optional(j, "workspace_answered", value.workspace_answered);
    using Sources = std::vector<ResolvedTerm::Answer::Source>;
    value.sources = tolerant<Sources>(j, "sources").value_or(Sources());
}

void from_json(const Json& j, ResolvedTerm& value) {
    requireObject(j);
    std::optional<std::vector<ResearchSource>> workspace;
    optional(j, "workspace", workspace);
    value.workspace = workspace.value_or(std::vector<ResearchSource>());
    optional(j, "web", value.web);
    std::optional<bool> webAvailable;
    optional(j, "web_available", webAvailable);
    value.web_available = webAvailable.value_or(false);
    value.answer = tolerant<ResolvedTerm::Answer>(j, "answer");
}

void from_json(const Json& j, BoardOption& value) {
    require(j, "id", value.id);
    require(j, "title", value.title);
}

void from_json(const Json& j, BoardDetail::Group& value) {
    require(j, "id", value.id);
    require(j, "name", value.name);
    optional(j, "is_archived", value.is_archived);
}

void from_json(const Json& j, BoardDetail::Option& value) {
    require(j, "id", value.id);
    require(j, "name", value.name);
    optional(j, "is_default", value.is_default);
}

void from_json(const Json& j, BoardDetail::Field& value) {
    require(j, "id", value.id);
    require(j, "name", value.name);
    require(j, "type", value.type);
    optional(j, "options", value.options);
}

void from_json(const Json& j, BoardDetail& value) {
    require(j, "id", value.id);
    require(j, "groups", value.groups);
    require(j, "fields", value.fields);
}

std::vector<BoardDetail::Group> BoardDetail::liveGroups() const {
    std::vector<Group> live;
    for (const auto& g : groups)
        if (g.is_archived != true) live.push_back(g);
    return live;
}

std::optional<BoardDetail::Field> BoardDetail::field(const std::string& type) const {
    for (const auto& f : fields)
        if (f.type == type) return f;
    return std::nullopt;
}

void from_json(const Json& j, RefOption& value) {
    require(j, "id", value.id);
    value.name = looseString(j, "name").value_or("");
    value.color = looseString(j, "color");
    const auto isDefault = j.find("is_default");
    value.isDefault = isDefault != j.end() && isDefault->is_boolean() && isDefault->get<bool>();
}

void from_json(const Json& j, AgendaAttendee& value) {
    require(j, "id", value.id);
    optional(j, "name", value.name);
    optional(j, "email", value.email);
    optional(j, "role", value.role);
}

void from_json(const Json& j, MemberInfo& value) {
    require(j, "user_id", value.userId);
    require(j, "name", value.name);
    optional(j, "avatar", value.avatar);
}

void from_json(const Json& j, ContactInfo& value) {
    require(j, "id", value.id);
    require(j, "name", value.name);
    optional(j, "email", value.email);
    optional(j, "organization", value.organization);
}

std::string ContactInfo::label() const {
    if (organization && !organization->empty()) return name + " \u2014 " + *organization;
    return name;
}

std::optional<std::string> ProjectReference::memberName(const std::optional<std::string>& userId) const {
    if (!userId) return std::nullopt;
    for (const auto& m : members)
        if (m.userId == *userId) return m.name;
    return std::nullopt;
}

std::optional<std::string> ProjectReference::contactName(const std::optional<std::string>& contactId) const {
    if (!contactId) return std::nullopt;
    for (const auto& c : contacts)
        if (c.id == *contactId) return c.name;
    return std::nullopt;
}

std::optional<std::string> ProjectReference::name(const std::optional<std::string>& id,
                                                  const std::vector<RefOption>& options) {
    if (!id) return std::nullopt;
    for (const auto& o : options)
        if (o.id == *id) return o.name;
    return std::nullopt;
}

}  // namespace vd::app::meetings
