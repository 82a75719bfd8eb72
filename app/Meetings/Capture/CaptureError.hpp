#pragma once

// The capture side's one error that carries a sentence for the user (the
// capture engine, the screen recorder, the microphone test and the input
// selection throw it), the domain-coded errors of the capture set-up, and
// the choice of the input device a capture records.

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/audio/Audio.hpp"

namespace vd::app {

// Its description is the message itself.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
    const std::string message() const { return what(); }
};

// A failure while setting up the audio capture, in the "CaptureEngine"
// domain with its code; the description is the message.
class CaptureEngineError : public std::runtime_error {
public:
    enum Code {
        noMicrophoneInput = 2,  // "No microphone input available"
        noResampler = 3,        // "Can't build mic resampler"
        noMonitor = 4,          // the default output has no monitor
        noOutputDevice = 3801,  // no output device to record the system audio from
    };
    CaptureEngineError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    static constexpr const char* domain = "CaptureEngine";
    Code code() const { return code_; }

private:
    Code code_;
};

namespace MeetingMicrophone {

// The longest the opening of a capture stream (a recording's or a
// microphone test's) waits for each answer of the sound server: a server
// that stopped answering fails it within seconds, said to be not answering,
// instead of holding it for libpulse's half minute.
inline constexpr std::chrono::milliseconds streamAnswerTime{3000};

// The input device a capture of UID records from: the device whose UID it
// is, or the current default input for the empty UID. Throws CaptureError
// "The selected microphone isn't connected." when there is no such device
// (or no default input, or no sound server), and MicDevices::
// serverNotAnswering when the server stopped answering (asked within the
// sound probes' bound, a few seconds at most).
vd::audio::Source configure(const std::string& uid);

}  // namespace MeetingMicrophone

}  // namespace vd::app
