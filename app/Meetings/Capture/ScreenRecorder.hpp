#pragma once

// Records the screen or window the user chose into HEVC clips while a
// meeting is recorded, each frame stamped with the meeting clock, so every
// clip can later be laid over the meeting audio at the right moment. One
// clip per start() and finish(); a clip is written as fragmented QuickTime
// (a fragment per key frame, at most 2 s apart), so a crash loses at most
// the last couple of seconds and a failed finish still leaves a readable
// file.
//
// Threads: chooseSource() and clearSelection() run on the UI thread, where
// the chooser answers and the selection callbacks are called. start() and
// finish() block (the first frame, the encoder's end): run them off the UI
// thread. Frames are grabbed and converted into the movie's pixel format on
// the shared executor, and encoded in a serial stage of their own, so a
// grab never waits for the encoder and the encoder does nothing but encode:
// a frame that finds the encoder a few frames behind is dropped rather than
// queued.
// onError is always called on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Capture/SourceChooser.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/media/Video.hpp"

namespace vd::app {

class ScreenRecorder : public MeetingScreenCapture {
public:
    struct Dependencies {
        // Opens the source chooser.
        SourceChooserFactory chooser;
        // Runs a callback on the UI thread, later.
        std::function<void(std::function<void()>)> toMain;
        // The folder of the clips; none: the recordings folder.
        std::optional<std::filesystem::path> directory;
    };

    explicit ScreenRecorder(Dependencies dependencies);
    ~ScreenRecorder() override;
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // MeetingScreenCapture.
    bool hasChosenSource() const override;
    void chooseSource(ScreenSourceKind kind) override;
    void clearSelection() override;
    // Throws CaptureError ("Choose a screen or window before starting.",
    // "Video encoding is unavailable.", "No video arrived. …"), the
    // folder's or the movie file's own error, or vd::exec::CancelledError
    // when the calling thread's token is cancelled while it waits.
    void start(ScreenRecordingQuality quality, std::function<std::optional<double>()> time) override;
    std::optional<ScreenCaptureClip> finish(std::optional<double> at) override;
    std::optional<std::filesystem::path> recordingFile() const override;

    // The chosen source's display name ("Screen or window" before any).
    std::string sourceName() const;

    // Frames grabbed and not yet encoded, at most: more are dropped.
    static constexpr std::size_t kFramesInFlight = 6;

    struct Counters {
        std::int64_t framesWritten = 0;
        std::int64_t framesDropped = 0;
        std::optional<double> firstTime;
        std::optional<double> lastTime;
    };
    // Of the current or last clip.
    Counters counters() const;

private:
    // A grabbed frame, converted out of the grabber's buffer into a
    // picture of the movie; the pictures go back to a pool and are reused.
    struct Frame {
        std::optional<vd::media::VideoFrame> picture;
        double time = 0;
    };
    void use(const ChosenScreenSource& source);
    void onFrame(std::uint64_t stream, const vd::screen::ImageView& frame);
    void encode(Frame& frame);
    void onStreamStopped(std::uint64_t stream, const std::string& reason);
    std::optional<ScreenCaptureClip> finishNow(std::optional<double> at);
    void reportError(const std::string& message);

    Dependencies deps_;
    std::shared_ptr<bool> alive_;  // answers that arrive after the recorder is gone are dropped
    mutable std::mutex mutex_;

    // The selection (changed on the UI thread).
    std::optional<ChosenScreenSource> filter_;
    std::string sourceName_ = "Screen or window";
    bool picking_ = false;
    std::unique_ptr<SourceChooser> chooser_;
    std::uint64_t selectionGeneration_ = 0;

    // The current clip.
    std::unique_ptr<vd::screen::ScreenStream> stream_;
    std::uint64_t streamId_ = 0;
    std::unique_ptr<vd::media::VideoWriter> writer_;
    // Used by one grab at a time, outside the lock; replaced only while no
    // stream runs.
    std::unique_ptr<vd::media::VideoWriter::Converter> converter_;
    std::optional<std::filesystem::path> outputURL_;
    std::string recordingSourceName_ = "Screen or window";
    std::function<std::optional<double>()> meetingTime_;
    Counters counters_;
    // The meeting time of the last frame handed to the encoder.
    std::optional<double> lastQueued_;
    std::size_t framesInFlight_ = 0;
    std::vector<vd::media::VideoFrame> sparePictures_;
    std::optional<std::string> recordingError_;
    std::shared_future<std::optional<ScreenCaptureClip>> finishing_;
    // Declared last, so it goes first: it waits for the frames still being
    // encoded while what they use is still there.
    vd::exec::SerialQueue encoding_;
};

}  // namespace vd::app
