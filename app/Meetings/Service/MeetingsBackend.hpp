#pragma once

// What the recording session and the meeting pusher ask of the service,
// and nothing else: registering a meeting, pushing its transcript,
// finalising it, uploading its audio, tagging its speakers, filing it and
// its notes, and filing its approved tasks. MeetingsAPI is the one real
// implementation; FakeMeetingsBackend stands in for it in tests.
//
// Every call blocks its thread until the service has answered (run them
// off the UI thread) and fails exactly as the MeetingsAPI operation of the
// same name does.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Service/AgendaDestination.hpp"
#include "app/Meetings/Service/MeetingsAPIRecords.hpp"

namespace vd::app::meetings {

class MeetingsBackend {
public:
    virtual ~MeetingsBackend() = default;

    // Registration. CLIENT_REF, when given, goes with the creation as
    // "client_ref": the caller's name for what it asked to be made, by which
    // it finds it again when the reply was lost (a time-out after the
    // service acted).
    virtual QuickStart quickStart(const std::optional<std::string>& title,
                                  const std::optional<std::string>& clientRef = std::nullopt) = 0;
    virtual CreatedAgenda createAgenda(const std::string& projectId, const std::string& title,
                                       const std::optional<std::string>& folderId,
                                       const std::optional<std::string>& clientRef = std::nullopt) = 0;
    virtual CreatedRecording createRecording(const std::string& projectId, const std::string& agendaId,
                                             const std::optional<std::string>& clientRef = std::nullopt) = 0;
    // The meetings a quick start or an agenda's creation made with
    // CLIENT_REF (none, or one). GET /api/v1/meetings?client_ref=….
    virtual std::vector<MeetingPlace> meetingsByClientRef(const std::string& clientRef) = 0;
    // The agenda's recordings. GET …/agendas/{agendaId}/recordings.
    virtual std::vector<RecordingSummary> recordings(const std::string& projectId, const std::string& agendaId) = 0;

    // Transcript, finalize and audio.
    virtual void pushSegments(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                              const std::vector<SegmentPayload>& segments) = 0;
    virtual void updateRecording(const std::string& projectId, const std::string& agendaId,
                                 const std::string& recordingId, const std::optional<std::string>& status,
                                 const std::optional<std::string>& fileKey) = 0;
    virtual void finalize(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                          const FinalizePayload& payload) = 0;
    virtual AudioUpload audioUploadURL(const std::string& projectId, const std::string& agendaId,
                                       const std::string& recordingId) = 0;
    virtual void uploadAudio(const AudioUpload& upload, const std::filesystem::path& file) = 0;
    virtual void tagSpeaker(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                            const std::string& speakerKey, const std::string& displayName,
                            const std::optional<std::string>& userId, const std::optional<std::string>& contactId) = 0;

    // Agendas, notes and filing.
    virtual AgendaDestination resolveAgenda(const std::string& projectId, const std::string& noteId) = 0;
    virtual void fileMeeting(const std::string& agendaId, const std::string& projectId) = 0;
    virtual std::optional<std::string> agendaContent(const std::string& projectId, const std::string& agendaId) = 0;
    virtual void saveAgendaContent(const std::string& projectId, const std::string& agendaId,
                                   const std::string& content) = 0;

    // Approved tasks.
    virtual void createTask(const std::string& projectId, const nlohmann::json& body) = 0;
    virtual void fileFollowUp(const std::string& projectId, const std::string& agendaId, const std::string& clientRef,
                              const nlohmann::json& body) = 0;
};

}  // namespace vd::app::meetings
