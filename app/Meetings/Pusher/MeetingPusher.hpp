#pragma once

// Files a stored meeting into the service through MeetingsBackend: finds or
// creates the agenda and the recording, marks the recording as processing,
// posts the final transcript, uploads the audio to the address the service
// hands out, attaches it, marks the record filed, then pushes the notes,
// the speaker names and the approved tasks.
//
// A copy shares its services and its guard with the original: the program
// keeps one and every caller goes through it, so two pushes of one meeting
// never overlap.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Meetings/Pusher/PusherInterfaces.hpp"

namespace vd::app {

class MeetingPusher : public MeetingFiling {
public:
    // The two ways an approved task can reach the service: as a follow-up
    // of the meeting's agenda, or as a plain task of its project.
    struct TaskBodies {
        nlohmann::json followUp;
        nlohmann::json task;
    };

    struct Services {
        std::shared_ptr<meetings::MeetingsBackend> api;
        // The recordings folder; called off the UI thread.
        std::function<std::filesystem::path()> directory = [] { return MeetingStore::directory(); };
        // The web origin of the service configured now (Settings::webBaseURL
        // of the settings file as it stands); any thread.
        std::function<std::string()> webOrigin;
        // Decodes any audio file into a 16 kHz mono 16-bit WAV (the capture
        // room's decoder); blocking.
        std::function<void(const std::filesystem::path& source, const std::filesystem::path& wav)> decodeAudio;
        // The agenda HTML of Markdown notes, MARKERS deciding which task
        // lines show as done (the notes editor's converter, which the
        // service's web editor reads); called off the UI thread. Required,
        // as is the next.
        std::function<std::string(const std::string& markdown, const std::vector<MeetingMarker>& markers)>
            agendaHTML;
        // The request bodies of an approved task marker of the meeting
        // titled MEETINGTITLE (the work-item editor's draft of it); called
        // off the UI thread.
        std::function<TaskBodies(const MeetingMarker& marker, const std::string& meetingTitle)> taskBodies;
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        // The application log's line.
        std::function<void(const std::string&)> log;
    };

    explicit MeetingPusher(Services services);

    StoredMeeting push(const StoredMeeting& meeting,
                       const std::optional<RecordingDestination>& destination = std::nullopt) override;
    StoredMeeting pushNotes(const StoredMeeting& meeting) override;
    void sendApprovedTasks(const StoredMeeting& meeting) override;
    StoredMeeting pushSpeakerNames(const StoredMeeting& meeting) override;
    void pushInBackground(QObject* context, StoredMeeting meeting, std::optional<RecordingDestination> destination,
                          std::function<void(Outcome<StoredMeeting>)> done) override;

private:
    struct Lanes;
    class Hold;

    // The operations without the guard, for push() to chain them.
    StoredMeeting filed(const StoredMeeting& meeting, const std::optional<RecordingDestination>& destination);
    StoredMeeting followUps(const StoredMeeting& meeting);
    StoredMeeting notesOf(const StoredMeeting& meeting);
    void tasksOf(const StoredMeeting& meeting);
    StoredMeeting speakerNamesOf(const StoredMeeting& meeting);

    std::shared_ptr<const Services> services_;
    std::shared_ptr<Lanes> lanes_;
};

}  // namespace vd::app
