#pragma once

// Records the microphone for one take at a time and hands the take over as
// 16 kHz mono 32-bit float samples. The input is the device the user picked
// (by UID, then by name) or else the system default input; the sound server
// converts the device's own format to 16 kHz mono on the way in. Tracks the
// loudest sample of the take and reports a live level.
//
// start() and stop() are called from one thread; onLevel runs on the capture
// thread. The callbacks and preferences are read when start() is called.
//
// Neither waits on the executor: start() asks the sound server itself, over
// a connection of the recorder's own whose every wait is bounded, so a
// server that stopped answering is told within a second and a half
// whatever else the program is doing; stop() lets the microphone go before
// it returns. release() waits on nothing either: it ends the take at its
// moment and says when the last of what was heard before it has come.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/Guarded.hpp"

namespace vd::audio {
class CaptureStream;
class PulseClient;
}  // namespace vd::audio

namespace vd::app {

class AudioRecorder {
public:
    AudioRecorder();
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // The device to record from: a UID that resolves selects it; otherwise a
    // connected input named exactly preferredDeviceName; otherwise the system
    // default. Empty or absent means the system default.
    std::optional<std::string> preferredDeviceUID;
    std::optional<std::string> preferredDeviceName;

    // Level 0…1 of each captured chunk (min(12 × RMS, 1)); 0 once at the
    // release or the stop.
    std::function<void(float)> onLevel;
    // Capture could not start, with a short message. Runs inside start().
    std::function<void(const std::string&)> onEngineError;

    // Begins a new take; reports problems only through onEngineError and the log.
    void start();
    // Ends the take at this moment, without waiting: what the microphone
    // captured before now that is still on its way (held by the server for
    // up to a fragment, or behind a callback a busy machine ran late) is
    // kept as it comes, and nothing captured after it. ON_TAIL runs once
    // that has come, on the capture thread or inside this call; never where
    // nothing more comes (the stream ended, the server stopped sending), so
    // a caller waits for it only so long. stop() hands over the take either
    // way.
    void release(std::function<void()> onTail);
    // Ends capture and returns the take; the sound server's stream is closed
    // by then (closing waits for no answer of the server). The take stays
    // until the next start().
    std::vector<float> stop();

    // Largest absolute sample value since the last start.
    float sessionPeak() const { return peak_.load(); }
    // The device actually capturing and its format ("%.0f Hz × %d ch").
    std::optional<std::string> activeDeviceName() const;
    std::optional<std::string> activeFormat() const;

    static constexpr int sampleRate = 16000;

private:
    using Clock = std::chrono::steady_clock;
    void append(const float* samples, std::size_t count, std::optional<Clock::time_point> capturedAt,
                const std::function<void(float)>& level);
    // Runs ASK over the recorder's connection to the sound server, made
    // afresh where there is none (or PULSE_SERVER names another server) and
    // once more where it broke meanwhile. Throws the AudioError that ended it.
    void askServer(const std::function<void(vd::audio::PulseClient&)>& ask);

    std::unique_ptr<vd::audio::CaptureStream> capture_;
    // Kept between takes: a press connects only for its stream. Touched by
    // start() alone.
    std::unique_ptr<vd::audio::PulseClient> client_;
    std::string clientServer_;  // the PULSE_SERVER client_ was made for
    // The last ask got no answer in time: the next one waits less.
    bool serverSilent_ = false;
    mutable std::mutex lock_;  // guards the take: the members up to peak_
    std::vector<float> samples_;
    bool accepting_ = false;  // the take is open
    std::optional<Clock::time_point> releasedAt_;  // the moment the take ends
    // When the sample after the last one delivered was captured, where the
    // server said.
    std::optional<Clock::time_point> heardUntil_;
    std::function<void()> onTail_;  // until the release's moment is heard
    std::atomic<float> peak_{0.0f};
    vd::exec::Guarded<std::optional<std::string>> activeDeviceName_;
    vd::exec::Guarded<std::optional<std::string>> activeFormat_;
};

}  // namespace vd::app
