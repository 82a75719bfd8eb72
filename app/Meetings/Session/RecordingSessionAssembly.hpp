#pragma once

// Construction of the one recording session of the process: the state a new
// session starts in and the connection of its engines' callbacks to it. The
// session type itself belongs to the recording subsystem; it offers the
// handlers below and calls assembleRecordingSession() from its constructor.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Meetings/Session/SessionInterfaces.hpp"

namespace vd::app {

// What the session does with its engines' events.
class RecordingSessionHandlers {
public:
    virtual ~RecordingSessionHandlers() = default;
    virtual void handleScreenSource(const std::optional<ScreenCaptureSource>& source) = 0;
    virtual void setScreenBusy(bool busy) = 0;
    virtual void handleScreenError(const std::string& message) = 0;
    virtual void setLevels(float mic, float system) = 0;
    virtual void handleLiveSegment(const LiveSegment& segment) = 0;
    virtual void handleDegraded(const std::string& message) = 0;
    // A track could not be written; RECORDING_STOPPED: the capture stopped
    // writing and the recording has to end.
    virtual void handleCaptureError(const std::string& message, bool recordingStopped) = 0;
};

// Connects the engines to SESSION, held weakly: every event is dropped once
// the session is gone. Microphone and system frames go from the capture
// thread straight to the live engine; levels, capture errors, live segments
// and degradation messages are handed to the UI thread (postToUi); the
// screen recorder (optional) reports on the UI thread and is handled in place.
void assembleRecordingSession(const std::weak_ptr<RecordingSessionHandlers>& session, AudioCapture& capture,
                              LiveTranscription& live, MeetingScreenCapture* screenRecorder);

// The values a new session starts with besides its published state, which
// starts idle and empty.
struct RecordingSessionInitialState {
    std::string workspaceId;  // a new random UUID per session
    MeetingAudioOptions preparedAudio;
    ScreenRecordingQuality preparedQuality = ScreenRecordingQuality::half;
    bool wantsScreen = false;
    bool startInFlight = false;
    bool drainInFlight = false;
    bool teardownBusy = false;
    bool restartScreenOnResume = false;
    std::int64_t pushedThrough = -1;  // no segment pushed yet

    static RecordingSessionInitialState make();
};

}  // namespace vd::app
