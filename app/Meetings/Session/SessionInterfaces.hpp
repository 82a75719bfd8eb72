#pragma once

// What the rest of the program uses of the recording session: its state,
// the meeting being recorded, the meeting detector and the recording
// reminder. Abstract classes and value types only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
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

// The meeting being recorded.
struct ActiveMeeting {
    std::string projectId;
    std::string agendaId;
    std::string recordingId;
    std::optional<std::string> noteId;
    std::chrono::system_clock::time_point startedAt;
    bool isLocal = false;
};

// The recording state machine (one per process).
class RecordingSession {
public:
    virtual ~RecordingSession() = default;
    virtual RecordingState state() const = 0;
    virtual std::optional<ActiveMeeting> active() const = 0;
    // HANDLER gets the current value at once and every later one, on the
    // main thread, while the subscription lives.
    virtual Subscription observeState(std::function<void(const RecordingState&)> handler) = 0;
    virtual Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> handler) = 0;
    // Ends the current recording and finalizes it; DONE runs on the main
    // thread when finished.
    virtual void stop(std::function<void()> done) = 0;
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

class VellumoxClient;

// What app/Wiring.cpp hands the rest of the program of the meeting rooms:
// one factory per object; an empty one means that room is not in the build.
struct MeetingsPart {
    // The meetings client over the shared settings, with the shell's client
    // for the shared token refresh.
    std::function<std::unique_ptr<ServiceRequests>(std::shared_ptr<VellumoxClient> refresher)> service;
    // The recording session over the meetings client.
    std::function<std::unique_ptr<RecordingSession>(ServiceRequests& api)> recordingSession;
    std::function<std::unique_ptr<MeetingDetector>()> meetingDetector;
    std::function<std::unique_ptr<RecordingReminder>()> recordingReminder;
    // The recording session's capture engines.
    std::function<std::unique_ptr<AudioCapture>()> audioCapture;
    std::function<std::unique_ptr<MeetingScreenCapture>()> screenRecorder;
    // Run once at launch, off the UI thread: makes meeting tracks that a
    // crash cut short readable again. Blocking.
    std::function<void()> repairInterruptedRecordings;
};

}  // namespace vd::app
