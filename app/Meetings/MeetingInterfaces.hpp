#pragma once

// What the rest of the program uses of the meeting subsystems that are
// built: the meetings service client, meeting capture (audio and screen)
// and meeting transcription (live and final pass). Abstract classes and
// value types only, so the shell includes this without linking
// app/Meetings; the implementations live beside it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::app {

// One transcript segment, live or final (JSON in app/Meetings/LiveSegment.hpp).
struct LiveSegment {
    std::int64_t seq = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::string speakerKey;
    bool isFinal = false;
    bool operator==(const LiveSegment&) const = default;
};

// --- The engines of a recording session -------------------------------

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

// Transcribes a recording live (app/Meetings LiveEngine). Set the
// callbacks before the first prepare().
class LiveTranscription {
public:
    virtual ~LiveTranscription() = default;
    // Blocking: loads the recogniser and the diarizer for a new recording;
    // run it off the UI thread.
    virtual void prepare(const std::string& model) = 0;
    // The capture threads, one per track.
    virtual void pushMicFrame(const std::vector<float>& samples) = 0;
    virtual void pushSystemFrame(const std::vector<float>& samples) = 0;
    // After capture has paused: closes the utterances still open.
    virtual void flush() = 0;
    // Waits until every utterance handed on so far is transcribed and
    // delivered (or dropped).
    virtual void drain() = 0;
    // The far-end speakers' embeddings by live key ("s1", "s2" …).
    virtual std::map<std::string, std::vector<float>> speakerEmbeddings() = 0;
    // Background threads, never the main thread.
    std::function<void(const LiveSegment&)> onSegment;
    std::function<void(const std::string&)> onDegraded;
};

// The outcome of a meeting's final pass (app/Meetings FinalizeEngine).
struct FinalPassResult {
    struct Speaker {
        std::string key;
        std::optional<std::vector<float>> embedding;
        bool operator==(const Speaker&) const = default;
    };
    // Ordered by start, numbered from 0, all final.
    std::vector<LiveSegment> segments;
    // Far-end keys, then room keys, then "mic".
    std::vector<Speaker> speakers;
    // Live speaker key → final key; always "mic" → "mic".
    std::map<std::string, std::string> speakerRemap;
    std::filesystem::path mixURL;
    double durationSeconds = 0;
};

// Runs the final pass over a stopped recording's two tracks.
class MeetingFinalizer {
public:
    virtual ~MeetingFinalizer() = default;
    // Blocking: run it off the UI thread. Throws when the pass fails; the
    // caller then keeps the live transcript.
    virtual FinalPassResult run(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                const std::string& model,
                                const std::map<std::string, std::vector<float>>& liveSpeakerEmbeddings) = 0;
};

enum class ScreenRecordingQuality { automatic, full, half, quarter };

// Which list the screen source chooser opens on.
enum class ScreenSourceKind { any, display, window };

// One screen-recording clip of a meeting, on the meeting clock.
struct ScreenCaptureClip {
    std::string id;
    std::string file;  // bare file name in the recordings folder
    std::string sourceName;
    double startSeconds = 0;
    double endSeconds = 0;
    std::optional<bool> compacted;
    bool operator==(const ScreenCaptureClip&) const = default;
};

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
};

}  // namespace vd::app
