// Registration of a meeting, its transcript, finalisation, audio upload and
// speaker names.

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "app/core/ServiceAddress.hpp"
#include "platform/net/Url.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <array>
#include <optional>
#include <string_view>

namespace vd::app::meetings {
namespace {

using vd::json::Json;

// A pre-signed upload may pause; it ends after this long without progress.
constexpr double kUploadIdleSeconds = 60.0;

std::string recordingPath(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                          std::string_view tail = {}) {
    return apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/recordings/", Id{recordingId},
                   tail);
}

// The media types of the forms an upload's bytes may be in, each under the
// names the same bytes go by (the first is the one sent), with how their
// first bytes read.
struct MediaForm {
    std::array<std::string_view, 4> names;
    bool (*matches)(std::string_view head);
};

constexpr MediaForm kMediaForms[] = {
    {{"audio/wav", "audio/x-wav", "audio/wave", "audio/vnd.wave"},
     [](std::string_view h) { return h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE"; }},
    {{"audio/mp4", "audio/m4a", "audio/x-m4a", ""}, [](std::string_view h) { return h.substr(4, 4) == "ftyp"; }},
    {{"audio/flac", "audio/x-flac", "", ""}, [](std::string_view h) { return h.substr(0, 4) == "fLaC"; }},
    {{"audio/ogg", "", "", ""}, [](std::string_view h) { return h.substr(0, 4) == "OggS"; }},
};

// The form FILE's bytes are in; none for a form not known here.
const MediaForm* mediaFormOf(const std::filesystem::path& file) {
    char head[12] = {};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(head, sizeof head)) return nullptr;
    for (const MediaForm& form : kMediaForms)
        if (form.matches(std::string_view(head, sizeof head))) return &form;
    return nullptr;
}

// The "Content-Type" the upload carries: the one the service asked for when
// it names the form of the bytes sent (a meeting's audio goes up as the WAV
// the library prepares, where the service may have asked for MP4), else the
// form the bytes are really in.
std::string uploadContentType(const std::filesystem::path& file, const std::string& offered) {
    const MediaForm* form = mediaFormOf(file);
    if (!form) return offered;
    std::string asked(offered.substr(0, offered.find(';')));
    while (!asked.empty() && asked.back() == ' ') asked.pop_back();
    std::transform(asked.begin(), asked.end(), asked.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string_view name : form->names)
        if (!name.empty() && asked == name) return offered;
    return std::string(form->names.front());
}

// What a URL path may hold raw besides the unreserved characters; the
// slash stays, so a key holding one, or "..", is refused by the caller.
constexpr std::string_view kPathCharacters = "!$&'()*+,/:;=@";

}  // namespace

QuickStart MeetingsAPI::quickStart(const std::optional<std::string>& title,
                                   const std::optional<std::string>& clientRef) {
    Json body = Json::object();
    if (title) body["title"] = *title;
    if (clientRef) body["client_ref"] = *clientRef;
    return core_->perform<QuickStart>("POST", "/api/v1/meetings/quick-start", body);
}

CreatedAgenda MeetingsAPI::createAgenda(const std::string& projectId, const std::string& title,
                                        const std::optional<std::string>& folderId,
                                        const std::optional<std::string>& clientRef) {
    Json body = {{"title", title}, {"visibility", "project"}, {"in_recording", true}};
    if (folderId) body["folder_id"] = *folderId;
    if (clientRef) body["client_ref"] = *clientRef;
    return core_->perform<CreatedAgenda>("POST", apiPath("/api/v1/projects/", Id{projectId}, "/agendas"), body);
}

CreatedRecording MeetingsAPI::createRecording(const std::string& projectId, const std::string& agendaId,
                                              const std::optional<std::string>& clientRef) {
    Json body = Json::object();
    if (clientRef) body["client_ref"] = *clientRef;
    return core_->perform<CreatedRecording>(
        "POST", apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/recordings"), body);
}

std::vector<MeetingPlace> MeetingsAPI::meetingsByClientRef(const std::string& clientRef) {
    return readList<MeetingPlace>(*core_, "/api/v1/meetings?client_ref=" + vd::net::percentEncode(clientRef),
                                  "meetings");
}

std::vector<RecordingSummary> MeetingsAPI::recordings(const std::string& projectId, const std::string& agendaId) {
    return readList<RecordingSummary>(
        *core_, apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/recordings"), "recordings");
}

void MeetingsAPI::pushSegments(const std::string& projectId, const std::string& agendaId,
                               const std::string& recordingId, const std::vector<SegmentPayload>& segments) {
    const Json body = {{"segments", segments}};
    core_->perform<EmptyReply>("POST", recordingPath(projectId, agendaId, recordingId, "/segments"), body);
}

void MeetingsAPI::updateRecording(const std::string& projectId, const std::string& agendaId,
                                  const std::string& recordingId, const std::optional<std::string>& status,
                                  const std::optional<std::string>& fileKey) {
    Json body = Json::object();
    if (status) body["status"] = *status;
    if (fileKey) body["file_key"] = *fileKey;
    core_->perform<EmptyReply>("PATCH", recordingPath(projectId, agendaId, recordingId), body);
}

void MeetingsAPI::finalize(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                           const FinalizePayload& payload) {
    const std::string path = recordingPath(projectId, agendaId, recordingId, "/finalize");
    const Json body = payload;
    core_->perform<EmptyReply>("POST", path, body);
}

AudioUpload MeetingsAPI::audioUploadURL(const std::string& projectId, const std::string& agendaId,
                                        const std::string& recordingId) {
    return core_->perform<AudioUpload>("POST", recordingPath(projectId, agendaId, recordingId, "/audio-upload"),
                                       Json::object());
}

void MeetingsAPI::uploadAudio(const AudioUpload& upload, const std::filesystem::path& file) {
    const auto url = vd::net::Url::parse(upload.upload_url);
    // The address comes from a reply: only http(s), and the audio never
    // goes over the network in the clear.
    if (!url || (url->scheme != "http" && url->scheme != "https") || !mayCarryCredentials(*url))
        throw APIError(APIError::Reason::badURL, 0, "Bad presigned URL");

    vd::net::HttpRequest request;
    request.method = "PUT";
    request.url = upload.upload_url;
    request.idleTimeoutSeconds = kUploadIdleSeconds;
    request.followRedirects = false;
    request.setHeader("Content-Type", uploadContentType(file, upload.content_type));
    request.bodyFile = file;
    // The storage's receipt; its body is not read.
    request.replyLimitBytes = vd::net::replyLimit::smallJson;
    const auto response = core_->http.send(request, vd::exec::CancelToken::current().value_or(vd::exec::CancelToken()));
    if (!response.isSuccess()) throw APIError(APIError::Reason::uploadFailed, response.status, "Audio upload failed");
}

void MeetingsAPI::tagSpeaker(const std::string& projectId, const std::string& agendaId, const std::string& recordingId,
                             const std::string& speakerKey, const std::string& displayName,
                             const std::optional<std::string>& userId, const std::optional<std::string>& contactId) {
    const std::string path = recordingPath(projectId, agendaId, recordingId, "/speakers/") +
                             vd::net::percentEncode(speakerKey, kPathCharacters);
    // The escaping keeps "/", so a key could still climb out of its place.
    if (speakerKey.find('/') != std::string::npos || speakerKey.find("..") != std::string::npos)
        throw APIError::badURL(path);
    Json body = {{"display_name", displayName}};
    if (userId) {
        body["user_id"] = *userId;
    } else if (contactId) {
        body["contact_id"] = *contactId;
    }
    core_->perform<EmptyReply>("PUT", path, body);
}

}  // namespace vd::app::meetings
