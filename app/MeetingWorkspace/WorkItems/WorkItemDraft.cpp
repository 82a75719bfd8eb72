/*
 * Holds the rules that move a work item between its forms: suggestion or notes marker in, request
 * bodies or an updated marker out. The draft itself is plain data, so the factories fill it, the
 * edit card's checks read it, and the body builders and appliedTo turn it back without changing
 * it. Text is trimmed on the way out and not while it is edited, so a draft may hold stray spaces
 * that isValid, requesterProblem and the bodies ignore. Dates pass through parseDay on the way in
 * and formatDay on the way out, which keeps one text form for markers and requests alike.
 */
#include "app/MeetingWorkspace/WorkItems/WorkItemDraft.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

using Json = nlohmann::json;
using vd::unicode::trimWhitespace;

// A plain range test, independent of the locale and defined for negative char values, which
// std::isdigit is not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Does no checking of its own: parseDay must have seen that every character is a digit. With at
// most four of them the value stays below 10000, so it cannot overflow.
int digits(std::string_view text) {
    int value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
}

// An absent text and one that is no real day both come out as no day, so callers cannot tell the
// two apart.
std::optional<std::chrono::sys_days> dayOf(const std::optional<std::string>& text) {
    return text ? parseDay(*text) : std::nullopt;
}

std::optional<std::string> dayText(const std::optional<std::chrono::sys_days>& day) {
    return day ? std::optional<std::string>(formatDay(*day)) : std::nullopt;
}

// A value, or JSON null when absent.
template <typename T>
Json orNull(const std::optional<T>& value) {
    // Keeps the key in the body with an explicit null, where putIfSet leaves the key out
    // altogether.
    return value ? Json(*value) : Json(nullptr);
}

// Tests presence, not content: a value that is set but empty is still sent as "".
void putIfSet(Json& body, const char* key, const std::optional<std::string>& value) {
    if (value) body[key] = *value;
}

// For free text, where blank counts as absent: "  " adds no key, and " Call Ann " is sent as "Call
// Ann".
void putIfNotBlank(Json& body, const char* key, const std::string& text) {
    std::string trimmed = trimWhitespace(text);
    if (!trimmed.empty()) body[key] = std::move(trimmed);
}

}  // namespace

// Zero padding gives ten characters for the years 0 to 9999, the width parseDay expects: 5 March
// 2024 becomes "2024-03-05".
std::string formatDay(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

std::optional<std::chrono::sys_days> parseDay(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    const std::string_view day = text.substr(0, 10);
    // The shape is checked before any number is read: dashes at 4 and 7, digits in the other eight
    // places. Whatever follows the tenth character is not looked at.
    for (std::size_t i = 0; i < day.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? day[i] != '-' : !isDigit(day[i])) return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year{digits(day.substr(0, 4))},
                                          std::chrono::month{static_cast<unsigned>(digits(day.substr(5, 2)))},
                                          std::chrono::day{static_cast<unsigned>(digits(day.substr(8, 2)))}};
    // Without this test 2024-02-30 would pass on as 1 March, because the conversion to sys_days
    // counts days on from the first of the month.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

const char* WorkItemDraft::kindName(Kind kind) { return kind == Kind::ticket ? "ticket" : "task"; }

std::optional<WorkItemDraft::Kind> WorkItemDraft::kindNamed(std::string_view name) {
    if (name == "task") return Kind::task;
    if (name == "ticket") return Kind::ticket;
    return std::nullopt;
}

// Copies what the suggestion's payload offers; board, group, tags and requester keep their
// defaults for the user to fill in. A missing title becomes "", which isValid refuses until one is
// typed.
std::optional<WorkItemDraft> WorkItemDraft::fromSuggestion(const meetings::Suggestion& suggestion) {
    const auto kind = kindNamed(suggestion.kind);
    if (!kind) return std::nullopt;
    const auto& payload = suggestion.payload;
    WorkItemDraft draft;
    draft.sourceId = suggestion.id;
    draft.kind = *kind;
    draft.title = payload.title.value_or("");
    draft.details = payload.description.value_or("");
    draft.assigneeUserId = payload.assigneeUserId;
    draft.typeId = payload.taskTypeId;
    draft.statusId = payload.statusId;
    draft.priorityId = payload.priorityId;
    draft.categoryId = payload.categoryId;
    if (*kind == Kind::task) {
        // A due date that cannot be read is dropped and the suggestion is still offered. Tickets
        // skip this block, so their draft has neither a due date nor a priority name.
        if (payload.dueDate && !payload.dueDate->empty()) draft.dueDate = parseDay(*payload.dueDate);
        draft.priorityName = payload.priority;
        // The payload's own priority wins; the display name only stands in when there is none.
        if (!draft.priorityName && payload.display) draft.priorityName = payload.display->priorityName;
    }
    return draft;
}

WorkItemDraft WorkItemDraft::fromMarker(const MeetingMarker& marker, const std::string& meetingTitle) {
    WorkItemDraft draft;
    draft.sourceId = marker.id;
    draft.kind = Kind::task;
    draft.title = marker.text;
    // A marker without task fields gives a draft of just its id, its text as the title and the
    // origin line as details.
    if (const auto& fields = marker.fields) {
        draft.boardId = fields->boardId;
        draft.groupId = fields->groupId;
        draft.statusName = fields->statusName;
        draft.priorityName = fields->priorityName;
        draft.assigneeUserId = fields->assigneeUserId;
        draft.assigneeContactId = fields->assigneeContactId;
        draft.typeId = fields->typeId;
        draft.statusId = fields->statusId;
        draft.priorityId = fields->priorityId;
        draft.tagIds = fields->tagIds.value_or(std::vector<std::string>{});
        draft.dueDate = dayOf(fields->dueDate);
        draft.startDate = dayOf(fields->startDate);
    }
    // Details the user cleared stay cleared; only a marker that never had
    // any says where it came from.
    if (marker.fields && marker.fields->details) {
        draft.details = *marker.fields->details;
    } else {
        draft.details = "From meeting: " + meetingTitle;
    }
    return draft;
}

std::optional<std::string> WorkItemDraft::requesterProblem() const {
    if (kind != Kind::ticket) return std::nullopt;
    const std::string email = trimWhitespace(requesterEmail);
    const std::string name = trimWhitespace(requesterName);
    if (email.empty()) {
        if (name.empty()) return std::nullopt;  // filed on the user's own behalf
        return "Add the requester's email — a name alone files it under you.";
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= email.size()) {
        const std::size_t at = std::min(email.find('@', start), email.size());
        if (at > start) pieces.push_back(email.substr(start, at - start));
        start = at + 1;
    }
    const bool wellFormed = pieces.size() == 2 && !pieces[0].empty() && pieces[1].find('.') != std::string::npos &&
                            !pieces[1].ends_with('.');
    if (!wellFormed) return "That doesn't look like an email address.";
    return std::nullopt;
}

bool WorkItemDraft::isValid() const { return !trimWhitespace(title).empty() && !requesterProblem(); }

// This endpoint takes status and priority by name, not by id, so the draft's statusId and
// priorityId are not sent. Absent values leave their key out.
Json WorkItemDraft::boardItemBody() const {
    Json body = {{"title", trimWhitespace(title)}};
    putIfSet(body, "board_id", boardId);
    putIfSet(body, "group_id", groupId);
    putIfNotBlank(body, "description", details);
    putIfSet(body, "assignee_user_id", assigneeUserId);
    if (dueDate) body["due_date"] = formatDay(*dueDate);
    putIfSet(body, "status", statusName);
    putIfSet(body, "priority", priorityName);
    return body;
}

// The description, the tag list and a ticket's requester fields are sent even when empty, as "" or
// an empty array, unlike in the two creating bodies. The kind decides which second group of keys
// is added; a ticket's body has no dates or board.
Json WorkItemDraft::acceptBody() const {
    Json body = {
        {"title", trimWhitespace(title)},
        {"description", trimWhitespace(details)},
        {"assignee_user_id", orNull(assigneeUserId)},
        {"status_id", orNull(statusId)},
        {"priority_id", orNull(priorityId)},
        {"tag_ids", tagIds},
    };
    if (kind == Kind::ticket) {
        body["category_id"] = orNull(categoryId);
        body["assignment_group_id"] = orNull(assignmentGroupId);
        body["requester_name"] = trimWhitespace(requesterName);
        body["requester_email"] = trimWhitespace(requesterEmail);
    } else {
        // Without a board the service files the task where it decides.
        putIfSet(body, "board_id", boardId);
        body["task_type_id"] = orNull(typeId);
        body["due_date"] = orNull(dayText(dueDate));
        body["start_date"] = orNull(dayText(startDate));
        body["assignee_contact_id"] = orNull(assigneeContactId);
    }
    return body;
}

// The same draft values under other keys than in acceptBody: the assignee is "assigned_to", the
// type "task_type" and the tags "tags". The kind is not consulted, so callers choose this body for
// tasks themselves.
Json WorkItemDraft::taskCreateBody() const {
    Json body = {{"title", trimWhitespace(title)}};
    putIfNotBlank(body, "description", details);
    putIfSet(body, "assigned_to", assigneeUserId);
    putIfSet(body, "assignee_contact_id", assigneeContactId);
    if (dueDate) body["due_date"] = formatDay(*dueDate);
    if (startDate) body["start_date"] = formatDay(*startDate);
    putIfSet(body, "task_type", typeId);
    putIfSet(body, "status_id", statusId);
    putIfSet(body, "priority_id", priorityId);
    if (!tagIds.empty()) body["tags"] = tagIds;
    putIfSet(body, "board_id", boardId);
    return body;
}

// Starts from a copy, so what the draft does not cover, such as the marker's id, survives. The
// task fields are built anew and not merged, so a value cleared in the draft is cleared in the
// marker too.
MeetingMarker WorkItemDraft::appliedTo(const MeetingMarker& marker) const {
    MeetingMarker result = marker;
    result.text = trimWhitespace(title);
    MarkerTaskFields fields;
    fields.boardId = boardId;
    // Set even when empty: fromMarker takes a present but empty text as details the user cleared,
    // and would otherwise put the "From meeting" line back.
    fields.details = trimWhitespace(details);
    fields.assigneeUserId = assigneeUserId;
    fields.assigneeContactId = assigneeContactId;
    fields.dueDate = dayText(dueDate);
    fields.startDate = dayText(startDate);
    fields.typeId = typeId;
    fields.statusId = statusId;
    fields.priorityId = priorityId;
    // No tags are stored as an absent list, which fromMarker reads back as an empty one.
    if (!tagIds.empty()) fields.tagIds = tagIds;
    fields.groupId = groupId;
    fields.statusName = statusName;
    fields.priorityName = priorityName;
    result.fields = std::move(fields);
    return result;
}

void WorkItemDraft::toggleTag(const std::string& tagId) {
    const auto it = std::find(tagIds.begin(), tagIds.end(), tagId);
    if (it != tagIds.end()) {
        tagIds.erase(it);
    } else {
        tagIds.push_back(tagId);
    }
}

}  // namespace vd::app
