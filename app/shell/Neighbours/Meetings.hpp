#pragma once

// What the shell uses of the meeting subsystems not built yet: the recording
// session, the meeting detector, the recording reminder, the meeting store,
// the floating panel, playback and notes. The interfaces of the built ones
// (the service client, capture, transcription) live in app/Meetings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

struct StoredMeeting;  // the meeting library's record (app/Meetings)

// What the meetings section of the main window shows: a stored meeting or
// the live one; no route means the library.
struct WorkspaceRoute {
    enum class Kind { stored, live };
    Kind kind = Kind::live;
    std::shared_ptr<const StoredMeeting> meeting;  // stored
    bool operator==(const WorkspaceRoute&) const = default;
};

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
    // Called when a recording needs its setup sheet shown.
    std::function<void()> onSetupRequested;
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
    virtual void start() = 0;
    virtual void dismiss(double quietMinutes) = 0;
    std::function<void(const Detected&)> onDetected;
    bool enabled = true;
    bool isDictating = false;
    bool prompted = false;
    double hotSeconds = 0;
    double minHotSeconds = 10;
    double pollSeconds = 5.0;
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
    virtual void recordingStarted() = 0;
    virtual void recordingStopped() = 0;
    std::function<void()> onRemind;
    std::function<void(const AutoStopReason&)> onAutoStop;
    std::chrono::system_clock::time_point lastSpeechAt = std::chrono::system_clock::now();
    std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now();
    bool reminded = false;
    bool active = false;
    bool paused = false;
};

// The meeting library on disk.
class MeetingStore {
public:
    virtual ~MeetingStore() = default;
    // The size in bytes of the item at PATH; 0 when it cannot be read.
    static std::int64_t fileSize(const std::filesystem::path& path) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return error ? 0 : static_cast<std::int64_t>(size);
    }
    virtual std::string directory() const = 0;
    virtual int unreadableEntryCount() = 0;
    struct Reclaimed {
        int files = 0;
        std::int64_t bytes = 0;
    };
    virtual Reclaimed reclaimOrphanedAudio(std::chrono::system_clock::time_point now) = 0;
    virtual void maintainVideo(std::int64_t retentionDays) = 0;  // blocking
};

// The floating meeting panel's coordinator.
class MeetingPanel {
public:
    virtual ~MeetingPanel() = default;
    // Offers to record (naming APP when given) while the session is idle or
    // in error; otherwise nothing.
    virtual void showOffer(const std::optional<std::string>& app) = 0;
    virtual void render() = 0;
    bool suppressed = false;
};

// Objects the main window's root view receives; their types belong to the
// playback and notes subsystems.
class PlaybackController {
public:
    virtual ~PlaybackController() = default;
};
class NotesLiveSync {
public:
    virtual ~NotesLiveSync() = default;
};

}  // namespace vd::app
