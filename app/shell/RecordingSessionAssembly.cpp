/*
 * Connects the audio capture, the live transcription and the optional screen recorder to a
 * recording session, and makes the random ids for new sessions. The callbacks hold the session
 * weakly, so they do not keep it alive and do nothing once it is gone. Levels, errors and
 * transcript segments are posted to the main thread, while screen recorder events call the session
 * directly on the thread that raises them.
 */
#include "app/shell/RecordingSessionAssembly.hpp"

#include <cstdio>
#include <random>

#include "app/shell/UiDispatch.hpp"

namespace vd::app {

void assembleRecordingSession(const std::weak_ptr<RecordingSessionHandlers>& session, AudioCapture& capture,
                              LiveTranscription& live, MeetingScreenCapture* screenRecorder) {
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
        // The session is locked when the posted work runs, not when it is queued, so one destroyed
        // in between is skipped.
        postToUi([session, mic, system] {
            if (auto s = session.lock()) s->setLevels(mic, system);
        });
    };
    capture.onWriteError = [session](const std::string& message, bool recordingStopped) {
        // The message is captured by value because the reference may no longer be valid when the
        // posted work runs.
        postToUi([session, message, recordingStopped] {
            if (auto s = session.lock()) s->handleCaptureError(message, recordingStopped);
        });
    };
    // Frames stay on the capture thread: no hop to the main thread.
    LiveTranscription* engine = &live;
    // The engine is a plain pointer: live must outlast the last frame delivered, as the test
    // covers only the session.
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

std::string makeUUID() {
    // One generator per thread, so concurrent calls need no lock.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> dist;
    std::uint64_t hi = dist(engine), lo = dist(engine);
    // Fixes the first digit of the third group: ABCD becomes 4BCD.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    // Sets the top two bits to 10, so the fourth group starts with 8, 9, A or B: F123 becomes
    // B123.
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
    // 32 digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

RecordingSessionInitialState RecordingSessionInitialState::make() {
    RecordingSessionInitialState s;
    s.workspaceId = makeUUID();
    return s;
}

}  // namespace vd::app
