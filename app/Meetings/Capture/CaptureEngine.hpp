#pragma once

// Records the audio of one meeting at a time: the chosen microphone and the
// system audio (the monitor of the default output device: the far end of a
// call), each to a 48 kHz 16-bit mono WAV track, decimated to 16 kHz and
// handed on in frames of exactly 480 samples. The microphone is first
// levelled by a slow automatic gain and cleaned of the far end's echo, with
// the system audio as the reference.
//
// Threads: each source delivers on its own sound-server thread, and the
// whole chain (gain, echo cancellation, writing, decimation, framing) runs
// right there under the engine's lock, never behind UI work; the frame,
// level and error callbacks are called on those threads, outside the lock.
// start() and stop() block (they open and close the server's streams): run
// them off the UI thread. The other members may be used from any thread.
//
// Clock: both tracks start when the sources are opened. A source that
// starts delivering late (a monitor behind a deep output buffer, a
// microphone waking from suspend) has silence on its track for the time
// before its first chunk, so each moment sits at the same place on both.
// That first chunk is placed by when the sound server says it was captured,
// not by when its callback ran, which a busy machine may delay; where the
// server cannot say (it has not reported since the source woke), by when
// it came.
//
// Files: "mic_<U>.wav" and "system_<U>.wav" (U one upper-case UUID per
// recording) in the recordings folder, created exclusively with mode 0600;
// the headers are rewritten and the files flushed to disk every 5 seconds.

#include <chrono>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Capture/Decimator.hpp"
#include "app/Meetings/Capture/EchoCanceller.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/exec/Guarded.hpp"

namespace vd::app {

class CaptureEngine : public AudioCapture {
    using Clock = std::chrono::steady_clock;

public:
    static constexpr int trackRate = 48000;
    static constexpr std::size_t frameSamples = 480;

    struct Config {
        // The folder of the tracks; none: the meeting library folder.
        std::optional<std::filesystem::path> directory;
        // The most data bytes one track takes (the WAV format's limit).
        std::uint64_t trackByteLimit = WavWriter::maxDataBytes;
        // How much audio may stay unwritten while writes fail before the
        // recording is given up.
        std::chrono::duration<double> writeFailureLimit{10.0};

        static Config defaults() { return Config(); }
    };

    explicit CaptureEngine(Config config = Config::defaults());
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // AudioCapture.
    void setOptions(const MeetingAudioOptions& options) override;
    MeetingAudioOptions options() const override;
    // Throws: the folder's filesystem error; WavWriterError ("Can't open …
    // for writing"); CaptureError (the microphone is not connected; system
    // audio required but unavailable); CaptureEngineError; AudioError.
    CaptureFiles start() override;
    void stop() override;
    void setPaused(bool paused) override;
    bool paused() const override;
    void setMicMuted(bool muted) override;
    bool micMuted() const override;
    bool systemAudioActive() const override;
    double elapsedSeconds() const override;

    // The track files of the current or last recording.
    std::optional<std::filesystem::path> micURL() const;
    std::optional<std::filesystem::path> systemURL() const;

    // Repairs the headers of tracks that a crash left behind in DIRECTORY
    // (see WavWriter::repairHeader), except the files in SKIP; returns how
    // many were repaired. Never throws.
    static int repairInterruptedTracks(const std::filesystem::path& directory,
                                       const std::vector<std::filesystem::path>& skip = {});

    // The automatic gain's next value for a chunk, from CURRENT towards
    // TARGET ÷ peak (at most 8, never below 1): 5 % of the way for a chunk
    // peaking above 0.02, else 2 % of the way back to 1.
    static float adaptedGain(float current, const float* samples, std::size_t n, float target);

    // "Meeting audio is unavailable. …": the start error when system audio
    // is required and cannot be captured.
    static const char* const meetingAudioUnavailable;
    // "The disk is full: the recording stopped at 12:34. What was recorded
    // is kept.": the recording stopped SECONDS into the meeting because a
    // track could not be written for want of space.
    static std::string diskFullMessage(double seconds);
    // "The microphone's sound stopped coming (…): the recording stopped at
    // 12:34. What was recorded is kept.": the microphone's stream ended by
    // itself SECONDS into the meeting.
    static std::string microphoneLostMessage(double seconds);

protected:
    // Receives 48 kHz mono chunks on the source's own thread, each with
    // when its first sample was captured when the source says.
    using CapturedAt = vd::audio::CaptureStream::CapturedAt;
    using ChunkHandler = std::function<void(const float* samples, std::size_t n, CapturedAt capturedAt)>;
    // Told, on the source's own thread, that the source ended by itself
    // (the sound server went away or restarted, the device was removed),
    // with the reason; no chunk follows.
    using EndHandler = std::function<void(const std::string& reason)>;
    // The sources; a test replaces them to feed chunks of its own. Opening
    // throws as start() does; closeSources() returns once no handler runs.
    virtual void openMicrophone(const std::string& uid, ChunkHandler onChunk, EndHandler onEnded);
    virtual void openSystemAudio(ChunkHandler onChunk, EndHandler onEnded);
    virtual void closeSources();

private:
    struct MicSpan {
        std::size_t count;
        bool paused;
        bool muted;
    };
    struct Track {
        std::unique_ptr<WavWriter> writer;
        std::unique_ptr<Decimator> decimator;
        std::vector<float> remainder;
        std::uint64_t unwritten = 0;  // samples lost to failed writes, padded with silence later
    };
    // What a chunk produced for the callbacks, delivered after the lock.
    struct Delivery {
        std::vector<std::vector<float>> micFrames;
        std::vector<std::vector<float>> systemFrames;
        std::optional<std::pair<float, float>> levels;
        std::vector<std::pair<std::string, bool>> errors;
        std::vector<std::string> logLines;
    };

    void stopLocked();
    void onMicChunk(std::uint64_t generation, const float* samples, std::size_t n, CapturedAt capturedAt);
    void onSystemChunk(std::uint64_t stream, const float* samples, std::size_t n, CapturedAt capturedAt);
    void onMicEnded(std::uint64_t generation, const std::string& reason);
    void onSystemEnded(std::uint64_t stream, const std::string& reason);
    void releaseMic(const std::vector<float>& samples, Delivery& delivery);
    void process(std::vector<float> chunk, bool isMic, bool paused, bool muted, Delivery& delivery);
    void alignSystemTrack(std::uint64_t upTo, Delivery& delivery);
    void padMicTrack(std::uint64_t count, Delivery& delivery);
    std::uint64_t samplesSinceOpened() const;
    // Samples at the track's rate from FROM to TO, negative when TO is first.
    static std::int64_t samplesFrom(Clock::time_point from, Clock::time_point to);
    // Where a source's first chunk of N samples begins, counted from the
    // sources' opening.
    std::uint64_t firstChunkSinceOpened(CapturedAt capturedAt, std::size_t n) const;
    // A chunk of N samples captured from CAPTURED_AT on, in pieces each
    // paused and muted as the meeting was when it was heard (a chunk comes
    // after its moment: held by the server, or behind a callback a busy
    // machine ran late); untimed, one piece as the meeting is now.
    std::vector<MicSpan> piecesOf(CapturedAt capturedAt, std::size_t n) const;
    // A change of the pause or the mute, at its moment on the clock the
    // sources time their chunks by.
    struct Change {
        Clock::time_point at;
        bool on;
    };
    static void noteChange(std::deque<Change>& changes, bool on);
    // Whether the pause or the mute was on at AT: by CHANGES, or as it is
    // now (NOW) where none is as late.
    static bool onAt(const std::deque<Change>& changes, bool now, Clock::time_point at);
    void write(Track& track, const float* samples, std::size_t n, Delivery& delivery);
    // A write that ends the recording asks for the stop here; it is carried
    // out by haltIfDue() once the chunk's processing is done, never from
    // inside it, after the echo canceller has handed over what it holds.
    void haltAfterChunk(const std::string& message);
    void haltIfDue(Delivery& delivery);
    void giveUp(const std::string& message, Delivery& delivery);
    void deliver(Delivery& delivery);

    const Config config_;
    std::mutex lifecycle_;  // start() and stop() one at a time

    // Read and replaced alone, each under its own lock.
    vd::exec::Guarded<MeetingAudioOptions> options_;
    vd::exec::Guarded<std::optional<std::filesystem::path>> micURL_;
    vd::exec::Guarded<std::optional<std::filesystem::path>> systemURL_;
    vd::exec::Guarded<bool> systemAudioActive_{true};

    mutable std::mutex mutex_;  // everything below
    std::uint64_t generation_ = 1;
    std::uint64_t systemStream_ = 0;  // the current system source; 0: none
    std::uint64_t nextSystemStream_ = 1;
    Track mic_;
    Track system_;
    bool paused_ = false;
    bool micMuted_ = false;
    // The last seconds' changes of each, oldest first: what the sources
    // heard before a change is as it was then, though it comes after.
    std::deque<Change> pauseChanges_;
    std::deque<Change> muteChanges_;
    bool failed_ = false;
    // The stop a failed write asked for, due once its chunk is processed.
    std::optional<std::string> halt_;
    bool writeErrorReported_ = false;
    std::chrono::steady_clock::time_point lastMicWrite_;
    double stoppedSeconds_ = 0;
    std::uint64_t micClockSamples_ = 0;
    // Whether the call's source has delivered its first chunk, and the
    // silence written ahead of it so the track keeps the meeting's clock.
    bool systemOpen_ = false;
    bool systemHeard_ = false;
    // When the recording's sources were opened, and whether the microphone
    // has delivered yet: a source that starts late starts its track late.
    Clock::time_point openedAt_;
    bool micHeard_ = false;
    // Where on the meeting's clock the microphone's last chunk began and
    // when it was captured, while the microphone runs unpaused and says.
    struct Mark {
        std::uint64_t at;
        Clock::time_point capturedAt;
    };
    std::optional<Mark> micMark_;
    std::uint64_t systemLeadIn_ = 0;
    std::unique_ptr<AcousticEchoCanceller> aec_;
    std::deque<MicSpan> micSpans_;
    float micGain_ = 1.0f;
    // When the call last delivered a chunk with sound in it.
    std::optional<Clock::time_point> lastFarEndSound_;
    std::optional<std::chrono::steady_clock::time_point> lastLevelEmit_;
    float micLevel_ = 0;
    float systemLevel_ = 0;
    // When each source last delivered in this recording.
    std::optional<Clock::time_point> lastMicChunk_;
    std::optional<Clock::time_point> lastSystemChunk_;

    vd::audio::CaptureStream microphone_;
    vd::audio::CaptureStream systemAudio_;
};

}  // namespace vd::app
