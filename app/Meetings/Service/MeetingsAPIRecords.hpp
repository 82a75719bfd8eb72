#pragma once

// The records the meetings client sends and reads. Reply records name their
// fields after the JSON keys and decode strictly: a required key that is
// missing, null or of another type fails the whole reply; an optional key
// may be absent or null; unknown keys are ignored; the only fallbacks are
// the ones noted at a field. Lists keep the reply's order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace vd::app {
struct LiveSegment;
}

namespace vd::app::meetings {

// The reply of calls whose reply carries nothing needed: any well-formed
// JSON document; an empty body is not one.
struct EmptyReply {};

// ---- Registration ---------------------------------------------------------

struct QuickStart {
    std::string project_id;
    std::string agenda_id;
    std::string title;
    std::string is_personal;  // a string: exactly "true" marks a personal meeting
    std::optional<std::string> note_id;

    bool isPersonal() const { return is_personal == "true"; }
};
VD_JSON_RECORD(QuickStart);

struct CreatedAgenda {
    struct Inner {
        std::string id;
    };
    Inner agenda;
    std::optional<std::string> note_id;
};
VD_JSON_RECORD(CreatedAgenda);

struct CreatedRecording {
    struct Inner {
        std::string id;
    };
    Inner recording;
};
VD_JSON_RECORD(CreatedRecording);

// The meeting (its project, agenda and note) that a quick start or an
// agenda's creation sent with a client reference made; the reply of the
// look-up by that reference.
struct MeetingPlace {
    std::string project_id;
    std::string agenda_id;
    std::optional<std::string> note_id;
};
VD_JSON_RECORD(MeetingPlace);

// One recording of an agenda: its id and the client reference it was
// created with, when it was.
struct RecordingSummary {
    std::string id;
    std::optional<std::string> client_ref;
};
VD_JSON_RECORD(RecordingSummary);

// ---- Transcript, finalize and audio ----------------------------------------

// One transcript segment on the wire; all six keys are always sent.
struct SegmentPayload {
    std::int64_t seq = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
    std::string speaker_key;  // "mic" for the local microphone
    bool is_final = false;

    static SegmentPayload from(const vd::app::LiveSegment& segment);
    bool operator==(const SegmentPayload&) const = default;
};
VD_JSON_RECORD(SegmentPayload);

struct FinalizePayload {
    struct Speaker {
        std::string speaker_key;
        std::optional<std::vector<float>> embedding;  // left out when absent
        bool operator==(const Speaker&) const = default;
    };
    std::int64_t duration_seconds = 0;
    std::vector<SegmentPayload> segments;
    std::vector<Speaker> speakers;
    std::map<std::string, std::string> speaker_remap;

    // SECONDS rounded to the nearest whole second, halves away from zero
    // (12.5 gives 13). Throws APIError (invalidBody) for a duration that is
    // not finite or does not fit.
    static std::int64_t wholeSeconds(double seconds);
    bool operator==(const FinalizePayload&) const = default;
};
// Throws APIError (invalidBody) for an embedding value that is not finite.
VD_JSON_RECORD(FinalizePayload);

struct AudioUpload {
    std::string upload_url;    // absolute, pre-signed
    std::string file_key;      // sent back through updateRecording
    std::string content_type;  // the upload's Content-Type
};
VD_JSON_RECORD(AudioUpload);

// ---- Account and projects --------------------------------------------------

struct CurrentUser {
    struct Profile {
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::optional<std::string> email;
        std::optional<std::string> image;
        std::optional<std::string> current_workspace_id;
    };
    struct Workspace {
        std::string workspace_id;
        std::string workspace_name;
    };
    Profile user;
    std::vector<Workspace> workspaces;

    // The current workspace's name, else the first workspace's; none
    // without workspaces.
    std::optional<std::string> currentWorkspaceName() const;
};
VD_JSON_RECORD(CurrentUser);

struct ProjectSummary {
    std::string id;
    std::string name;
    std::optional<std::string> code;
    std::optional<std::string> icon;
    std::optional<bool> is_favorite;
    bool operator==(const ProjectSummary&) const = default;

    bool isFavorite() const { return is_favorite.value_or(false); }
    // The order projects are offered in: favourites first, then by name as
    // file managers order names (case-blind, numbers by value; names that
    // differ only in case still in a fixed order), then by id. Stable.
    static std::vector<ProjectSummary> sortedForPicker(std::vector<ProjectSummary> projects);
};
VD_JSON_RECORD(ProjectSummary);

// ---- Agendas and filing ----------------------------------------------------

struct FolderInfo {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;  // none at the top level
    bool operator==(const FolderInfo&) const = default;
};
VD_JSON_RECORD(FolderInfo);

struct DestinationSuggestion {
    std::string project_id;
    std::optional<std::string> name;
    std::int64_t hits = 0;
    bool operator==(const DestinationSuggestion&) const = default;
};
VD_JSON_RECORD(DestinationSuggestion);

// ---- Assistant, summaries ---------------------------------------------------

struct SuggestionPayload {
    struct Display {
        std::optional<std::string> statusName;
        std::optional<std::string> dueDate;
        std::optional<std::string> assigneeName;
        std::optional<std::string> priorityName;
        std::optional<std::string> categoryName;
        bool operator==(const Display&) const = default;
    };
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> taskTitle;
    std::optional<std::string> ticketTitle;
    std::optional<std::string> assigneeUserId;
    std::optional<std::string> dueDate;
    std::optional<std::string> taskTypeId;
    std::optional<std::string> statusId;
    std::optional<std::string> priorityId;
    std::optional<std::string> categoryId;
    std::optional<std::string> priority;
    std::optional<Display> display;
    bool operator==(const SuggestionPayload&) const = default;
};
VD_JSON_RECORD(SuggestionPayload);

struct Suggestion {
    std::string id;
    std::string kind;    // "task", "ticket", "update", ...
    std::string status;  // "pending" while undecided
    SuggestionPayload payload;
    bool operator==(const Suggestion&) const = default;
};
VD_JSON_RECORD(Suggestion);

// The reply must be an object and "summary" a string when present; a wrong
// "key_points" gives no key points and a wrong "suggestions" (one bad
// entry included) no suggestions.
struct AssistantState {
    std::optional<std::string> summary;
    std::vector<std::string> keyPoints;
    std::vector<Suggestion> suggestions;
};
VD_JSON_RECORD(AssistantState);

struct LocalSummary {
    std::string summary;
    std::vector<std::string> todos;
};
VD_JSON_RECORD(LocalSummary);

struct RecapSummary {
    std::optional<std::string> summary;
};
VD_JSON_RECORD(RecapSummary);

// ---- Live term spotting -----------------------------------------------------

struct SpottedTerm {
    std::optional<std::string> kind;  // "question" marks a question
    std::string term;
    std::string context;  // absent or null: ""
    std::optional<std::string> quote;
    bool operator==(const SpottedTerm&) const = default;
};
VD_JSON_RECORD(SpottedTerm);

// The spotting reply: the terms, and whether the service has settled
// ("spotted").
struct SpotResult {
    std::vector<SpottedTerm> terms;
    bool settled = false;
};

struct ResearchSource {
    std::optional<std::string> path;
    std::string label;
    std::optional<std::string> project_name;
    std::string excerpt;
    bool operator==(const ResearchSource&) const = default;
};
VD_JSON_RECORD(ResearchSource);

struct ResearchLink {
    std::string title;
    std::string url;
    bool operator==(const ResearchLink&) const = default;
};
VD_JSON_RECORD(ResearchLink);

struct WebAnswer {
    std::optional<std::string> summary;
    std::optional<std::vector<ResearchLink>> links;
    bool operator==(const WebAnswer&) const = default;
};
VD_JSON_RECORD(WebAnswer);

struct ResolvedTerm {
    struct Answer {
        struct Source {
            std::string title;
            std::optional<std::string> kind;
            std::optional<std::string> path;  // inside the service's web application
            std::optional<std::string> url;   // absolute
            bool operator==(const Source&) const = default;
        };
        std::string text;  // absent or null: ""
        std::optional<std::string> confidence;
        std::optional<bool> workspace_answered;
        std::vector<Source> sources;  // absent, null or unreadable: none
        bool operator==(const Answer&) const = default;
    };
    std::vector<ResearchSource> workspace;  // absent or null: none
    std::optional<WebAnswer> web;
    bool web_available = false;    // absent or null: false
    std::optional<Answer> answer;  // unreadable: none
};
VD_JSON_RECORD(ResolvedTerm);

// ---- Boards, options and people ---------------------------------------------

struct BoardOption {
    std::string id;
    std::string title;
    bool operator==(const BoardOption&) const = default;
};
VD_JSON_RECORD(BoardOption);

struct BoardDetail {
    struct Group {
        std::string id;
        std::string name;
        std::optional<bool> is_archived;
        bool operator==(const Group&) const = default;
    };
    struct Option {
        std::string id;
        std::string name;
        std::optional<bool> is_default;
        bool operator==(const Option&) const = default;
    };
    struct Field {
        std::string id;
        std::string name;
        std::string type;  // the service's field type, compared exactly
        std::optional<std::vector<Option>> options;
        bool operator==(const Field&) const = default;
    };
    std::string id;
    std::vector<Group> groups;
    std::vector<Field> fields;

    // The groups not archived, in reply order.
    std::vector<Group> liveGroups() const;
    // The first field of TYPE (exact), if any.
    std::optional<Field> field(const std::string& type) const;
    bool operator==(const BoardDetail&) const = default;
};
VD_JSON_RECORD(BoardDetail);

// One choice of a project's option list. Only "id" is required; a bad
// "name" reads "", a bad "color" none and a bad "is_default" false.
struct RefOption {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    bool isDefault = false;
    bool operator==(const RefOption&) const = default;
};
VD_JSON_RECORD(RefOption);

struct AgendaAttendee {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> role;  // a role option's id
    bool operator==(const AgendaAttendee&) const = default;
};
VD_JSON_RECORD(AgendaAttendee);

struct MemberInfo {
    std::string userId;  // "user_id"
    std::string name;
    std::optional<std::string> avatar;
    bool operator==(const MemberInfo&) const = default;
};
VD_JSON_RECORD(MemberInfo);

struct ContactInfo {
    std::string id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> organization;

    // "name — organization" when there is a non-empty organization, else
    // the name.
    std::string label() const;
    bool operator==(const ContactInfo&) const = default;
};
VD_JSON_RECORD(ContactInfo);

// Everything a work-item editor shows and picks for one project; a list
// that could not be read is empty.
struct ProjectReference {
    std::vector<BoardOption> boards;
    std::map<std::string, BoardDetail> boardDetails;  // by board id; at most the first 25 boards
    std::vector<MemberInfo> members;
    std::vector<ContactInfo> contacts;
    std::vector<RefOption> taskTypes;       // always empty
    std::vector<RefOption> taskStatuses;    // always empty
    std::vector<RefOption> taskPriorities;  // always empty
    std::vector<RefOption> ticketStatuses;
    std::vector<RefOption> ticketCategories;
    std::vector<RefOption> ticketPriorities;
    std::vector<RefOption> assignmentGroups;
    std::vector<RefOption> tags;
    // Why the board list could not be read (the sentence shown for the
    // failed call); none when it was read. An empty list is then no proof
    // that the project has no boards.
    std::optional<std::string> boardsError;

    // The name of the first member / contact / option whose id equals ID
    // exactly; none for an absent id or no match.
    std::optional<std::string> memberName(const std::optional<std::string>& userId) const;
    std::optional<std::string> contactName(const std::optional<std::string>& contactId) const;
    static std::optional<std::string> name(const std::optional<std::string>& id, const std::vector<RefOption>& options);
    bool operator==(const ProjectReference&) const = default;
};

}  // namespace vd::app::meetings
