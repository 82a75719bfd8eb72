#include "app/dictation/desktop/AudioRecorder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/Log.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace vd::app {
namespace {

// The source to record from, following the preferences, and what the choice
// has to say for the log; no source when there is no device at all.
struct Choice {
    std::optional<vd::audio::Source> source;
    std::vector<std::string> notes;
};

// How long a press waits for each answer of the sound server: one that
// stopped answering (stopped, stuck) holds it no longer than the probes.
constexpr std::chrono::milliseconds kAnswerTime = Permissions::soundServerAnswerTime;
// The same once the last ask went unanswered: a server that answers at all
// does so within milliseconds, and a second press on a stopped one is told
// at once. Every press asks, so the first answer ends the silence.
constexpr std::chrono::milliseconds kSilentAnswerTime{250};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One listing of the sources (and the default's name when it is needed),
// over CLIENT: a press asks the server once.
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
    if (const auto fallback = client.defaultSourceName()) {
        // With no microphone the server names an output's monitor as its
        // default source: that is what the computer plays, not the user.
        if (auto s = named(*fallback); s && MicDevices::listsAsInput(*s)) {
            choice.source = s;
        } else if (s) {
            choice.notes.push_back("mic: the system default " + s->name + " is an output's sound, not an input");
        }
    }
    if (!choice.source) choice.notes.push_back("mic: no input device available");
    return choice;
}

}  // namespace

AudioRecorder::AudioRecorder() : capture_(std::make_unique<vd::audio::CaptureStream>(kAnswerTime)) {}

AudioRecorder::~AudioRecorder() { capture_->stop(); }

void AudioRecorder::askServer(const std::function<void(vd::audio::PulseClient&)>& ask) {
    const std::string server = variable("PULSE_SERVER");
    if (client_ && clientServer_ != server) client_.reset();
    for (int attempt = 0;; ++attempt) {
        bool shortWait = false;
        try {
            if (!client_) {
                shortWait = serverSilent_;
                clientServer_ = server;
                client_ = std::make_unique<vd::audio::PulseClient>("vellumox-dadez",
                                                                   shortWait ? kSilentAnswerTime : kAnswerTime);
            }
            ask(*client_);
            serverSilent_ = false;
            // Made for a server that was silent: the next press connects
            // with the full wait.
            if (shortWait) client_.reset();
            return;
        } catch (const vd::audio::AudioError& e) {
            client_.reset();
            serverSilent_ = e.serverTimedOut();
            // No server at all, or none answering: asking again at once
            // finds the same. A connection that broke is made afresh once.
            if (serverSilent_ || e.code() == vd::audio::AudioError::Code::noServer || attempt > 0) throw;
        }
    }
}

std::optional<std::string> AudioRecorder::activeDeviceName() const { return activeDeviceName_.get(); }

std::optional<std::string> AudioRecorder::activeFormat() const { return activeFormat_.get(); }

void AudioRecorder::start() {
    capture_->stop();  // at most one capture per recorder
    {
        std::lock_guard guard(lock_);
        samples_.clear();
        accepting_ = true;
        releasedAt_.reset();
        heardUntil_.reset();
        onTail_ = nullptr;
    }
    peak_.store(0.0f);

    // The choice is made in one ask. A server that took the ask and gave no
    // answer in time is not answering: the device may well be there.
    Choice choice;
    try {
        askServer([&](vd::audio::PulseClient& client) {
            choice = chooseSource(client, preferredDeviceUID.value_or(""), preferredDeviceName.value_or(""));
        });
    } catch (const vd::audio::AudioError& e) {
        if (e.serverTimedOut()) {
            Log::line("mic: the sound server isn't answering");
            if (onEngineError) onEngineError(MicDevices::serverNotAnswering);
            return;
        }
        // No server at all: no device either.
        choice = Choice{std::nullopt, {"mic: no input device available"}};
    }
    for (const auto& note : choice.notes) Log::line(note);
    const std::optional<vd::audio::Source> info = choice.source;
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
                        [this, level](const float* samples, std::size_t frames,
                                      vd::audio::CaptureStream::CapturedAt at) { append(samples, frames, at, level); });
    } catch (const vd::audio::AudioError& e) {
        Log::line(std::string("mic: audio engine failed to start: ") + e.what());
        // The server stopped answering after the choice was made.
        if (e.serverTimedOut()) serverSilent_ = true;
        if (onEngineError) onEngineError(e.serverTimedOut() ? MicDevices::serverNotAnswering : e.what());
        return;
    }
    // The server may have settled on another source than asked (it vanished
    // in between): name the one really recording.
    const std::string actual = capture_->sourceName();
    if (!actual.empty() && actual != info->name) {
        std::optional<std::string> name;
        try {
            askServer([&](vd::audio::PulseClient& client) {
                if (auto s = client.sourceByName(actual)) name = s->description;
            });
        } catch (const vd::audio::AudioError&) {
            name.reset();
        }
        activeDeviceName_.set(name);
    }
}

void AudioRecorder::append(const float* samples, std::size_t count, std::optional<Clock::time_point> capturedAt,
                           const std::function<void(float)>& level) {
    if (count == 0) return;
    std::function<void()> tail;
    bool released = false;
    {
        std::lock_guard guard(lock_);
        if (!accepting_) return;  // the take has ended; its stream is closing
        std::size_t keep = count;
        bool heardTheRelease = false;
        if (capturedAt) {
            const auto end =
                *capturedAt + vd::audio::CaptureStream::lengthOf(static_cast<double>(count), sampleRate);
            if (releasedAt_) {
                // Only what was heard before the release: the stop cue and
                // whatever else the microphone hears after it are no part
                // of what the user said.
                const auto before = std::chrono::duration<double>(*releasedAt_ - *capturedAt).count();
                keep = before <= 0.0 ? 0 : std::min(count, static_cast<std::size_t>(std::ceil(before * sampleRate)));
                heardTheRelease = end >= *releasedAt_;
            }
            heardUntil_ = end;
        }
        // A chunk the server could not time after the release is kept
        // whole: in doubt nothing the user said is dropped, and the wait
        // for the tail ends it.
        samples_.insert(samples_.end(), samples, samples + keep);
        const float peak = keep > 0 ? vd::dsp::maxMagnitude(samples, keep) : 0.0f;
        float previous = peak_.load();
        while (peak > previous && !peak_.compare_exchange_weak(previous, peak)) {
        }
        released = releasedAt_.has_value();
        if (heardTheRelease) {
            accepting_ = false;
            tail = std::exchange(onTail_, nullptr);
        }
    }
    if (level && !released) {
        level(std::min(12.0f * vd::dsp::rootMeanSquare(samples, count), 1.0f));
    }
    if (tail) tail();
}

void AudioRecorder::release(std::function<void()> onTail) {
    // Asked outside the take's lock, which the capture thread takes while
    // it holds the stream's.
    const bool recording = capture_->running();
    bool heard = false;
    {
        std::lock_guard guard(lock_);
        if (!accepting_ || releasedAt_) return;
        releasedAt_ = Clock::now();
        // Nothing more will come, or all of it has come already.
        heard = !recording || (heardUntil_ && *heardUntil_ >= *releasedAt_);
        if (heard) accepting_ = false;
        else onTail_ = std::move(onTail);
    }
    if (onLevel) onLevel(0.0f);
    if (heard && onTail) onTail();
}

std::vector<float> AudioRecorder::stop() {
    std::vector<float> take;
    bool released = false;
    {
        std::lock_guard guard(lock_);
        accepting_ = false;
        onTail_ = nullptr;
        released = releasedAt_.has_value();
        take = samples_;
    }
    // Closed here and now, not on the executor: busy with a meeting's final
    // pass it would leave the microphone open long after the user stopped.
    capture_->stop();
    if (onLevel && !released) onLevel(0.0f);
    return take;
}

}  // namespace vd::app
