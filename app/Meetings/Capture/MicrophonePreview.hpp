#pragma once

// The microphone test of the setup sheet: a short take from the chosen
// input device is recorded into a temporary file while a level meter
// moves, then played back. MeetingMicTestClip is the bounded writer that
// receives the take on the capture thread.
//
// The preview's operations and its published state belong to the UI
// thread; the capture thread only writes the clip (under its lock) and
// hands levels over. Everything that asks the sound server or reads the
// take's file (opening the input, ending the capture, reading the take and
// starting its playback, stopping either stream) runs off the UI thread: a
// server that has stopped answering must not freeze the window. Work that
// completes late (an opening, levels, the automatic end, the end of
// playback) is dropped unless it belongs to the current take, and what it
// made (a stream, the take's file) is let go off the UI thread.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::audio {
class CaptureStream;
class PlaybackStream;
}  // namespace vd::audio
namespace vd::media {
class AudioWriter;
}

namespace vd::app {

// The take's file: 32-bit float at the device's own rate and channel
// count, holding at most LIMIT frames (the buffer that crosses the limit is
// written whole). Shared by the UI thread and the capture thread.
class MeetingMicTestClip {
public:
    // Creates the file (exclusively, mode 0600). Throws on failure.
    MeetingMicTestClip(const std::filesystem::path& url, int sampleRate, int channels, std::int64_t limit);
    ~MeetingMicTestClip();

    // Writes FRAMES interleaved frames unless the file is closed, a write
    // failed before or the limit is reached.
    void append(const float* interleaved, std::size_t frames);
    // Completes and closes the file; later buffers are ignored. Returns the
    // message of the first write failure, if any.
    std::optional<std::string> close();
    // Closes the file without completing it (it is about to be deleted).
    void discard();

    std::int64_t frames() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<vd::media::AudioWriter> file_;
    std::optional<std::string> failure_;
    std::int64_t frames_ = 0;
    const std::int64_t limit_;
};

class MeetingMicrophonePreview : public QObject, public MicrophoneTest {
    Q_OBJECT
public:
    struct Config {
        // The longest take; it ends and plays by itself after this long.
        std::chrono::milliseconds takeLength{10000};
        // The longest wait for the input to open, or for the playback to
        // start; past it the server is taken as not answering.
        std::chrono::milliseconds openLimit{5000};
        static Config defaults() { return Config(); }
    };

    explicit MeetingMicrophonePreview(Config config = Config::defaults(), QObject* parent = nullptr);
    // Stops capture and playback; the take's file is left to stop().
    ~MeetingMicrophonePreview() override;

    float level() const override { return level_; }
    bool running() const override { return running_; }
    const std::optional<std::string>& error() const override { return error_; }
    bool playing() const override { return playing_; }
    bool hasRecording() const override { return hasRecording_; }
    // The current take's file, if any.
    const std::optional<std::filesystem::path>& clipURL() const { return clipURL_; }

    // Discards any earlier take and records a new one from the input with
    // UID (empty: the default input). Returns at once: running() is true
    // while the input opens; a failure to open shows in error().
    void start(const std::string& uid) override;
    // Discards everything: the take, its file, the player and the state.
    void stop() override;
    // Ends the take being recorded and plays it; nothing when none is.
    // playing() is true from here until the playback ends or fails.
    void finishAndPlay() override;
    // Plays the current take from the start; nothing while recording or
    // without a take. playing() is true at once, as for finishAndPlay().
    void play() override;
    void stopPlayback() override;
    Subscription observeChanges(std::function<void()> onChange) override;

signals:
    // Any published property changed.
    void changed();

private:
    struct Opened;
    struct Loaded;

    void fail(const std::string& message);
    // Lets the capture stream go, stopped off the UI thread.
    void closeCapture();
    // Stops the capture (when CAPTURE is given) and closes CLIP, then reads
    // the take and starts its playback, all off the UI thread.
    void playOffUi(std::unique_ptr<vd::audio::CaptureStream> capture, std::shared_ptr<MeetingMicTestClip> clip);
    void opened(std::uint64_t token, std::shared_ptr<Opened> opened, const std::string& failure);

    Config config_;
    float level_ = 0;
    bool running_ = false;
    std::optional<std::string> error_;
    bool playing_ = false;
    bool hasRecording_ = false;
    std::unique_ptr<vd::audio::PlaybackStream> player_;
    std::uint64_t playerId_ = 0;
    std::shared_ptr<MeetingMicTestClip> clip_;
    std::optional<std::filesystem::path> clipURL_;
    vd::exec::Executor::Delayed autoStop_;
    std::unique_ptr<vd::audio::CaptureStream> engine_;
    std::uint64_t generation_ = 0;
    // The take being opened has a stream (its opening has come back).
    bool open_ = false;
    vd::exec::Executor::Delayed openLimit_;
    vd::exec::Executor::Delayed playLimit_;
};

}  // namespace vd::app
