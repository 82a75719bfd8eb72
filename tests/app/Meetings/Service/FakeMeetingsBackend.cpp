/*
 * Each override packs its arguments into a JSON object keyed by argument name and hands it to
 * record, which logs the call and throws a queued failure if there is one. Only when record
 * returns does an override with a result copy out the reply field set for it, so a failed call
 * yields no reply. The log, the failure queues and the copying of replies share one mutex, which
 * is taken once inside record and again for the reply. A test sets replies and failures first,
 * runs the code under test, then reads calls or callsTo.
 */
#include "tests/app/Meetings/Service/FakeMeetingsBackend.hpp"

namespace vd::app::meetings {
namespace {

using nlohmann::json;

// An absent value is recorded as an explicit null, so its key is still present and a test can tell
// "not given" from an empty string. For example, no title gives {"title": null}. Both branches are
// spelled as json because the conditional operator needs one common type.
json orNull(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// A list of pairs that each begin with a string becomes a JSON object, not an array. Callers keep
// the result as a variable when they have further keys to add.
json ids(const std::string& projectId, const std::string& agendaId, const std::string& recordingId) {
    return {{"projectId", projectId}, {"agendaId", agendaId}, {"recordingId", recordingId}};
}

}  // namespace

// Queues are kept per operation and used first in, first out. The name must equal the string the
// override passes to record, such as "finalize", or the failure is never taken. A null pointer
// also takes up one turn, but lets that call succeed.
void FakeMeetingsBackend::failNext(const std::string& operation, std::exception_ptr error) {
    std::lock_guard guard(mutex_);
    failures_[operation].push_back(std::move(error));
}

// Returns a copy made under the lock, so a test can walk the list while other threads go on
// recording.
std::vector<FakeMeetingsBackend::Call> FakeMeetingsBackend::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

// Matches the name exactly and keeps the order of recording. An operation that was not called
// gives an empty list.
std::vector<FakeMeetingsBackend::Call> FakeMeetingsBackend::callsTo(const std::string& operation) const {
    std::lock_guard guard(mutex_);
    std::vector<Call> out;
    for (const auto& call : calls_)
        if (call.operation == operation) out.push_back(call);
    return out;
}

void FakeMeetingsBackend::record(const std::string& operation, json arguments) {
    std::exception_ptr failure;
    {
        // The lock has to end with this block: the overrides lock the same non-recursive mutex
        // again after record returns, and holding it until then would deadlock.
        std::lock_guard guard(mutex_);
        // Logged before the failure is looked up, so a call that throws still appears in calls().
        calls_.push_back({operation, std::move(arguments)});
        // Indexing the map creates an empty queue for an operation seen for the first time, which
        // then simply means "no failure".
        auto& queued = failures_[operation];
        if (!queued.empty()) {
            // One failure is used per call: with two queued for "finalize", the first two calls
            // throw and the third succeeds.
            failure = queued.front();
            queued.pop_front();
        }
    }
    // Thrown after the lock is released, with the original exception type kept for the caller's
    // handlers.
    if (failure) std::rethrow_exception(failure);
}

QuickStart FakeMeetingsBackend::quickStart(const std::optional<std::string>& title,
                                           const std::optional<std::string>& clientRef) {
    record("quickStart", {{"title", orNull(title)}, {"clientRef", orNull(clientRef)}});
    std::lock_guard guard(mutex_);
    // The reply is copied before the guard is destroyed, so the copy is made under the lock.
    return quickStartReply;
}

CreatedAgenda FakeMeetingsBackend::createAgenda(const std::string& projectId, const std::string& title,
                                                const std::optional<std::string>& folderId,
                                                const std::optional<std::string>& clientRef) {
    record(
        "createAgenda",
        {{"projectId", projectId}, {"title", title}, {"folderId", orNull(folderId)}, {"clientRef", orNull(clientRef)}});
    std::lock_guard guard(mutex_);
    // The reply does not depend on the arguments: two calls give the same agenda unless the test
    // changes the field between them.
    return createAgendaReply;
}

CreatedRecording FakeMeetingsBackend::createRecording(const std::string& projectId, const std::string& agendaId,
                                                      const std::optional<std::string>& clientRef) {
    record("createRecording", {{"projectId", projectId}, {"agendaId", agendaId}, {"clientRef", orNull(clientRef)}});
    std::lock_guard guard(mutex_);
    return createRecordingReply;
}

std::vector<MeetingPlace> FakeMeetingsBackend::meetingsByClientRef(const std::string& clientRef) {
    record("meetingsByClientRef", {{"clientRef", clientRef}});
    std::lock_guard guard(mutex_);
    // No filtering by clientRef happens here; the test decides what is found, and the default is
    // an empty list.
    return meetingsByClientRefReply;
}

std::vector<RecordingSummary> FakeMeetingsBackend::recordings(const std::string& projectId,
                                                              const std::string& agendaId) {
    record("recordings", {{"projectId", projectId}, {"agendaId", agendaId}});
    std::lock_guard guard(mutex_);
    return recordingsReply;
}

void FakeMeetingsBackend::pushSegments(const std::string& projectId, const std::string& agendaId,
                                       const std::string& recordingId, const std::vector<SegmentPayload>& segments) {
    json arguments = ids(projectId, agendaId, recordingId);
    // Segments are stored in the JSON form their own conversion gives, so tests compare against
    // that form. An empty list is recorded as an empty array.
    arguments["segments"] = segments;
    record("pushSegments", std::move(arguments));
}

void FakeMeetingsBackend::updateRecording(const std::string& projectId, const std::string& agendaId,
                                          const std::string& recordingId, const std::optional<std::string>& status,
                                          const std::optional<std::string>& fileKey) {
    json arguments = ids(projectId, agendaId, recordingId);
    arguments["status"] = orNull(status);
    arguments["fileKey"] = orNull(fileKey);
    record("updateRecording", std::move(arguments));
}

void FakeMeetingsBackend::finalize(const std::string& projectId, const std::string& agendaId,
                                   const std::string& recordingId, const FinalizePayload& payload) {
    json arguments = ids(projectId, agendaId, recordingId);
    arguments["payload"] = payload;
    record("finalize", std::move(arguments));
}

AudioUpload FakeMeetingsBackend::audioUploadURL(const std::string& projectId, const std::string& agendaId,
                                                const std::string& recordingId) {
    record("audioUploadURL", ids(projectId, agendaId, recordingId));
    std::lock_guard guard(mutex_);
    return audioUploadReply;
}

void FakeMeetingsBackend::uploadAudio(const AudioUpload& upload, const std::filesystem::path& file) {
    // Only the path is recorded and the file is not opened, so it need not exist for the call to
    // succeed.
    record("uploadAudio", {{"uploadURL", upload.upload_url},
                           {"fileKey", upload.file_key},
                           {"contentType", upload.content_type},
                           {"file", file.string()}});
}

void FakeMeetingsBackend::tagSpeaker(const std::string& projectId, const std::string& agendaId,
                                     const std::string& recordingId, const std::string& speakerKey,
                                     const std::string& displayName, const std::optional<std::string>& userId,
                                     const std::optional<std::string>& contactId) {
    json arguments = ids(projectId, agendaId, recordingId);
    arguments["speakerKey"] = speakerKey;
    arguments["displayName"] = displayName;
    arguments["userId"] = orNull(userId);
    arguments["contactId"] = orNull(contactId);
    record("tagSpeaker", std::move(arguments));
}

AgendaDestination FakeMeetingsBackend::resolveAgenda(const std::string& projectId, const std::string& noteId) {
    record("resolveAgenda", {{"projectId", projectId}, {"noteId", noteId}});
    std::lock_guard guard(mutex_);
    return resolveAgendaReply;
}

void FakeMeetingsBackend::fileMeeting(const std::string& agendaId, const std::string& projectId) {
    // The agenda comes first in this signature, unlike in the other calls that take both ids.
    // Recording by name makes a swapped pair visible in the log.
    record("fileMeeting", {{"agendaId", agendaId}, {"projectId", projectId}});
}

std::optional<std::string> FakeMeetingsBackend::agendaContent(const std::string& projectId,
                                                              const std::string& agendaId) {
    record("agendaContent", {{"projectId", projectId}, {"agendaId", agendaId}});
    std::lock_guard guard(mutex_);
    // Holds no value unless the test sets one, so by default an agenda has no content.
    return agendaContentReply;
}

void FakeMeetingsBackend::saveAgendaContent(const std::string& projectId, const std::string& agendaId,
                                            const std::string& content) {
    record("saveAgendaContent", {{"projectId", projectId}, {"agendaId", agendaId}, {"content", content}});
}

void FakeMeetingsBackend::createTask(const std::string& projectId, const json& body) {
    record("createTask", {{"projectId", projectId}, {"body", body}});
}

void FakeMeetingsBackend::fileFollowUp(const std::string& projectId, const std::string& agendaId,
                                       const std::string& clientRef, const json& body) {
    record("fileFollowUp",
           {{"projectId", projectId}, {"agendaId", agendaId}, {"clientRef", clientRef}, {"body", body}});
}

}  // namespace vd::app::meetings
