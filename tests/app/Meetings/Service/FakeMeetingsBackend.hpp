#pragma once

// A stand-in for the service behind MeetingsBackend, for the tests of the
// recording session and the meeting pusher: it records every call with its
// arguments, answers with the replies set on it, and fails a call when told
// to. Safe to call from several threads.

#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Meetings/Service/MeetingsBackend.hpp"

namespace vd::app::meetings {

class FakeMeetingsBackend : public MeetingsBackend {
public:
    struct Call {
        std::string operation;     // e.g. "pushSegments"
        nlohmann::json arguments;  // by argument name, e.g. {"projectId": "p1", ...}
    };

    // What the calls answer (set before the calls run).
    QuickStart quickStartReply{"project-1", "agenda-1", "Meeting", "false", std::nullopt};
    CreatedAgenda createAgendaReply{{"agenda-1"}, std::nullopt};
    CreatedRecording createRecordingReply{{"recording-1"}};
    AudioUpload audioUploadReply{"https://uploads.example.invalid/put", "file-1", "audio/wav"};
    AgendaDestination resolveAgendaReply;
    std::optional<std::string> agendaContentReply;
    std::vector<MeetingPlace> meetingsByClientRefReply;
    std::vector<RecordingSummary> recordingsReply;

    // The next call of OPERATION throws ERROR (queued: each call takes one).
    void failNext(const std::string& operation, std::exception_ptr error);

    std::vector<Call> calls() const;
    std::vector<Call> callsTo(const std::string& operation) const;

    QuickStart quickStart(const std::optional<std::string>& title,
                          const std::optional<std::string>& clientRef = std::nullopt) override;
    CreatedAgenda createAgenda(const std::string& projectId, const std::string& title,
                               const std::optional<std::string>& folderId,
                               const std::optional<std::string>& clientRef = std::nullopt) override;
    CreatedRecording createRecording(const std::string& projectId, const std::string& agendaId,
                                     const std::optional<std::string>& clientRef = std::nullopt) override;
    std::vector<MeetingPlace> meetingsByClientRef(const std::string& clientRef) override;
    std::vector<RecordingSummary> recordings(const std::string& projectId, const std::string& agendaId) override;
    void pushSegments(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                      const std::vector<SegmentPayload>& segments) override;
    void updateRecording(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                         const std::optional<std::string>& status, const std::optional<std::string>& fileKey) override;
    void finalize(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                  const FinalizePayload& payload) override;
    AudioUpload audioUploadURL(const std::string& projectId, const std::string& agendaId,
                               const std::string& recordingId) override;
    void uploadAudio(const AudioUpload& upload, const std::filesystem::path& file) override;
    void tagSpeaker(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                    const std::string& speakerKey, const std::string& displayName,
                    const std::optional<std::string>& userId, const std::optional<std::string>& contactId) override;
    AgendaDestination resolveAgenda(const std::string& projectId, const std::string& noteId) override;
    void fileMeeting(const std::string& agendaId, const std::string& projectId) override;
    std::optional<std::string> agendaContent(const std::string& projectId, const std::string& agendaId) override;
    void saveAgendaContent(const std::string& projectId, const std::string& agendaId,
                           const std::string& content) override;
    void createTask(const std::string& projectId, const nlohmann::json& body) override;
    void fileFollowUp(const std::string& projectId, const std::string& agendaId, const std::string& clientRef,
                      const nlohmann::json& body) override;

private:
    // Records the call, then throws the failure queued for it, if any.
    void record(const std::string& operation, nlohmann::json arguments);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, std::deque<std::exception_ptr>> failures_;
};

}  // namespace vd::app::meetings
