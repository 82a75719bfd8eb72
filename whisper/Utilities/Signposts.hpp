#pragma once

// Interval markers for the package's timed stages, under the subsystem
// "com.thessic.oremund": "TranscribeAudio" and "Decode" (category
// TranscribeTask), "ExtractAudioFeatures" (FeatureExtractor) and
// "EncodeAudio" (AudioEncoding). A marker costs a flag test while the
// system log keeps no debug records; otherwise each interval writes a
// begin and an end record with its duration.

#include "platform/sys/SystemLog.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vd::whisper {

class Signposter {
public:
    explicit Signposter(std::string_view category);
    const vd::sys::SystemLog& log() const { return log_; }
    bool enabled() const;

private:
    vd::sys::SystemLog log_;
};

struct SignpostIntervalState {
    std::uint64_t identifier = 0;
    bool open = false;
    std::chrono::steady_clock::time_point start;
};

namespace Signposts {
const Signposter& transcribeTask();
const Signposter& featureExtractor();
const Signposter& audioEncoding();
}  // namespace Signposts

SignpostIntervalState beginSignpost(std::string_view name, const Signposter& signposter);
void endSignpost(std::string_view name, SignpostIntervalState& interval, const Signposter& signposter);

// Opens an interval for the life of the scope; it is closed on every way out.
class SignpostScope {
public:
    SignpostScope(std::string_view name, const Signposter& signposter)
        : name_(name), signposter_(signposter), state_(beginSignpost(name, signposter)) {}
    ~SignpostScope() { endSignpost(name_, state_, signposter_); }
    SignpostScope(const SignpostScope&) = delete;
    SignpostScope& operator=(const SignpostScope&) = delete;

private:
    std::string_view name_;
    const Signposter& signposter_;
    SignpostIntervalState state_;
};

}  // namespace vd::whisper
