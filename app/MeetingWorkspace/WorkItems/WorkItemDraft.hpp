#pragma once

// The one editable value behind every work item a meeting files into the
// service: a task (an item on one of the project's boards) or a ticket (a
// service-desk request). It is made from an assistant suggestion or from a
// task marker of the notes, edited, written back into its marker, and
// turned into the request body of the endpoint that files it. Each endpoint
// names the same fields its own way, and the bodies follow them.
//
// Days carry no time: they are calendar days, read and written as
// "yyyy-MM-dd" in UTC, so a day written reads back as the same text.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app {

// "yyyy-MM-dd" of a calendar day.
std::string formatDay(std::chrono::sys_days day);
// The day of the first ten characters of TEXT when they are "yyyy-MM-dd"
// of a real calendar day ("2024-05-17T10:00:00Z" reads 17 May 2024); none
// otherwise (empty, "17/05/2024", "2024-02-30").
std::optional<std::chrono::sys_days> parseDay(std::string_view text);

struct WorkItemDraft {
    enum class Kind { task, ticket };

    std::string sourceId;  // the suggestion's or the marker's id
    Kind kind = Kind::task;
    std::string title;
    std::optional<std::string> boardId;
    std::optional<std::string> groupId;
    std::optional<std::string> statusName;
    std::optional<std::string> priorityName;
    std::string details;
    std::optional<std::string> assigneeUserId;
    std::optional<std::string> assigneeContactId;
    std::optional<std::chrono::sys_days> dueDate;
    std::optional<std::chrono::sys_days> startDate;
    std::optional<std::string> typeId;
    std::optional<std::string> statusId;
    std::optional<std::string> priorityId;
    std::optional<std::string> categoryId;
    std::optional<std::string> assignmentGroupId;
    std::string requesterName;
    std::string requesterEmail;
    std::vector<std::string> tagIds;  // in the order they were added

    bool operator==(const WorkItemDraft&) const = default;
    const std::string& id() const { return sourceId; }

    // "task" / "ticket", and back by exact equality.
    static const char* kindName(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view name);

    // From an assistant suggestion; none for a kind other than "task" or
    // "ticket" (the "update" kinds change an existing item instead).
    static std::optional<WorkItemDraft> fromSuggestion(const meetings::Suggestion& suggestion);
    // From a notes marker of the meeting titled MEETINGTITLE: always a task.
    static WorkItemDraft fromMarker(const MeetingMarker& marker, const std::string& meetingTitle);

    // The message the edit card shows for a ticket's requester, if any.
    std::optional<std::string> requesterProblem() const;
    // A title that is not blank and no requester problem; the board plays
    // no part.
    bool isValid() const;

    // Creating a board item (a task suggestion accepted, a task marker of a
    // meeting with an agenda filed as a follow-up).
    nlohmann::json boardItemBody() const;
    // Accepting a suggestion: absent values go as null (but "board_id").
    nlohmann::json acceptBody() const;
    // Creating a plain task of the project.
    nlohmann::json taskCreateBody() const;

    // MARKER with this draft written into it; the kind and the ticket-only
    // fields stay out of it.
    MeetingMarker appliedTo(const MeetingMarker& marker) const;

    // Removes the first occurrence of TAGID, or appends it when absent.
    void toggleTag(const std::string& tagId);
};

}  // namespace vd::app
