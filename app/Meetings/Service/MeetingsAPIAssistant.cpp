// The meeting assistant's suggestions, summaries and recaps, stopping AI
// jobs, and live term spotting with its answers.

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "platform/text/UnicodeText.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/json/Json.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;

// How much context a resolve request carries, and of a local session id.
constexpr std::size_t kResolveContextCharacters = 8000;
constexpr std::size_t kSessionIdCharacters = 128;

// The reply shape that localSpots and spots both decode before moving it into a SpotResult;
// spotted starts out false.
struct SpotsReply {
    std::vector<SpottedTerm> terms;
    bool spotted = false;
};
// Only read, so its table serves the reader alone.
void from_json(const Json& j, SpotsReply& value) {
    json::fields(json::field("terms", &SpotsReply::terms), json::field("spotted", &SpotsReply::spotted)).read(j, value);
}

// Only the ids are wrapped in Id; TAIL is a fixed piece from the callers below and brings its own
// leading slash.
std::string assistantPath(const std::string& projectId, const std::string& agendaId, std::string_view tail) {
    return apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/assistant", tail);
}

std::string suggestionPath(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId,
                           std::string_view action) {
    return apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/assistant/suggestions/",
                   Id{suggestionId}, action);
}

// A meeting known only here has no agenda id to put into the path, so it uses the general route;
// answerQuestion then names the session in the body instead.
std::string resolvePath(const MeetingsAPI::ResolvePlace& place) {
    if (place.agendaId) return apiPath("/api/v1/meetings/", Id{*place.agendaId}, "/resolve");
    return "/api/v1/meetings/resolve";
}

}  // namespace

AssistantState MeetingsAPI::assistantScan(const std::string& projectId, const std::string& agendaId,
                                          const std::string& content) {
    // The manual flag is fixed to true, so each scan sent from here is marked as manual.
    return core_->perform<AssistantState>("POST", assistantPath(projectId, agendaId, "/scan"),
                                          Json{{"content", content}, {"manual", true}});
}

AssistantState MeetingsAPI::assistantSuggestions(const std::string& projectId, const std::string& agendaId) {
    return core_->perform<AssistantState>("GET", assistantPath(projectId, agendaId, "/suggestions"));
}

void MeetingsAPI::acceptSuggestion(const std::string& projectId, const std::string& agendaId,
                                   const std::string& suggestionId, const Json& overrides) {
    const bool namesBoard = overrides.is_object() && overrides.contains("board_id");
    // The support check runs only when overrides hold a "board_id" key, whatever its value.
    // Without one the service's accept is called directly.
    if (!namesBoard || supportsMeetingFollowUps(projectId, agendaId)) {
        core_->perform<EmptyReply>("POST", suggestionPath(projectId, agendaId, suggestionId, "/accept"), overrides);
        return;
    }

    // The service cannot file it: the client creates the board item and
    // marks the suggestion, so a later accept (after a failed dismissal)
    // only dismisses it.
    const BoardItemRequest request = BoardItemRequest::fromLegacyBody(overrides);
    // The key joins base address, project, agenda and suggestion, so equal ids on another service
    // or in another project do not share a mark. The same string also names the lock below.
    const std::string marker = "boardSuggestionCreated." + core_->settingsProvider().vellumoxBaseURL + "." + projectId +
                               "." + agendaId + "." + suggestionId;
    {
        // Accepts of one suggestion that overlap wait for each other here,
        // so only the first creates the item.
        KeyedLocks::Held held(core_->creationLocks, marker);
        // Checked with the lock held: an accept that waited for another one sees the mark that one
        // set and skips the creation.
        if (!core_->markers->isSet(marker)) {
            Json body = {{"board_id", request.boardId}};
            // Copied after board_id, so an entry of the same name in the request's body would
            // replace it.
            for (const auto& [key, value] : request.body) body[key] = value;
            createTask(projectId, body);
            // Set only once createTask has returned. If that throws, no mark remains and a retry
            // creates the item; marking first would make the retry dismiss a suggestion whose item
            // was never created.
            core_->markers->set(marker);
        }
    }
    // Runs after the lock is released, so an overlapping accept need not wait for this request. A
    // failure here reaches the caller while the mark stays set.
    dismissSuggestion(projectId, agendaId, suggestionId);
}

void MeetingsAPI::dismissSuggestion(const std::string& projectId, const std::string& agendaId,
                                    const std::string& suggestionId) {
    // Json::object() is written as {}, whereas a default Json would be written as null.
    core_->perform<EmptyReply>("POST", suggestionPath(projectId, agendaId, suggestionId, "/dismiss"), Json::object());
}

LocalSummary MeetingsAPI::summarizeMeeting(const std::string& transcript, const std::optional<std::string>& notes) {
    Json body = {{"transcript", transcript}};
    // Absent and empty notes are treated alike: the key is left out.
    if (notes && !notes->empty()) body["notes"] = *notes;
    return core_->perform<LocalSummary>("POST", "/api/v1/meetings/summarize", body);
}

std::string MeetingsAPI::recapSummary(const std::string& projectId, const std::string& agendaId) {
    return core_
        ->perform<RecapSummary>(
            "POST", apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/recap/summary"),
            Json::object())
        .summary.value_or("");
}

void MeetingsAPI::createTodo(const std::string& title) {
    core_->perform<EmptyReply>("POST", "/api/v1/todos", Json{{"title", title}});
}

std::future<void> MeetingsAPI::stopChat(const std::string& jobId) {
    // Captures the shared core rather than this, so the job may still run after the client object
    // is gone.
    return vd::exec::Executor::shared().submit([core = core_, jobId] {
        // Fire and forget: whatever happens, nobody is told.
        try {
            // Calls run directly, which skips the terms gate and token renewal and ignores the
            // reply's status. The path is built inside the try, so a refused id is swallowed as
            // well.
            core->run("POST", apiPath("/api/v1/ai/jobs/", Id{jobId}, "/stop"), std::nullopt);
        } catch (...) {
        }
    });
}

SpotResult MeetingsAPI::localSpots(const std::string& sessionId, const std::string& tail, std::int64_t spokenChars) {
    // The tail goes out whole; unlike the context of a resolve request, it is not shortened here.
    const Json body = {{"session_id", sessionId}, {"transcript_tail", tail}, {"spoken_chars", spokenChars}};
    auto reply = core_->perform<SpotsReply>("POST", "/api/v1/meetings/spots", body);
    return {std::move(reply.terms), reply.spotted};
}

SpotResult MeetingsAPI::spots(const std::string& agendaId) {
    auto reply = core_->perform<SpotsReply>("GET", apiPath("/api/v1/meetings/", Id{agendaId}, "/spots"));
    return {std::move(reply.terms), reply.spotted};
}

ResolvedTerm MeetingsAPI::lookUpTerm(const ResolvePlace& place, const std::string& term, TermSource source,
                                     const std::optional<std::string>& context) {
    // Exactly one of the two flags is true: web gives include_web true and include_workspace
    // false, workspace the reverse.
    Json body = {{"term", term},
                 {"include_web", source == TermSource::web},
                 {"include_workspace", source == TermSource::workspace}};
    // Of a 10,000-character context the first 2,000 are dropped, which keeps the most recent
    // words. An empty context is still sent; only an absent one is left out.
    if (context) body["context"] = vd::unicode::lastCharacters(*context, kResolveContextCharacters);
    return core_->perform<ResolvedTerm>("POST", resolvePath(place), body);
}

ResolvedTerm MeetingsAPI::answerQuestion(const ResolvePlace& place, const std::string& question,
                                         const std::string& recentTranscript) {
    // Uses the same endpoint as a term lookup, with the question in "term"; "kind" tells the two
    // apart. Both sources are switched on, and the context is present even when the transcript is
    // empty.
    Json body = {{"term", question},
                 {"include_web", true},
                 {"include_workspace", true},
                 {"context", vd::unicode::lastCharacters(recentTranscript, kResolveContextCharacters)},
                 {"kind", "question"}};
    // Sent only when the path names no agenda, and cut to the first 128 characters.
    if (!place.agendaId) body["session_id"] = vd::unicode::firstCharacters(place.localSessionId, kSessionIdCharacters);
    return core_->perform<ResolvedTerm>("POST", resolvePath(place), body);
}

}  // namespace vd::app::meetings
