// The signed-in user, projects and recording consent; agendas, notes and
// filing; the notes co-editing socket.

#include <algorithm>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "app/Meetings/Service/MeetingsText.hpp"
#include "app/core/ServiceAddress.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;

// Replies are only read, so each record's table serves its reader alone.

struct ConsentReply {
    // Only the presence of this value matters to the caller; its text is not parsed as a time.
    std::optional<std::string> acknowledged_at;
};
// Reading relies on from_json being found through the record's own namespace, so each reader has
// to stay beside its struct.
void from_json(const Json& j, ConsentReply& value) {
    json::fields(json::field("acknowledged_at", &ConsentReply::acknowledged_at)).read(j, value);
}

// Mirrors the nesting of the reply, {"note": {...}}, so the inner record needs a reader of its own
// besides the outer one.
struct NoteReply {
    struct Note {
        std::string id;
        std::string title;
        std::string note_type;
        // Optional, so a note without content stays distinct from one whose content is an empty
        // text; agendaDestination receives that difference unchanged.
        std::optional<std::string> content;
    };
    Note note;
};
void from_json(const Json& j, NoteReply::Note& value) {
    using Note = NoteReply::Note;
    json::fields(json::field("id", &Note::id), json::field("title", &Note::title),
                 json::field("note_type", &Note::note_type), json::field("content", &Note::content))
        .read(j, value);
}
void from_json(const Json& j, NoteReply& value) { json::fields(json::field("note", &NoteReply::note)).read(j, value); }

// The content sits one level down, under "agenda", and stays optional up to agendaContent's own
// result.
struct AgendaReply {
    struct Inner {
        std::optional<std::string> content;
    };
    Inner agenda;
};
void from_json(const Json& j, AgendaReply::Inner& value) {
    json::fields(json::field("content", &AgendaReply::Inner::content)).read(j, value);
}
void from_json(const Json& j, AgendaReply& value) {
    json::fields(json::field("agenda", &AgendaReply::agenda)).read(j, value);
}

struct TokenReply {
    std::string token;
};
void from_json(const Json& j, TokenReply& value) {
    json::fields(json::field("token", &TokenReply::token)).read(j, value);
}

}  // namespace

CurrentUser MeetingsAPI::currentUser() { return core_->perform<CurrentUser>("GET", "/api/v1/users/me"); }

std::vector<ProjectSummary> MeetingsAPI::projects() {
    return readList<ProjectSummary>(*core_, "/api/v1/projects", "projects");
}

bool MeetingsAPI::recordingConsentAcknowledged() {
    // Any acknowledged_at value counts as consent, whatever it says; an empty optional gives
    // false. A failed request throws instead of answering false.
    return core_->perform<ConsentReply>("GET", "/api/v1/me/recording-consent").acknowledged_at.has_value();
}

// The body is an empty JSON object rather than no body. Nothing is returned, so coming back
// without an exception is the only sign of success.
void MeetingsAPI::acknowledgeRecordingConsent() {
    core_->perform<EmptyReply>("POST", "/api/v1/me/recording-consent", Json::object());
}

std::vector<AgendaNoteOption> MeetingsAPI::agendaNotes(const std::string& projectId) {
    // The project id goes into the query here, not into a path segment, so it is percent-encoded
    // by hand instead of going through apiPath. Unencoded, an id such as "a&b" would end the
    // parameter at "a".
    const auto items = readList<AgendaNavigationItem>(
        *core_, "/api/v1/me/notes/navigation-tree?project_id=" + vd::net::percentEncode(projectId), "items");
    auto options = AgendaNavigationItem::agendas(items, {});
    const text::Collation collation(text::Order::standard);
    // Titles that compare equal, such as "Plan" and "plan", keep the order in which agendas() gave
    // them, because the sort is stable. The collation is built once outside the lambda, since the
    // comparison runs many times per sort.
    std::stable_sort(options.begin(), options.end(), [&](const AgendaNoteOption& a, const AgendaNoteOption& b) {
        return collation.compare(a.title, b.title) < 0;
    });
    return options;
}

// Fetches the note and lets agendaDestination decide from its content and type. The note's id and
// title are taken from the reply, while the project id is the caller's and is not checked against
// the note.
AgendaDestination MeetingsAPI::resolveAgenda(const std::string& projectId, const std::string& noteId) {
    const auto reply = core_->perform<NoteReply>("GET", apiPath("/api/v1/me/notes/note/", Id{noteId}));
    return agendaDestination(reply.note.content, reply.note.note_type, reply.note.id, reply.note.title, projectId);
}

AgendaDestination MeetingsAPI::agendaDestination(const std::optional<std::string>& content, const std::string& noteType,
                                                 const std::string& noteId, const std::string& title,
                                                 const std::string& projectId) {
    // The namespace qualifier is needed: a bare agendaDestination would find this member first and
    // call itself without end.
    return meetings::agendaDestination(content, noteType, noteId, title, projectId);
}

std::vector<FolderInfo> MeetingsAPI::folders(const std::string& projectId) {
    return readList<FolderInfo>(*core_, apiPath("/api/v1/me/projects/", Id{projectId}, "/folders"), "folders");
}

// The meeting is named in the path and the target project in the body, the reverse of the argument
// order a reader might expect from the agenda calls.
void MeetingsAPI::fileMeeting(const std::string& agendaId, const std::string& projectId) {
    core_->perform<EmptyReply>("POST", apiPath("/api/v1/meetings/", Id{agendaId}, "/file"),
                               Json{{"project_id", projectId}});
}

std::optional<std::string> MeetingsAPI::agendaContent(const std::string& projectId, const std::string& agendaId) {
    // Reads the whole agenda record and keeps its content alone, whereas saveAgendaContent writes
    // to the narrower "/content" path below it.
    return core_->perform<AgendaReply>("GET", apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}))
        .agenda.content;
}

// Sends the full text as given, with no merge or comparison against what the service holds, so a
// caller must pass the complete content and not a change to it.
void MeetingsAPI::saveAgendaContent(const std::string& projectId, const std::string& agendaId,
                                    const std::string& content) {
    core_->perform<EmptyReply>("PUT",
                               apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/content"),
                               Json{{"content", content}});
}

std::vector<DestinationSuggestion> MeetingsAPI::destinationSuggestions(const std::string& agendaId) {
    return readList<DestinationSuggestion>(
        *core_, apiPath("/api/v1/meetings/", Id{agendaId}, "/destination-suggestions"), "suggestions");
}

// Asks the service on each call; nothing is cached here.
std::string MeetingsAPI::webSocketToken() { return core_->perform<TokenReply>("GET", "/api/v1/me/ws-token").token; }

// Builds the socket address from the configured service root, or gives nothing when the room id is
// refused, the address does not parse, or a plain http host may not carry credentials. Makes no
// request itself. With an https root, room "r1" and token "abc", the result has scheme wss, a path
// ending in "/api/v1/ws/collab/r1" and the query "token=abc".
std::optional<std::string> MeetingsAPI::collabSocketURL(const std::string& room, const std::string& token) const {
    // The room is joined to the path as it stands, without the Id wrapper used elsewhere, so it
    // has to be checked before the address is put together.
    if (!isSafePathId(room)) return std::nullopt;
    auto url =
        vd::net::Url::parse(serviceRoot(core_->settingsProvider().vellumoxBaseURL) + "/api/v1/ws/collab/" + room);
    if (!url) return std::nullopt;
    // The token rides in the query: an unencrypted socket only to this
    // machine.
    if (url->scheme == "http") {
        if (!mayCarryCredentials(*url)) return std::nullopt;
        url->scheme = "ws";
    } else {
        url->scheme = "wss";
    }
    // Assigning replaces any query the configured address brought along; the token is encoded so
    // that its characters cannot split the parameter.
    url->query = "token=" + vd::net::percentEncode(token);
    return url->toString();
}

}  // namespace vd::app::meetings
