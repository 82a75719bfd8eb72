#include "app/dictation/desktop/AudioRecorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/MicDevices.hpp"
#include "app/core/Log.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {
namespace {

// The source to record from, following the preferences; none when there is
// no device at all.
std::optional<std::string> chooseSource(const std::optional<std::string>& preferredUID,
                                        const std::optional<std::string>& preferredName) {
    const std::string uid = preferredUID.value_or("");
    if (!uid.empty()) {
        if (MicDevices::deviceID(uid)) return uid;
        const std::string name = preferredName.value_or("");
        std::optional<std::string> byName;
        if (!name.empty()) {
            for (const auto& d : MicDevices::inputs()) {
                if (d.name == name) {
                    if (MicDevices::deviceID(d.uid)) byName = d.uid;
                    break;
                }
            }
        }
        if (byName) {
            Log::line("mic: " + uid + " no longer resolves; matched \"" + name + "\" by name instead");
            return byName;
        }
        Log::line("mic: preferred device " + uid + " isn't connected; using the system default");
    }
    const auto fallback = MicDevices::defaultInput();
    if (!fallback) {
        Log::line("mic: no input device available");
        return std::nullopt;
    }
    return MicDevices::stringProperty(*fallback, MicDevices::Property::uid);
}

}  // namespace

AudioRecorder::AudioRecorder()
    : capture_(std::make_unique<vd::audio::CaptureStream>()), closer_(std::make_unique<vd::exec::SerialQueue>()) {}

AudioRecorder::~AudioRecorder() {
    closer_->drain();
    capture_->stop();
}

std::optional<std::string> AudioRecorder::activeDeviceName() const { return activeDeviceName_.get(); }

std::optional<std::string> AudioRecorder::activeFormat() const { return activeFormat_.get(); }

void AudioRecorder::start() {
    closer_->drain();  // the last take's stream is closed first
    capture_->stop();  // at most one capture per recorder
    {
        std::lock_guard guard(lock_);
        samples_.clear();
        accepting_ = true;
    }
    peak_.store(0.0f);

    // A server that stopped answering holds every ask (and the caller with
    // it) for half a minute; the bounded look comes first. Its answer is
    // what is so: the device may well be there.
    if (MicDevices::serverSilent()) {
        Log::line("mic: the sound server isn't answering");
        if (onEngineError) onEngineError(MicDevices::serverNotAnswering);
        return;
    }

    const auto source = chooseSource(preferredDeviceUID, preferredDeviceName);
    std::optional<vd::audio::Source> info;
    if (source) {
        try {
            vd::audio::PulseClient client;
            info = client.sourceByName(*source);
        } catch (const vd::audio::AudioError&) {
        }
    }
    if (!info || info->rate == 0 || info->channels == 0) {
        Log::line("mic: input reports no usable format (dead device?)");
        if (onEngineError) onEngineError("no usable input device");
        return;
    }

    char format[64];
    std::snprintf(format, sizeof format, "%.0f Hz \u00d7 %d ch", static_cast<double>(info->rate),
                  static_cast<int>(info->channels));
    activeDeviceName_.set(info->description);
    activeFormat_.set(format);
    const bool picked = preferredDeviceUID && !preferredDeviceUID->empty();
    Log::line("mic: capturing from " + info->description + " (" + (picked ? "picked" : "system default") + ")" +
              " at " + format);

    auto level = onLevel;
    try {
        capture_->start(*source, {static_cast<std::uint32_t>(sampleRate), 1},
                        [this, level](const float* samples, std::size_t frames) { append(samples, frames, level); });
    } catch (const vd::audio::AudioError& e) {
        Log::line(std::string("mic: audio engine failed to start: ") + e.what());
        if (onEngineError) onEngineError(e.what());
        return;
    }
    // The server may have settled on another source than asked (it vanished
    // in between): name the one really recording.
    const std::string actual = capture_->sourceName();
    if (!actual.empty() && actual != *source) {
        std::optional<std::string> name;
        if (auto id = MicDevices::deviceID(actual)) name = MicDevices::stringProperty(*id, MicDevices::Property::name);
        activeDeviceName_.set(name);
    }
}

void AudioRecorder::append(const float* samples, std::size_t count, const std::function<void(float)>& level) {
    if (count == 0) return;
    const float peak = vd::dsp::maxMagnitude(samples, count);
    {
        std::lock_guard guard(lock_);
        if (!accepting_) return;  // the take has ended; its stream is closing
        samples_.insert(samples_.end(), samples, samples + count);
        float previous = peak_.load();
        while (peak > previous && !peak_.compare_exchange_weak(previous, peak)) {
        }
    }
    if (level) {
        level(std::min(12.0f * vd::dsp::rootMeanSquare(samples, count), 1.0f));
    }
}

std::vector<float> AudioRecorder::stop() {
    std::vector<float> take;
    {
        std::lock_guard guard(lock_);
        accepting_ = false;
        take = samples_;
    }
    if (onLevel) onLevel(0.0f);
    // Closing the server's stream takes several milliseconds; the take is
    // complete without waiting for it.
    closer_->post([capture = capture_.get()] { capture->stop(); });
    return take;
}

}  // namespace vd::app
