#include "app/dictation/desktop/AudioRecorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/Log.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {
namespace {

// The source to record from, following the preferences, and what the choice
// has to say for the log; no source when there is no device at all.
struct Choice {
    std::optional<vd::audio::Source> source;
    std::vector<std::string> notes;
};

// One listing of the sources (and the default's name when it is needed),
// over CLIENT: a press asks the server once, on the bounded line.
Choice chooseSource(vd::audio::PulseClient& client, const std::string& uid, const std::string& name) {
    Choice choice;
    const std::vector<vd::audio::Source> sources = client.sources();
    auto named = [&](const std::string& wanted) -> std::optional<vd::audio::Source> {
        for (const auto& s : sources) {
            if (s.name == wanted) return s;
        }
        return std::nullopt;
    };
    if (!uid.empty()) {
        // Any source the UID names, a monitor included.
        if ((choice.source = named(uid))) return choice;
        if (!name.empty()) {
            for (const auto& s : sources) {
                // The first connected input of that name, as the picker lists them.
                if (!MicDevices::listsAsInput(s) || s.description != name) continue;
                choice.notes.push_back("mic: " + uid + " no longer resolves; matched \"" + name + "\" by name instead");
                choice.source = s;
                return choice;
            }
        }
        choice.notes.push_back("mic: preferred device " + uid + " isn't connected; using the system default");
    }
    if (const auto fallback = client.defaultSourceName()) choice.source = named(*fallback);
    if (!choice.source) choice.notes.push_back("mic: no input device available");
    return choice;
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
    // it) for half a minute: the choice is made on the bounded line, in one
    // ask. Its giving up is what is so: the device may well be there.
    auto choice = std::make_shared<Choice>();
    const bool answered = Permissions::askSoundServer(
        [choice, uid = preferredDeviceUID.value_or(""), name = preferredDeviceName.value_or("")](
            vd::audio::PulseClient& client) { *choice = chooseSource(client, uid, name); });
    if (!answered && Permissions::soundServerSilent()) {
        Log::line("mic: the sound server isn't answering");
        if (onEngineError) onEngineError(MicDevices::serverNotAnswering);
        return;
    }
    // No server at all: no device either.
    if (!answered) choice = std::make_shared<Choice>(Choice{std::nullopt, {"mic: no input device available"}});
    for (const auto& note : choice->notes) Log::line(note);
    const std::optional<vd::audio::Source> info = choice->source;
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
        capture_->start(info->name, {static_cast<std::uint32_t>(sampleRate), 1},
                        [this, level](const float* samples, std::size_t frames) { append(samples, frames, level); });
    } catch (const vd::audio::AudioError& e) {
        Log::line(std::string("mic: audio engine failed to start: ") + e.what());
        // The server stopped answering after the choice was made.
        if (onEngineError) onEngineError(e.serverTimedOut() ? MicDevices::serverNotAnswering : e.what());
        return;
    }
    // The server may have settled on another source than asked (it vanished
    // in between): name the one really recording.
    const std::string actual = capture_->sourceName();
    if (!actual.empty() && actual != info->name) {
        auto name = std::make_shared<std::optional<std::string>>();
        // An ask that gave up may still write NAME later: it is read only
        // from one that answered.
        const bool answered = Permissions::askSoundServer([name, actual](vd::audio::PulseClient& client) {
            if (auto s = client.sourceByName(actual)) *name = s->description;
        });
        activeDeviceName_.set(answered ? *name : std::nullopt);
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
