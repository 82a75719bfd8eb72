#include "app/Meetings/Pusher/MeetingPusher.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "platform/crypto/Uuid.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app {
namespace fs = std::filesystem;

namespace {

const char* saveErrorMessage(MeetingSaveError::Code code) {
    switch (code) {
        case MeetingSaveError::Code::differentServer:
            return "This recording belongs to a different Vellumox server. Open it in the matching app to retry.";
        case MeetingSaveError::Code::changedDestination:
            return "A save already started in another project. Choose that project to finish saving, then move the "
                   "meeting.";
    }
    return "";
}

std::string followUpsMessage(const std::vector<std::string>& failures, const std::optional<std::string>& saveError) {
    std::string text = failures.size() == 1 ? std::string("A follow-up couldn't be created")
                                            : std::to_string(failures.size()) + " follow-ups couldn't be created";
    text += " — the notes and transcript are saved. ";
    if (!failures.empty()) text += failures.front();
    if (saveError) text += " The follow-ups that went through couldn't be marked as sent: " + *saveError;
    return text;
}

// The record's transcript; none when the file is missing or does not read.
std::vector<LiveSegment> storedSegments(const fs::path& folder, const std::string& id) {
    try {
        return MeetingStore::loadSegments(folder, id);
    } catch (const std::exception&) {
        return {};
    }
}

// The temporary upload file the store made, removed (with its private
// folder) however the push ends.
class UploadFile {
public:
    explicit UploadFile(MeetingStore::UploadAudio audio) : audio_(std::move(audio)) {}
    ~UploadFile() {
        if (!audio_.temporary) return;
        std::error_code ignored;
        fs::remove_all(audio_.url.parent_path(), ignored);
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;
    const fs::path& path() const { return audio_.url; }

private:
    MeetingStore::UploadAudio audio_;
};

struct Placement {
    std::string projectId;
    std::string agendaId;
    std::optional<std::string> noteId;
};

}  // namespace

MeetingSaveError::MeetingSaveError(Code code) : std::runtime_error(saveErrorMessage(code)), code_(code) {}

NotesConflict::NotesConflict()
    : std::runtime_error(
          "The agenda notes changed in Vellumox. Your Dadez notes are saved on this computer; open the agenda to "
          "reconcile them.") {}

FollowUpsFailed::FollowUpsFailed(std::vector<std::string> failures, std::optional<std::string> saveError)
    : std::runtime_error(followUpsMessage(failures, saveError)),
      failures_(std::move(failures)),
      saveError_(std::move(saveError)) {}

// The meetings being pushed; a push of one of them waits here for the one
// under way.
struct MeetingPusher::Lanes {
    std::mutex mutex;
    std::condition_variable freed;
    std::set<std::string> busy;
};

class MeetingPusher::Hold {
public:
    Hold(Lanes& lanes, std::string id) : lanes_(lanes), id_(std::move(id)) {
        std::unique_lock lock(lanes_.mutex);
        lanes_.freed.wait(lock, [&] { return !lanes_.busy.contains(id_); });
        lanes_.busy.insert(id_);
    }
    ~Hold() {
        {
            std::lock_guard lock(lanes_.mutex);
            lanes_.busy.erase(id_);
        }
        lanes_.freed.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Lanes& lanes_;
    std::string id_;
};

MeetingPusher::MeetingPusher(Services services)
    : services_(std::make_shared<const Services>(std::move(services))), lanes_(std::make_shared<Lanes>()) {
    // Without them a push would stop at the notes or the tasks of the
    // first meeting that has some: a wiring fault, told when it is made.
    if (!services_->agendaHTML || !services_->taskBodies)
        throw std::invalid_argument("MeetingPusher: no agenda HTML converter or no task bodies");
}

StoredMeeting MeetingPusher::push(const StoredMeeting& meeting,
                                  const std::optional<RecordingDestination>& destination) {
    Hold hold(*lanes_, meeting.id);
    return filed(meeting, destination);
}

StoredMeeting MeetingPusher::pushNotes(const StoredMeeting& meeting) {
    Hold hold(*lanes_, meeting.id);
    return notesOf(meeting);
}

void MeetingPusher::sendApprovedTasks(const StoredMeeting& meeting) {
    Hold hold(*lanes_, meeting.id);
    tasksOf(meeting);
}

StoredMeeting MeetingPusher::pushSpeakerNames(const StoredMeeting& meeting) {
    Hold hold(*lanes_, meeting.id);
    return speakerNamesOf(meeting);
}

void MeetingPusher::pushInBackground(QObject* context, StoredMeeting meeting,
                                     std::optional<RecordingDestination> destination,
                                     std::function<void(Outcome<StoredMeeting>)> done) {
    // The copy shares the services and the guard, and lives as long as
    // the work.
    runOffUi(
        context,
        [pusher = *this, meeting = std::move(meeting), destination = std::move(destination)]() mutable {
            return pusher.push(meeting, destination);
        },
        std::move(done));
}

StoredMeeting MeetingPusher::followUps(const StoredMeeting& meeting) {
    const StoredMeeting notes = notesOf(meeting);
    StoredMeeting named = speakerNamesOf(notes);
    tasksOf(named);
    // The record as it stands once the push is over, with what the page
    // wrote meanwhile.
    return MeetingStore::tryLoad(services_->directory(), named.id).value_or(named);
}

namespace {

// A fresh client reference for something the push asks the service to
// create.
std::string newClientRef() { return crypto::Uuid::random().uuidString(); }

// LOOKUP's answer; nothing found when the service has no such look-up (an
// older service answers 404): the creation then goes out again with the
// same reference, which such a service may still recognise.
template <typename Lookup>
auto orNothingFound(Lookup lookup) -> decltype(lookup()) {
    try {
        return lookup();
    } catch (const meetings::APIError& error) {
        if (error.reason == meetings::APIError::Reason::reply && error.status == 404) return {};
        throw;
    }
}

// The recording of RECORDINGS an earlier attempt created with REF. Failing
// a match by reference (a service that does not keep references), the one
// recording of an agenda made for this meeting is its own.
std::optional<std::string> earlierRecording(const std::vector<meetings::RecordingSummary>& recordings,
                                            const std::string& ref, bool agendaMadeForThisMeeting) {
    for (const auto& recording : recordings) {
        if (recording.client_ref == ref) return recording.id;
    }
    const bool referenced = std::any_of(recordings.begin(), recordings.end(),
                                        [](const meetings::RecordingSummary& r) { return r.client_ref.has_value(); });
    if (agendaMadeForThisMeeting && recordings.size() == 1 && !referenced) return recordings.front().id;
    return std::nullopt;
}

}  // namespace

StoredMeeting MeetingPusher::filed(const StoredMeeting& meeting,
                                   const std::optional<RecordingDestination>& destination) {
    using Code = MeetingSaveError::Code;
    auto& api = *services_->api;
    const fs::path folder = services_->directory();

    // Whatever an earlier attempt saved counts, not the caller's copy.
    const StoredMeeting current = MeetingStore::tryLoad(folder, meeting.id).value_or(meeting);
    const std::string origin = services_->webOrigin();
    if (current.webOrigin && *current.webOrigin != origin) throw MeetingSaveError(Code::differentServer);
    if (current.state == StoredMeeting::State::inVellumox) return followUps(current);

    std::optional<RecordingDestination> effective = destination;
    if (!effective && current.targetProjectId) {
        effective = RecordingDestination{current.targetProjectId, current.targetFolderId, std::nullopt, std::nullopt};
    }
    if (const auto& target = current.targetAgenda) {
        // The chosen note may have been moved to another agenda since.
        if (api.resolveAgenda(target->projectId, target->noteId).agendaId != target->agendaId)
            throw MeetingSaveError(Code::changedDestination);
    }

    // What the service acknowledged before: each step it took is not sent
    // again.
    StoredMeeting working = current;
    FilingProgress& progress = working.filing.emplace(current.filing.value_or(FilingProgress{}));
    // Saves every step the service took, and every request about to be sent
    // that creates something, before the next request goes out: only the
    // fields the push owns, onto the record as it is then, so what the page
    // changes meanwhile (title, names, trim) stays.
    const auto save = [&] {
        MeetingStore::modify(
            folder, current.id,
            [&](StoredMeeting& record) {
                record.filing = working.filing;
                record.projectId = working.projectId;
                record.agendaId = working.agendaId;
                record.noteId = working.noteId;
                record.recordingId = working.recordingId;
                record.webOrigin = working.webOrigin;
            },
            working);
    };

    // Audio already taken by the service is not prepared again.
    std::optional<UploadFile> audio;
    // A library file uploaded as it is stays until it is sent, whatever
    // compaction does meanwhile.
    std::shared_ptr<const MeetingStore::AudioHold> tracks;
    if (!progress.uploadedFileKey) {
        tracks = MeetingStore::holdAudio(folder, current);
        audio.emplace(MeetingStore::uploadReadyAudio(folder, tracks->meeting(), services_->decodeAudio));
    }
    std::vector<LiveSegment> segments = storedSegments(folder, current.id);
    if (current.trim) segments = current.trim->segments(segments);

    Placement placement;
    if (current.projectId && current.agendaId) {
        if (current.targetAgenda && current.targetAgenda->agendaId != *current.agendaId)
            throw MeetingSaveError(Code::changedDestination);
        if (effective && effective->projectId && *effective->projectId != *current.projectId)
            throw MeetingSaveError(Code::changedDestination);
        placement = {*current.projectId, *current.agendaId, current.noteId};
    } else if (const auto& target = current.targetAgenda) {
        if (!effective || effective->projectId != target->projectId) throw MeetingSaveError(Code::changedDestination);
        placement = {target->projectId, target->agendaId, target->noteId};
    } else {
        // An earlier attempt asked for the agenda and never heard back: the
        // service may have made it.
        std::optional<meetings::MeetingPlace> made;
        if (progress.agendaRef) {
            const auto found = orNothingFound([&] { return api.meetingsByClientRef(*progress.agendaRef); });
            if (!found.empty()) made = found.front();
        }
        if (made) {
            if (effective && effective->projectId && *effective->projectId != made->project_id)
                throw MeetingSaveError(Code::changedDestination);
            placement = {made->project_id, made->agenda_id, made->note_id};
        } else {
            if (!progress.agendaRef) {
                progress.agendaRef = newClientRef();
                save();
            }
            if (effective && effective->projectId) {
                const auto created =
                    api.createAgenda(*effective->projectId, current.title, effective->folderId, progress.agendaRef);
                placement = {*effective->projectId, created.agenda.id, created.note_id};
            } else {
                const auto started = api.quickStart(current.title, progress.agendaRef);
                placement = {started.project_id, started.agenda_id, started.note_id};
            }
        }
    }

    working.projectId = placement.projectId;
    working.agendaId = placement.agendaId;
    working.noteId = placement.noteId;
    working.webOrigin = origin;
    save();

    if (!working.recordingId) {
        if (progress.recordingRef) {
            working.recordingId = earlierRecording(
                orNothingFound([&] { return api.recordings(placement.projectId, placement.agendaId); }),
                *progress.recordingRef, progress.agendaRef.has_value());
        } else {
            progress.recordingRef = newClientRef();
            save();
        }
        if (!working.recordingId) {
            working.recordingId =
                api.createRecording(placement.projectId, placement.agendaId, progress.recordingRef).recording.id;
        }
        save();
    }
    const std::string recordingId = *working.recordingId;

    if (!progress.finalized) {
        api.updateRecording(placement.projectId, placement.agendaId, recordingId, std::string("processing"),
                            std::nullopt);
        meetings::FinalizePayload payload;
        payload.duration_seconds = meetings::FinalizePayload::wholeSeconds(
            current.trim ? current.trim->end - current.trim->start : current.durationSeconds);
        for (const auto& segment : segments) {
            auto entry = meetings::SegmentPayload::from(segment);
            // The final transcript: whatever the live flags said, every line stands.
            entry.is_final = true;
            payload.segments.push_back(std::move(entry));
        }
        for (const auto& key : SpeakerIdentity::firstAppearance(segments))
            payload.speakers.push_back({key, std::nullopt});
        api.finalize(placement.projectId, placement.agendaId, recordingId, payload);
        progress.finalized = true;
        save();
    }

    if (!progress.uploadedFileKey) {
        const auto upload = api.audioUploadURL(placement.projectId, placement.agendaId, recordingId);
        api.uploadAudio(upload, audio->path());
        progress.uploadedFileKey = upload.file_key;
        save();
    }
    try {
        api.updateRecording(placement.projectId, placement.agendaId, recordingId, std::nullopt,
                            progress.uploadedFileKey);
    } catch (const meetings::APIError& error) {
        // The service refused the key itself (it no longer holds that
        // upload): the next push uploads the audio again. Other failures
        // keep it, so a retry only attaches.
        if (error.reason == meetings::APIError::Reason::reply && error.status >= 400 && error.status < 500 &&
            error.status != 401 && error.status != 429) {
            progress.uploadedFileKey.reset();
            save();
        }
        throw;
    }

    std::int64_t approvedTasks = 0;
    for (const auto& marker : MeetingStore::markers(folder, current.id)) {
        if (marker.kind == MeetingMarker::Kind::task && marker.approved) ++approvedTasks;
    }
    // Onto the record as it is now: fields the steps above did not set stay
    // as they are on disk.
    const StoredMeeting done = *MeetingStore::modify(
        folder, current.id,
        [&](StoredMeeting& record) {
            record.state = StoredMeeting::State::inVellumox;
            record.projectId = placement.projectId;
            record.agendaId = placement.agendaId;
            record.recordingId = recordingId;
            record.noteId = placement.noteId;
            record.webOrigin = origin;
            // Filed: nothing is left to resume.
            record.filing.reset();
            record.actionsCount = approvedTasks;
        },
        current);
    return followUps(done);
}

}  // namespace vd::app
