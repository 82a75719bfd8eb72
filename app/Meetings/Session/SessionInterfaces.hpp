#pragma once

// What the rest of the program uses of the recording session: its state,
// the meeting being recorded, the meeting detector and the recording
// reminder. Abstract classes and value types only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

struct RecordingState {
    enum class Kind { idle, warming, recording, paused, finalizing, reviewing, error };
    Kind kind = Kind::idle;
    std::string message;  // error
    bool operator==(const RecordingState&) const = default;
};

// The meeting being recorded or reviewed. Every meeting the session
// records is kept on this computer: its service ids are empty.
struct ActiveMeeting {
    std::string projectId;
    std::string agendaId;
    std::string recordingId;
    std::optional<std::string> noteId;
    std::filesystem::path micURL;
    std::filesystem::path systemURL;
    std::chrono::system_clock::time_point startedAt;
    bool isPersonalLanding = false;
    bool isLocal = false;
    // The meeting's id in the library: an upper-case UUID.
    std::string localId;
};

// The published state of the recording session besides its state,
// transcript and levels.
struct RecordingSnapshot {
    RecordingState state;
    std::optional<ActiveMeeting> active;
    bool micOnly = false;  // the call audio is not being captured
    bool micMuted = false;
    bool screenRecording = false;  // a screen clip is being recorded now
    // The files of this recording's screen clips: those finished, then the
    // one being recorded (growing).
    std::vector<std::filesystem::path> screenFiles;
    std::optional<std::string> statusLine;
    // Why the last recording ended before anyone stopped it ("The disk is
    // full: the recording stopped at 12:34. …"); kept while its meeting is
    // reviewed, cleared by the next setup or start.
    std::optional<std::string> stopNotice;
    // The stopped meeting's record is written in the library, where it is
    // listed; false until then, and when it could not be written.
    bool filed = false;
    // Why the stopped meeting could not be filed, as the status line says
    // it; kept while it is reviewed.
    std::optional<std::string> filingFailure;
    // No recogniser could be loaded for this recording: audio only, nothing
    // is transcribed live.
    bool liveTranscriptOff = false;
    std::map<std::string, std::string> speakerNames;
    std::map<std::string, SpeakerPerson> speakerPeople;
    // The title the meeting under way will be saved under (given at its
    // start or later): a page opened on it afresh names it by this. None
    // without a meeting.
    std::optional<std::string> title;
    bool setupPending = false;  // a setup waits in its sheet
    std::string workspaceId;    // a new one for each new setup
    std::optional<ScreenCaptureSource> screenSource;
    bool screenBusy = false;  // a source choice or a screen start, stop or switch runs
    RecordingDestination localDestination;
};

// How the status line begins when a stopped meeting could not be saved to
// the library.
inline constexpr std::string_view kLibrarySaveFailedStatus = "Couldn't index this recording locally: ";

class MeetingRecordingSetup;

// The recording state machine (one per process). UI thread only.
class RecordingSession {
public:
    virtual ~RecordingSession() = default;
    virtual RecordingState state() const = 0;
    virtual std::optional<ActiveMeeting> active() const = 0;
    virtual RecordingSnapshot snapshot() const = 0;
    // How long the active recording is: the seconds of audio the capture
    // has written, so a pause or a stalled input adds nothing; after the
    // stop, the length it stopped at. 0 without an active recording (and
    // while one is starting). Cheap: the clocks read it every second.
    virtual double recordedSeconds() const = 0;
    // HANDLER gets the current value at once and every later one, on the
    // main thread, while the subscription lives.
    virtual Subscription observeState(std::function<void(const RecordingState&)> handler) = 0;
    virtual Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> handler) = 0;
    virtual Subscription observe(std::function<void(const RecordingSnapshot&)> handler) = 0;
    // The input levels (microphone, system), each 0 … 1.
    virtual Subscription observeLevels(std::function<void(std::pair<float, float>)> handler) = 0;

    // The pending setup the setup sheet edits; none when no setup waits.
    virtual MeetingRecordingSetup* setup() = 0;
    // Prepares a setup (in idle, error or review) and asks for the sheet.
    virtual void requestSetup(const RecordingDestination& destination) = 0;
    virtual void cancelSetup() = 0;
    // Checks the setup and starts the recording it describes.
    virtual void confirmSetup() = 0;
    virtual void start(const RecordingDestination& destination) = 0;
    virtual void chooseScreenSource(ScreenSourceKind kind) = 0;
    // Forgets the chosen screen or window unless a screen capture runs or
    // is starting, and does not bring one back on resume.
    virtual void clearScreenSource() = 0;

    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void setMicMuted(bool muted) = 0;
    virtual void toggleScreenCapture() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setSpeakerName(const std::string& name, const std::string& key) = 0;
    virtual void setSpeakerPerson(const std::string& key, const std::optional<SpeakerPerson>& person) = 0;
    virtual void setLocalAgenda(const std::optional<meetings::AgendaDestination>& agenda) = 0;
    virtual void setLocalDestination(const std::string& projectId, const std::optional<std::string>& folderId) = 0;
    // Files the active meeting under PROJECT_ID (also its stored record);
    // DONE gets false without an active meeting or when the record could
    // not be written.
    virtual void moveTo(const std::string& projectId, std::function<void(bool)> done) = 0;
    virtual void dismissReview() = 0;

    // Ends the current recording and finalizes it; DONE runs on the main
    // thread when finished.
    virtual void stop(std::function<void()> done) = 0;
    // HANDLER runs on the main thread as each stop of a recording begins,
    // whoever asked for it (a window, the menu, a shortcut, the reminder)
    // or when the session ends it itself (its input gone): the state is
    // still recording or paused, so what it hands on (a note typed and not
    // yet saved) reaches the meeting while its page still takes notes.
    // While the subscription lives; a stop that does nothing calls none.
    virtual Subscription beforeStop(std::function<void()> handler) = 0;
    // HANDLER runs on the main thread when a recording needs its setup sheet
    // shown; a later handler replaces an earlier one.
    virtual void setSetupRequestHandler(std::function<void()> handler) = 0;
};

// Watches for other applications holding a microphone.
class MeetingDetector {
public:
    struct Detected {
        std::string app;
        std::string friendlyName;
        bool operator==(const Detected&) const = default;
    };
    virtual ~MeetingDetector() = default;
    // Polls every five seconds; a microphone held by another application for
    // ten seconds is a meeting. HANDLER runs on the main thread for each.
    virtual void start(std::function<void(const Detected&)> handler) = 0;
    virtual void dismiss(double quietMinutes) = 0;
    virtual void setEnabled(bool enabled) = 0;
    // While the user dictates, the microphone in use is ours.
    virtual void setDictating(bool dictating) = 0;
    // Whether the user was offered to record (a recording runs); clearing it
    // also starts the count of held seconds again.
    virtual void setPrompted(bool prompted) = 0;
};

// Reminds about a silent recording and stops over-long ones.
class RecordingReminder {
public:
    struct AutoStopReason {
        enum class Kind { durationCap, silence };
        Kind kind = Kind::silence;
        std::int64_t hours = 0;  // durationCap
    };
    virtual ~RecordingReminder() = default;
    // ON_REMIND and ON_AUTO_STOP run on the main thread.
    virtual void setHandlers(std::function<void()> onRemind, std::function<void(const AutoStopReason&)> onAutoStop) = 0;
    virtual void recordingStarted() = 0;
    virtual void recordingStopped() = 0;
    virtual void setPaused(bool paused) = 0;
    // Speech was heard: the silence clock starts again and a new reminder may
    // follow.
    virtual void speechHeard() = 0;
};

// The "Still recording" banner that carries the reminder to the user.
class RecordingReminderBanner {
public:
    virtual ~RecordingReminderBanner() = default;
    virtual void present(std::int64_t minutesSilent, std::function<void()> onStop) = 0;
    virtual void dismiss(bool animated) = 0;
};

class VellumoxClient;

// What app/Wiring.cpp hands the rest of the program of the meeting rooms:
// one factory per object.
struct MeetingsPart {
    // The meetings client over the shared settings, with the shell's client
    // for the shared token refresh.
    std::function<std::unique_ptr<ServiceRequests>(std::shared_ptr<VellumoxClient> refresher)> service;
    // The recording session over the meetings client.
    std::function<std::unique_ptr<RecordingSession>(ServiceRequests& api)> recordingSession;
    std::function<std::unique_ptr<MeetingDetector>()> meetingDetector;
    std::function<std::unique_ptr<RecordingReminder>()> recordingReminder;
    std::function<std::unique_ptr<RecordingReminderBanner>()> reminderBanner;
};

}  // namespace vd::app
