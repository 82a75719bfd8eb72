#pragma once

// The client of the Vellumox service for everything that concerns
// meetings. Every operation builds an authorised request below the
// configured API base address, checks the terms hold and the token before
// it sends, renews the access token once after a 401 and sends again,
// decodes the reply into a plain record, and turns failures into APIError
// (logged as "meetings <METHOD> <path> failed <status>: <message>").
//
// Threading: a plain object whose calls may run at once from any number of
// threads. Each call blocks its thread until the service has answered; run
// them off the UI thread. A call stops early, with vd::net::NetError
// (cancelled), when the token of the calling thread's vd::exec::CancelScope
// is cancelled.
//
// Safety: tokens travel only over https, or plain http to this machine;
// redirects are never followed, so no redirect carries them; ids are put
// into paths only when they hold none of "/", "?", "#", "%", "\" or "..".
// Either rule refuses the call with APIError "Bad URL …" before anything is
// sent.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Meetings/Service/AgendaDestination.hpp"
#include "app/Meetings/Service/BoardItemRequest.hpp"
#include "app/Meetings/Service/CreationMarkers.hpp"
#include "app/Meetings/Service/MeetingChat.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/Meetings/Service/MeetingsAPIRecords.hpp"
#include "app/Meetings/Service/MeetingsBackend.hpp"
#include "app/Meetings/Service/MeetingsChatStream.hpp"
#include "app/Meetings/Service/VellumoxLookup.hpp"
#include "app/core/Settings.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"

namespace vd::app {
class VellumoxClient;
}

namespace vd::app::meetings {

class MeetingsAPI : public MeetingsBackend {
public:
    struct Config {
        // Read anew for every request, so a sign-in, a renewed token or a
        // new base address applies to the next call (other processes renew
        // tokens too). Unset: the refresher's settings file.
        std::function<Settings()> settingsProvider;
        // The one authority for token renewal (shared with whoever else
        // holds it; renewals are single-flight there). Required; its terms
        // gate is this client's too.
        std::shared_ptr<VellumoxClient> refresher;
        // Carries every request of this client; stores no cookies.
        vd::net::HttpClient http;
        // Where the marks of board items created for suggestions are kept.
        std::shared_ptr<CreationMarkers> markers;
        // How long an ordinary reply may keep the client waiting without a
        // byte before the call fails as timed out.
        double requestIdleSeconds = 15.0;
        // How long one line of a chat answer's event stream may take to
        // arrive whole: bytes trickled without a line end keep the
        // transfer's own idle limit satisfied, and would hold the answer
        // open for as long as the service likes.
        double chatLineSeconds = 120.0;
    };

    explicit MeetingsAPI(Config config);
    ~MeetingsAPI() override;
    MeetingsAPI(const MeetingsAPI&) = delete;
    MeetingsAPI& operator=(const MeetingsAPI&) = delete;

    // The records under the client's name.
    using APIError = meetings::APIError;
    using EmptyReply = meetings::EmptyReply;
    using QuickStart = meetings::QuickStart;
    using CreatedAgenda = meetings::CreatedAgenda;
    using CreatedRecording = meetings::CreatedRecording;
    using SegmentPayload = meetings::SegmentPayload;
    using FinalizePayload = meetings::FinalizePayload;
    using AudioUpload = meetings::AudioUpload;
    using CurrentUser = meetings::CurrentUser;
    using ProjectSummary = meetings::ProjectSummary;
    using AgendaNoteOption = meetings::AgendaNoteOption;
    using AgendaNavigationItem = meetings::AgendaNavigationItem;
    using AgendaSelectionError = meetings::AgendaSelectionError;
    using FolderInfo = meetings::FolderInfo;
    using DestinationSuggestion = meetings::DestinationSuggestion;
    using AssistantState = meetings::AssistantState;
    using Suggestion = meetings::Suggestion;
    using SuggestionPayload = meetings::SuggestionPayload;
    using LocalSummary = meetings::LocalSummary;
    using RecapSummary = meetings::RecapSummary;
    using SpottedTerm = meetings::SpottedTerm;
    using ResolvedTerm = meetings::ResolvedTerm;
    using ResearchSource = meetings::ResearchSource;
    using ResearchLink = meetings::ResearchLink;
    using WebAnswer = meetings::WebAnswer;
    using BoardOption = meetings::BoardOption;
    using BoardDetail = meetings::BoardDetail;
    using RefOption = meetings::RefOption;
    using AgendaAttendee = meetings::AgendaAttendee;
    using MemberInfo = meetings::MemberInfo;
    using ContactInfo = meetings::ContactInfo;
    using ProjectReference = meetings::ProjectReference;

    // ---- Messages -----------------------------------------------------------

    // One sentence for people about any error: the service's own message
    // when it sent one, else a fixed text by status; for a call that timed
    // out once the service was reached kSlowMessage, for one the user
    // stopped kStoppedMessage, "Couldn't reach Vellumox. Check your
    // connection." for the other transport failures; otherwise the error's
    // own text.
    static std::string userMessage(const std::exception& error);
    static std::string userMessage(const std::exception_ptr& error);
    static constexpr const char* kSlowMessage = "Vellumox was slow to answer. Try again in a moment.";
    static constexpr const char* kStoppedMessage = "The request to Vellumox was stopped.";

    // ---- Registration -------------------------------------------------------

    QuickStart quickStart(const std::optional<std::string>& title,
                          const std::optional<std::string>& clientRef = std::nullopt) override;
    CreatedAgenda createAgenda(const std::string& projectId, const std::string& title,
                               const std::optional<std::string>& folderId,
                               const std::optional<std::string>& clientRef = std::nullopt) override;
    CreatedRecording createRecording(const std::string& projectId, const std::string& agendaId,
                                     const std::optional<std::string>& clientRef = std::nullopt) override;
    std::vector<MeetingPlace> meetingsByClientRef(const std::string& clientRef) override;
    std::vector<RecordingSummary> recordings(const std::string& projectId, const std::string& agendaId) override;

    // ---- Transcript, finalize and audio ------------------------------------

    void pushSegments(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                      const std::vector<SegmentPayload>& segments) override;
    void updateRecording(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                         const std::optional<std::string>& status, const std::optional<std::string>& fileKey) override;
    void finalize(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                  const FinalizePayload& payload) override;
    AudioUpload audioUploadURL(const std::string& projectId, const std::string& agendaId,
                               const std::string& recordingId) override;
    // PUTs FILE, streamed from disk, to the pre-signed address with its
    // content type and nothing else (no bearer token). The address must be
    // https (or http to this machine), else APIError "Bad presigned URL";
    // a refusal is APIError "Audio upload failed" with its status.
    void uploadAudio(const AudioUpload& upload, const std::filesystem::path& file) override;
    void tagSpeaker(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                    const std::string& speakerKey, const std::string& displayName,
                    const std::optional<std::string>& userId, const std::optional<std::string>& contactId) override;

    // ---- Account, projects and recording consent ----------------------------

    CurrentUser currentUser();
    std::vector<ProjectSummary> projects();
    bool recordingConsentAcknowledged();
    void acknowledgeRecordingConsent();

    // ---- Agendas, notes and filing -------------------------------------------

    // The project's agenda notes from the user's notes tree, by title in the
    // user's order.
    std::vector<AgendaNoteOption> agendaNotes(const std::string& projectId);
    // Throws AgendaSelectionError when the note no longer leads to an
    // agenda of PROJECTID.
    AgendaDestination resolveAgenda(const std::string& projectId, const std::string& noteId) override;
    static AgendaDestination agendaDestination(const std::optional<std::string>& content, const std::string& noteType,
                                               const std::string& noteId, const std::string& title,
                                               const std::string& projectId);
    std::vector<FolderInfo> folders(const std::string& projectId);
    void fileMeeting(const std::string& agendaId, const std::string& projectId) override;
    std::optional<std::string> agendaContent(const std::string& projectId, const std::string& agendaId) override;
    void saveAgendaContent(const std::string& projectId, const std::string& agendaId,
                           const std::string& content) override;
    std::vector<DestinationSuggestion> destinationSuggestions(const std::string& agendaId);

    // ---- Notes co-editing -----------------------------------------------------

    std::string webSocketToken();
    // The co-editing socket of ROOM with TOKEN in its query, below the
    // configured base address: wss, or ws to this machine only. None when no
    // such address can be formed (the caller then does not connect).
    std::optional<std::string> collabSocketURL(const std::string& room, const std::string& token) const;

    // ---- Assistant suggestions -------------------------------------------------

    AssistantState assistantScan(const std::string& projectId, const std::string& agendaId, const std::string& content);
    AssistantState assistantSuggestions(const std::string& projectId, const std::string& agendaId);
    // OVERRIDES goes to the service's accept unless it names a board the
    // service cannot file follow-ups to; then the client creates the board
    // item itself (once per suggestion, even across retries and concurrent
    // accepts) and dismisses the suggestion.
    void acceptSuggestion(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId,
                          const nlohmann::json& overrides);
    void dismissSuggestion(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId);

    // ---- Summaries, recaps and AI jobs --------------------------------------------

    LocalSummary summarizeMeeting(const std::string& transcript, const std::optional<std::string>& notes);
    // "" while the service has no recap yet.
    std::string recapSummary(const std::string& projectId, const std::string& agendaId);
    void createTodo(const std::string& title);
    // Asks the service to stop a running AI job, on the shared executor;
    // never fails. The future is ready once the request is over (callers
    // need not wait for it).
    std::future<void> stopChat(const std::string& jobId);

    // ---- Chat ------------------------------------------------------------------

    // Starts asking MESSAGE at once and returns the answer stream. Never
    // throws: every failure ends the stream. Cancelling CANCEL stops it.
    ChatStream chatStream(const std::string& message, const std::optional<std::string>& conversationId,
                          const std::optional<std::string>& projectId,
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // ---- Search and to-dos ---------------------------------------------------------

    std::vector<VellumoxLookup::Hit> searchVellumox(const std::string& query,
                                                    const std::optional<std::string>& projectId, int limit);
    std::vector<VellumoxLookup::Hit> openTodos();
    // Posts NOTE as a comment on the board item or ticket HIT; a hit it
    // cannot address (a to-do, a missing project or board) sends nothing.
    void linkToMeeting(const VellumoxLookup::Hit& hit, const std::string& note);

    // ---- Live term spotting ----------------------------------------------------------

    SpotResult localSpots(const std::string& sessionId, const std::string& tail, std::int64_t spokenChars);
    SpotResult spots(const std::string& agendaId);

    // Where a spotted term or question is resolved: the meeting's agenda in
    // the service, or else the meeting recorded only here (its own id).
    struct ResolvePlace {
        std::optional<std::string> agendaId;
        std::string localSessionId;
    };
    enum class TermSource { workspace, web };
    // Looks a term up in one source; CONTEXT (its last 8,000 characters)
    // is left out when absent.
    ResolvedTerm lookUpTerm(const ResolvePlace& place, const std::string& term, TermSource source,
                            const std::optional<std::string>& context);
    // Answers a question from the workspace and the web, given the recent
    // transcript (its last 8,000 characters are sent).
    ResolvedTerm answerQuestion(const ResolvePlace& place, const std::string& question,
                                const std::string& recentTranscript);

    // ---- Boards and item filing ---------------------------------------------------------

    std::vector<BoardOption> boards(const std::string& projectId);
    BoardDetail boardDetail(const std::string& projectId, const std::string& boardId);
    // Validates BODY as a board item (BoardItemRequest::ValidationError
    // before anything is sent) and creates it.
    void createTask(const std::string& projectId, const nlohmann::json& body) override;
    // Whether the service files meeting follow-ups, asked once per service
    // address; false when it cannot be told (and then asked again later).
    bool supportsMeetingFollowUps(const std::string& projectId, const std::string& agendaId);
    // Files BODY as a follow-up of the agenda where the service supports
    // them, else creates it as a board item. When support cannot be told
    // (a failed probe), the probe's error is thrown and nothing is filed,
    // so a retry cannot leave a duplicate item behind.
    void fileFollowUp(const std::string& projectId, const std::string& agendaId, const std::string& clientRef,
                      const nlohmann::json& body) override;

    // ---- Option lists, attendees, people ------------------------------------------------

    std::vector<RefOption> ticketStatuses(const std::string& projectId);
    std::vector<RefOption> ticketCategories(const std::string& projectId);
    std::vector<RefOption> ticketPriorities(const std::string& projectId);
    std::vector<RefOption> assignmentGroups(const std::string& projectId);
    // Sorted by name in the user's order, case-insensitively.
    std::vector<RefOption> projectTags(const std::string& projectId);

    std::vector<AgendaAttendee> agendaAttendees(const std::string& projectId, const std::string& agendaId);
    std::vector<RefOption> agendaAttendeeRoles(const std::string& projectId);
    void addAgendaAttendee(const std::string& projectId, const std::string& agendaId, const nlohmann::json& body);
    void updateAgendaAttendeeRole(const std::string& projectId, const std::string& agendaId,
                                  const std::string& attendeeId, const std::string& role);
    void removeAgendaAttendee(const std::string& projectId, const std::string& agendaId, const std::string& attendeeId);

    std::vector<MemberInfo> projectMembers(const std::string& projectId);
    std::vector<ContactInfo> projectContacts(const std::string& projectId);
    // Boards with the details of the first 25, people and option lists, read
    // side by side; never fails: a list that cannot be read is empty.
    ProjectReference projectReference(const std::string& projectId);

    // The request core, shared with the chat producer and the shell's
    // bridge.
    struct Core;

private:
    friend class ShellMeetingsBridge;
    std::shared_ptr<Core> core_;
};

}  // namespace vd::app::meetings
