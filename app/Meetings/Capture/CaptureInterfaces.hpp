#pragma once

// What the rest of the program uses of meeting capture: the audio capture
// engine and the screen recorder with their value types, and the WAV track
// writer (the final pass's mixdown writes with it too). Abstract classes
// and value types only, besides the writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

struct ScreenCaptureSource {
    std::string id;
    std::string name;
};

// The audio choices of one recording.
struct MeetingAudioOptions {
    std::string microphoneUID;  // empty: the default input
    bool includeSystemAudio = true;
    // When the system audio cannot be captured the start fails, instead of
    // recording the microphone alone.
    bool requireSystemAudio = false;
    bool operator==(const MeetingAudioOptions&) const = default;
};

// A short test take of a microphone, played back to the user before a
// recording starts. Main thread; ON_CHANGE runs after any change of the
// published state while the subscription lives.
class MicrophoneTest {
public:
    virtual ~MicrophoneTest() = default;
    virtual float level() const = 0;
    virtual bool running() const = 0;
    virtual const std::optional<std::string>& error() const = 0;
    virtual bool playing() const = 0;
    virtual bool hasRecording() const = 0;
    // Records from the input with UID (empty: the default input).
    virtual void start(const std::string& uid) = 0;
    // Discards the take, its file and any playback.
    virtual void stop() = 0;
    virtual void finishAndPlay() = 0;
    virtual void play() = 0;
    virtual void stopPlayback() = 0;
    virtual Subscription observeChanges(std::function<void()> onChange) = 0;
};

// The two track files of a recording.
struct CaptureFiles {
    std::filesystem::path mic;
    std::filesystem::path system;
};

// Records a meeting's microphone and system audio to two WAV tracks and
// hands both on as 16 kHz frames. Set the callbacks once, before the first
// start().
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // Audio threads.
    std::function<void(float mic, float system)> onLevels;
    std::function<void(const std::vector<float>& samples)> onMicFrame;     // 16 kHz mono
    std::function<void(const std::vector<float>& samples)> onSystemFrame;  // 16 kHz mono
    // Audio threads: a track could not be written (reported once per
    // recording), or, with RECORDING_STOPPED, the capture gave up writing
    // and the recording has to end.
    std::function<void(const std::string& message, bool recordingStopped)> onWriteError;

    // The choices of the next start().
    virtual void setOptions(const MeetingAudioOptions& options) = 0;
    virtual MeetingAudioOptions options() const = 0;
    // Blocking (it opens the sound server's streams): run off the UI
    // thread. Starts capturing to two new track files and returns them.
    virtual CaptureFiles start() = 0;
    // Blocking, never fails: stops capturing and completes both files.
    virtual void stop() = 0;
    // Any thread.
    virtual void setPaused(bool paused) = 0;
    virtual bool paused() const = 0;
    virtual void setMicMuted(bool muted) = 0;
    virtual bool micMuted() const = 0;
    // After start(): whether the system audio is being captured.
    virtual bool systemAudioActive() const = 0;
    // Recorded seconds of the microphone track, smooth between deliveries.
    virtual double elapsedSeconds() const = 0;
};

enum class ScreenRecordingQuality { automatic, full, half, quarter };

// Which list the screen source chooser opens on.
enum class ScreenSourceKind { any, display, window };

class MeetingScreenCapture {
public:
    virtual ~MeetingScreenCapture() = default;
    // Main thread.
    std::function<void(const std::optional<ScreenCaptureSource>&)> onSelection;
    std::function<void(bool)> onSelectionBusy;
    std::function<void(const std::string&)> onError;

    virtual bool hasChosenSource() const = 0;
    // Main thread: opens the source chooser (or brings it forward).
    virtual void chooseSource(ScreenSourceKind kind) = 0;
    // Main thread: forgets the chosen source and closes an open chooser.
    virtual void clearSelection() = 0;
    // Blocking until the first frame is written (a few seconds at most):
    // run off the UI thread. TIME is the meeting clock (none: record no
    // frame now).
    virtual void start(ScreenRecordingQuality quality, std::function<std::optional<double>()> time) = 0;
    // Blocking: ends the current clip at meeting time AT and returns it;
    // none when there was no clip with a frame.
    virtual std::optional<ScreenCaptureClip> finish(std::optional<double> at) = 0;
    // Any thread: the file of the clip being recorded now, as it grows;
    // none between clips.
    virtual std::optional<std::filesystem::path> recordingFile() const = 0;
};

}  // namespace vd::app
