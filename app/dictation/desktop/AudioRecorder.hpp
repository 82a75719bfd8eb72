#pragma once

// Records the microphone for one take at a time and hands the take over as
// 16 kHz mono 32-bit float samples. The input is the device the user picked
// (by UID, then by name) or else the system default input; the sound server
// converts the device's own format to 16 kHz mono on the way in. Tracks the
// loudest sample of the take and reports a live level.
//
// start() and stop() are called from one thread; onLevel runs on the capture
// thread. The callbacks and preferences are read when start() is called.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/Guarded.hpp"

namespace vd::audio {
class CaptureStream;
}
namespace vd::exec {
class SerialQueue;
}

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

    // Level 0…1 of each captured chunk (min(12 × RMS, 1)); 0 once at stop.
    std::function<void(float)> onLevel;
    // Capture could not start, with a short message. Runs inside start().
    std::function<void(const std::string&)> onEngineError;

    // Begins a new take; reports problems only through onEngineError and the log.
    void start();
    // Ends capture and returns the take at once; the sound server's stream is
    // closed right after, off the caller's thread (the next start() waits
    // for that). The take stays until the next start().
    std::vector<float> stop();

    // Largest absolute sample value since the last start.
    float sessionPeak() const { return peak_.load(); }
    // The device actually capturing and its format ("%.0f Hz × %d ch").
    std::optional<std::string> activeDeviceName() const;
    std::optional<std::string> activeFormat() const;

    static constexpr int sampleRate = 16000;

private:
    void append(const float* samples, std::size_t count, const std::function<void(float)>& level);

    std::unique_ptr<vd::audio::CaptureStream> capture_;
    // Closes finished captures; declared after capture_, so it finishes first.
    std::unique_ptr<vd::exec::SerialQueue> closer_;
    mutable std::mutex lock_;  // guards samples_ and accepting_
    std::vector<float> samples_;
    bool accepting_ = false;  // the take is open
    std::atomic<float> peak_{0.0f};
    vd::exec::Guarded<std::optional<std::string>> activeDeviceName_;
    vd::exec::Guarded<std::optional<std::string>> activeFormat_;
};

}  // namespace vd::app
