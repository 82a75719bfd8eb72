/*
 * Ties the meetings client's records to their JSON form through tables that pair a JSON key with a
 * struct member, used for request bodies and for replies. Outgoing data passes two checks that
 * throw an APIError: wholeSeconds turns a measured duration into the integer to be sent, and the
 * hand-written speaker writer refuses embeddings that JSON cannot carry. The remaining functions
 * work on records already decoded: they choose a workspace name, filter and find board parts,
 * order projects and turn ids into names. They keep no state between calls and return copies, so a
 * result outlives the record it came from.
 */
#include "app/Meetings/Service/MeetingsAPIRecords.hpp"

#include <algorithm>
#include <cmath>

#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "platform/json/Json.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::meetings {

using vd::json::Json;

// The member's type decides how strict a key is: a std::string must be present as a string, a
// std::optional may be missing. "is_personal" is a std::string, so a JSON boolean true there fails
// the whole reply instead of marking the meeting personal.
VD_JSON_FIELDS(QuickStart, json::field("project_id", &QuickStart::project_id),
               json::field("agenda_id", &QuickStart::agenda_id), json::field("title", &QuickStart::title),
               json::field("is_personal", &QuickStart::is_personal), json::field("note_id", &QuickStart::note_id))

VD_JSON_FIELDS(CreatedAgenda::Inner, json::field("id", &CreatedAgenda::Inner::id))
VD_JSON_FIELDS(CreatedAgenda, json::field("agenda", &CreatedAgenda::agenda),
               json::field("note_id", &CreatedAgenda::note_id))

VD_JSON_FIELDS(CreatedRecording::Inner, json::field("id", &CreatedRecording::Inner::id))
VD_JSON_FIELDS(CreatedRecording, json::field("recording", &CreatedRecording::recording))

VD_JSON_FIELDS(MeetingPlace, json::field("project_id", &MeetingPlace::project_id),
               json::field("agenda_id", &MeetingPlace::agenda_id), json::field("note_id", &MeetingPlace::note_id))

VD_JSON_FIELDS(RecordingSummary, json::field("id", &RecordingSummary::id),
               json::field("client_ref", &RecordingSummary::client_ref))

SegmentPayload SegmentPayload::from(const vd::app::LiveSegment& segment) {
    // The values are matched to the members by position, so their order must follow the
    // declaration in SegmentPayload. Exchanging startMs and endMs would still compile and send
    // segments that run backwards.
    return {segment.seq, segment.startMs, segment.endMs, segment.text, segment.speakerKey, segment.isFinal};
}

// Both pushSegments and the segment list inside FinalizePayload are written through this table, so
// a changed key alters two requests at once.
VD_JSON_FIELDS(SegmentPayload, json::field("seq", &SegmentPayload::seq),
               json::field("start_ms", &SegmentPayload::start_ms), json::field("end_ms", &SegmentPayload::end_ms),
               json::field("text", &SegmentPayload::text), json::field("speaker_key", &SegmentPayload::speaker_key),
               json::field("is_final", &SegmentPayload::is_final))

std::int64_t FinalizePayload::wholeSeconds(double seconds) {
    // Doubles at or beyond 2^63 do not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Rounding comes first so that the range check sees the very value that is cast. NaN and
    // infinity pass through std::round unchanged and are still caught below. Negative input is
    // accepted: -2.5 gives -3.
    const double rounded = std::round(seconds);
    if (!std::isfinite(rounded) || rounded >= kLimit || rounded < -kLimit)
        throw APIError::invalidBody("the duration is not a finite number of seconds");
    // Casting a double outside the target's range is undefined behaviour, so the check has to come
    // before this. Its bounds differ on purpose: -2^63 is itself a valid int64 and passes, while
    // 2^63 is one more than the largest and is refused.
    return static_cast<std::int64_t>(rounded);
}

namespace {

// One table serves both to_json and from_json below, so the keys written and the keys read cannot
// drift apart.
auto speakerFields() {
    using Speaker = FinalizePayload::Speaker;
    return json::fields(json::field("speaker_key", &Speaker::speaker_key),
                        json::field("embedding", &Speaker::embedding));
}

}  // namespace

// Written by hand because a check must run before the fields are written. MeetingsAPI::finalize
// builds its whole body before it calls perform, so an exception from here means that no request
// goes out.
void to_json(Json& j, const FinalizePayload::Speaker& value) {
    // The JSON writer would send a non-finite value as null; the message
    // names the speaker, which the embedding alone does not know.
    if (value.embedding) {
        // A single NaN or infinity rejects the whole payload, not just this speaker. An embedding
        // that is present but empty has nothing to check and passes.
        for (const float v : *value.embedding)
            if (!std::isfinite(v))
                throw APIError::invalidBody("the embedding of speaker \"" + value.speaker_key + "\" is not finite");
    }
    speakerFields().write(j, value);
}

// Reading has no finiteness check; that rule holds for writing only.
void from_json(const Json& j, FinalizePayload::Speaker& value) { speakerFields().read(j, value); }

// Entries of "speakers" go through the hand-written pair above and can throw. "duration_seconds"
// is written as it stands, so whoever fills it has to go through wholeSeconds first.
VD_JSON_FIELDS(FinalizePayload, json::field("duration_seconds", &FinalizePayload::duration_seconds),
               json::field("segments", &FinalizePayload::segments), json::field("speakers", &FinalizePayload::speakers),
               json::field("speaker_remap", &FinalizePayload::speaker_remap))

VD_JSON_FIELDS(AudioUpload, json::field("upload_url", &AudioUpload::upload_url),
               json::field("file_key", &AudioUpload::file_key), json::field("content_type", &AudioUpload::content_type))

VD_JSON_FIELDS(CurrentUser::Profile, json::field("id", &CurrentUser::Profile::id),
               json::field("name", &CurrentUser::Profile::name), json::field("email", &CurrentUser::Profile::email),
               json::field("image", &CurrentUser::Profile::image),
               json::field("current_workspace_id", &CurrentUser::Profile::current_workspace_id))
VD_JSON_FIELDS(CurrentUser::Workspace, json::field("workspace_id", &CurrentUser::Workspace::workspace_id),
               json::field("workspace_name", &CurrentUser::Workspace::workspace_name))
VD_JSON_FIELDS(CurrentUser, json::field("user", &CurrentUser::user),
               json::field("workspaces", &CurrentUser::workspaces))

std::optional<std::string> CurrentUser::currentWorkspaceName() const {
    // A current id that matches no listed workspace is not an error; it falls through to the first
    // workspace. With current id "w9" and workspaces "w1" and "w2", the result is the name of
    // "w1".
    if (user.current_workspace_id) {
        for (const auto& w : workspaces)
            if (w.workspace_id == *user.current_workspace_id) return w.workspace_name;
    }
    // This guard is what makes front() below valid, since calling it on an empty vector is
    // undefined.
    if (workspaces.empty()) return std::nullopt;
    return workspaces.front().workspace_name;
}

// The tables from here on mix three kinds of entry. A plain field is strict, a defaulted one also
// takes an absent or null key as the member's default, and a lenient one falls back even when the
// value is unreadable. Making a lenient entry strict would let one bad suggestion discard the
// summary that came with it.
VD_JSON_FIELDS(ProjectSummary, json::field("id", &ProjectSummary::id), json::field("name", &ProjectSummary::name),
               json::field("code", &ProjectSummary::code), json::field("icon", &ProjectSummary::icon),
               json::field("is_favorite", &ProjectSummary::is_favorite))

VD_JSON_FIELDS(FolderInfo, json::field("id", &FolderInfo::id), json::field("name", &FolderInfo::name),
               json::field("parent_id", &FolderInfo::parent_id))

VD_JSON_FIELDS(DestinationSuggestion, json::field("project_id", &DestinationSuggestion::project_id),
               json::field("name", &DestinationSuggestion::name), json::field("hits", &DestinationSuggestion::hits))

VD_JSON_FIELDS(SuggestionPayload::Display, json::field("status_name", &SuggestionPayload::Display::statusName),
               json::field("due_date", &SuggestionPayload::Display::dueDate),
               json::field("assignee_name", &SuggestionPayload::Display::assigneeName),
               json::field("priority_name", &SuggestionPayload::Display::priorityName),
               json::field("category_name", &SuggestionPayload::Display::categoryName))

VD_JSON_FIELDS(SuggestionPayload, json::field("title", &SuggestionPayload::title),
               json::field("description", &SuggestionPayload::description),
               json::field("task_title", &SuggestionPayload::taskTitle),
               json::field("ticket_title", &SuggestionPayload::ticketTitle),
               json::field("assignee_user_id", &SuggestionPayload::assigneeUserId),
               json::field("due_date", &SuggestionPayload::dueDate),
               json::field("task_type_id", &SuggestionPayload::taskTypeId),
               json::field("status_id", &SuggestionPayload::statusId),
               json::field("priority_id", &SuggestionPayload::priorityId),
               json::field("category_id", &SuggestionPayload::categoryId),
               json::field("priority", &SuggestionPayload::priority),
               json::field("display", &SuggestionPayload::display))

VD_JSON_FIELDS(Suggestion, json::field("id", &Suggestion::id), json::field("kind", &Suggestion::kind),
               json::field("status", &Suggestion::status), json::field("payload", &Suggestion::payload))

VD_JSON_FIELDS(AssistantState, json::field("summary", &AssistantState::summary),
               json::lenient("key_points", &AssistantState::keyPoints),
               json::lenient("suggestions", &AssistantState::suggestions))

VD_JSON_FIELDS(LocalSummary, json::field("summary", &LocalSummary::summary), json::field("todos", &LocalSummary::todos))

VD_JSON_FIELDS(RecapSummary, json::field("summary", &RecapSummary::summary))

VD_JSON_FIELDS(SpottedTerm, json::field("kind", &SpottedTerm::kind), json::field("term", &SpottedTerm::term),
               json::defaulted("context", &SpottedTerm::context), json::field("quote", &SpottedTerm::quote))

VD_JSON_FIELDS(ResearchSource, json::field("path", &ResearchSource::path), json::field("label", &ResearchSource::label),
               json::field("project_name", &ResearchSource::project_name),
               json::field("excerpt", &ResearchSource::excerpt))

VD_JSON_FIELDS(ResearchLink, json::field("title", &ResearchLink::title), json::field("url", &ResearchLink::url))

VD_JSON_FIELDS(WebAnswer, json::field("summary", &WebAnswer::summary), json::field("links", &WebAnswer::links))

VD_JSON_FIELDS(ResolvedTerm::Answer::Source, json::field("title", &ResolvedTerm::Answer::Source::title),
               json::field("kind", &ResolvedTerm::Answer::Source::kind),
               json::field("path", &ResolvedTerm::Answer::Source::path),
               json::field("url", &ResolvedTerm::Answer::Source::url))

VD_JSON_FIELDS(ResolvedTerm::Answer, json::defaulted("text", &ResolvedTerm::Answer::text),
               json::field("confidence", &ResolvedTerm::Answer::confidence),
               json::field("workspace_answered", &ResolvedTerm::Answer::workspace_answered),
               json::lenient("sources", &ResolvedTerm::Answer::sources))

VD_JSON_FIELDS(ResolvedTerm, json::defaulted("workspace", &ResolvedTerm::workspace),
               json::field("web", &ResolvedTerm::web), json::defaulted("web_available", &ResolvedTerm::web_available),
               json::lenient("answer", &ResolvedTerm::answer))

VD_JSON_FIELDS(BoardOption, json::field("id", &BoardOption::id), json::field("title", &BoardOption::title))

VD_JSON_FIELDS(BoardDetail::Group, json::field("id", &BoardDetail::Group::id),
               json::field("name", &BoardDetail::Group::name),
               json::field("is_archived", &BoardDetail::Group::is_archived))
VD_JSON_FIELDS(BoardDetail::Option, json::field("id", &BoardDetail::Option::id),
               json::field("name", &BoardDetail::Option::name),
               json::field("is_default", &BoardDetail::Option::is_default))
VD_JSON_FIELDS(BoardDetail::Field, json::field("id", &BoardDetail::Field::id),
               json::field("name", &BoardDetail::Field::name), json::field("type", &BoardDetail::Field::type),
               json::field("options", &BoardDetail::Field::options))
VD_JSON_FIELDS(BoardDetail, json::field("id", &BoardDetail::id), json::field("groups", &BoardDetail::groups),
               json::field("fields", &BoardDetail::fields))

std::vector<BoardDetail::Group> BoardDetail::liveGroups() const {
    std::vector<Group> live;
    // An absent flag compares unequal to true, so a group without "is_archived" counts as live.
    // Testing the dereferenced optional instead would be undefined for such a group.
    for (const auto& g : groups)
        if (g.is_archived != true) live.push_back(g);
    return live;
}

std::optional<BoardDetail::Field> BoardDetail::field(const std::string& type) const {
    // When several fields share a type, the later ones cannot be reached through this method. The
    // copy returned carries the field's options with it.
    for (const auto& f : fields)
        if (f.type == type) return f;
    return std::nullopt;
}

// Because a bad name reads as an empty string, an option found by id may still have nothing to
// show.
VD_JSON_FIELDS(RefOption, json::field("id", &RefOption::id), json::lenient("name", &RefOption::name),
               json::lenient("color", &RefOption::color), json::lenient("is_default", &RefOption::isDefault))

VD_JSON_FIELDS(AgendaAttendee, json::field("id", &AgendaAttendee::id), json::field("name", &AgendaAttendee::name),
               json::field("email", &AgendaAttendee::email), json::field("role", &AgendaAttendee::role))

VD_JSON_FIELDS(MemberInfo, json::field("user_id", &MemberInfo::userId), json::field("name", &MemberInfo::name),
               json::field("avatar", &MemberInfo::avatar))

VD_JSON_FIELDS(ContactInfo, json::field("id", &ContactInfo::id), json::field("name", &ContactInfo::name),
               json::field("email", &ContactInfo::email), json::field("organization", &ContactInfo::organization))

std::vector<ProjectSummary> ProjectSummary::sortedForPicker(std::vector<ProjectSummary> projects) {
    // The comparator must remain a strict weak ordering, so each key decides only when the keys
    // before it tie. Entries equal in all the keys, such as duplicates of one project, keep their
    // incoming order.
    std::stable_sort(projects.begin(), projects.end(), [](const ProjectSummary& a, const ProjectSummary& b) {
        // Compares isFavorite() and not the raw optional, so an absent flag and an explicit false
        // rank the same.
        if (a.isFavorite() != b.isFavorite()) return a.isFavorite();
        // With numbers ordered by value, "Plan 2" comes before "Plan 10", which a plain byte
        // comparison would reverse.
        if (const int byName = vd::unicode::compareNames(a.name, b.name); byName != 0) return byName < 0;
        // Settles names that differ only in case: "Alpha" precedes "alpha" because the byte for
        // "A" is smaller. Without this step such names would be ordered by id.
        if (a.name != b.name) return a.name < b.name;
        // UTF-8 byte order is code-point order.
        return a.id < b.id;
    });
    return projects;
}

std::string ContactInfo::label() const {
    // The emptiness test keeps a present but blank organization from leaving a dangling dash after
    // the name.
    if (organization && !organization->empty()) return name + " \u2014 " + *organization;
    return name;
}

// No result can also mean that the member list could not be read, since such a list is left empty;
// it does not prove that the user is not a member.
std::optional<std::string> ProjectReference::memberName(const std::optional<std::string>& userId) const {
    // Returning here for an absent id is what allows the loop to dereference userId.
    if (!userId) return std::nullopt;
    for (const auto& m : members)
        if (m.userId == *userId) return m.name;
    return std::nullopt;
}

std::optional<std::string> ProjectReference::contactName(const std::optional<std::string>& contactId) const {
    if (!contactId) return std::nullopt;
    // Gives the bare name, without the organization that ContactInfo::label() would add.
    for (const auto& c : contacts)
        if (c.id == *contactId) return c.name;
    return std::nullopt;
}

// Static because it reads only the list handed in. The caller must pass the list the id belongs
// to: the same id in another list would yield that other option's name.
std::optional<std::string> ProjectReference::name(const std::optional<std::string>& id,
                                                  const std::vector<RefOption>& options) {
    if (!id) return std::nullopt;
    for (const auto& o : options)
        if (o.id == *id) return o.name;
    // No value means that the id was not found, which differs from a found option whose name is
    // empty; callers that show a fallback text need to handle both.
    return std::nullopt;
}

}  // namespace vd::app::meetings
