/*
 * Fills the engines' callback slots with closures that reach the session through a weak pointer,
 * so an event arriving after its end does nothing. Events that need the UI thread are copied by
 * value into a posted closure; audio frames skip the session and go straight to the live engine.
 */
#include "app/Meetings/Session/RecordingSessionAssembly.hpp"
#include "platform/crypto/Uuid.hpp"

#include <cstdio>
#include <random>

#include "app/core/UiDispatch.hpp"

namespace vd::app {

void assembleRecordingSession(const std::weak_ptr<RecordingSessionHandlers>& session, AudioCapture& capture,
                              LiveTranscription& live, MeetingScreenCapture* screenRecorder) {
    // Without a screen recorder the audio and transcription callbacks below are still connected.
    if (screenRecorder != nullptr) {
        screenRecorder->onSelection = [session](const std::optional<ScreenCaptureSource>& source) {
            if (auto s = session.lock()) s->handleScreenSource(source);
        };
        screenRecorder->onSelectionBusy = [session](bool busy) {
            if (auto s = session.lock()) s->setScreenBusy(busy);
        };
        screenRecorder->onError = [session](const std::string& message) {
            if (auto s = session.lock()) s->handleScreenError(message);
        };
    }

    capture.onLevels = [session](float mic, float system) {
        // The session is locked inside the posted closure, not before it: it may end while the
        // closure waits, and a strong pointer in the queue would keep it alive.
        postToUi([session, mic, system] {
            if (auto s = session.lock()) s->setLevels(mic, system);
        });
    };
    capture.onWriteError = [session](const std::string& message, bool recordingStopped) {
        postToUi([session, message, recordingStopped] {
            if (auto s = session.lock()) s->handleCaptureError(message, recordingStopped);
        });
    };
    // Frames stay on the capture thread: no hop to the main thread.
    LiveTranscription* engine = &live;
    // The weak pointer only gates the frames. ENGINE is a plain pointer, so LIVE has to exist for
    // as long as CAPTURE can deliver them.
    capture.onMicFrame = [session, engine](const std::vector<float>& frame) {
        if (!session.expired()) engine->pushMicFrame(frame);
    };
    capture.onSystemFrame = [session, engine](const std::vector<float>& frame) {
        if (!session.expired()) engine->pushSystemFrame(frame);
    };

    live.onSegment = [session](const LiveSegment& segment) {
        postToUi([session, segment] {
            if (auto s = session.lock()) s->handleLiveSegment(segment);
        });
    };
    live.onDegraded = [session](const std::string& message) {
        postToUi([session, message] {
            if (auto s = session.lock()) s->handleDegraded(message);
        });
    };
}

RecordingSessionInitialState RecordingSessionInitialState::make() {
    RecordingSessionInitialState s;
    // The id is the one value set here; the others keep their member defaults.
    s.workspaceId = vd::crypto::Uuid::random().uuidString();
    return s;
}

}  // namespace vd::app
