#include "app/dictation/modes/MicrophoneDiagnostics.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/dictation/desktop/AudioRecorder.hpp"
#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/Interrupts.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::app {
namespace {

void line(std::ostream& out, const std::string& text) { out << text << std::endl; }

std::vector<std::string> processArguments() {
    const std::string all = vd::paths::readFileIfReadable("/proc/self/cmdline").value_or("");
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// The input that stands for the built-in microphone: the default input when
// it is an input device, else the first input; never the test device.
std::optional<MicDevice> builtInMicrophone() {
    const auto inputs = MicDevices::inputs();
    std::optional<std::string> defaultUID;
    if (auto id = MicDevices::defaultInput()) defaultUID = MicDevices::stringProperty(*id, MicDevices::Property::uid);
    const MicDevice* first = nullptr;
    for (const auto& d : inputs) {
        if (d.uid == MicSwitchTest::aggregateUID()) continue;
        if (defaultUID && d.uid == *defaultUID) return d;
        if (!first) first = &d;
    }
    if (first) return *first;
    return std::nullopt;
}

// Runs CHANGE on the connection the sound probes share, bounded as they
// are: a server that stops answering during a mode holds each change a few
// seconds, not half a minute, and the mode makes no connection per change.
// The server's status: 0 once CHANGE is done, its error number (else 1)
// when it failed or the server did not answer.
int onServer(const std::function<void(vd::audio::PulseClient&)>& change) {
    int status = 1;
    Permissions::askSoundServer([&](vd::audio::PulseClient& client) {
        status = 1;
        try {
            change(client);
            status = 0;
        } catch (const vd::audio::AudioError& e) {
            status = e.status() != 0 ? e.status() : 1;
            // The line takes the server for silent from this.
            if (e.serverTimedOut()) throw;
        }
    });
    return status;
}

// The server's status for making UID the default input: 0 on success.
int setDefaultInput(const std::string& uid) {
    return onServer([&](vd::audio::PulseClient& client) { client.setDefaultSource(uid); });
}

// The server's status for removing the test aggregate: 0 on success.
int destroyAggregate() {
    return onServer([](vd::audio::PulseClient& client) { client.unloadSourceModule(MicSwitchTest::aggregateUID()); });
}

std::string nameOf(const std::string& uid) {
    if (auto id = MicDevices::deviceID(uid)) {
        if (auto name = MicDevices::stringProperty(*id, MicDevices::Property::name)) return *name;
    }
    return "?";
}

std::string defaultInputName() {
    if (auto id = MicDevices::defaultInput()) {
        if (auto name = MicDevices::stringProperty(*id, MicDevices::Property::name)) return *name;
    }
    return "?";
}

void probe(std::ostream& out, AudioRecorder& recorder, const MicDevice& device, bool speak,
           const MicSwitchTest::Timing& timing) {
    recorder.preferredDeviceUID = device.uid;
    std::optional<std::string> engineError;
    recorder.onEngineError = [&engineError](const std::string& message) { engineError = message; };
    // The first sound of the device, told from the capture thread. Shared,
    // as the recorder keeps its own copy of the callback for the take.
    struct FirstSound {
        std::mutex mutex;
        std::condition_variable heard;
        bool came = false;
    };
    const auto first = std::make_shared<FirstSound>();
    recorder.onLevel = [first](float) {
        {
            std::lock_guard guard(first->mutex);
            first->came = true;
        }
        first->heard.notify_all();
    };
    if (speak) line(out, "  \u2192 speak now, into \"" + device.name + "\"\u2026");
    recorder.start();
    // The take is timed from the device's first sound, not from the start:
    // what a device does while it wakes is no measure of what it hears.
    if (!engineError) {
        std::unique_lock wait(first->mutex);
        first->heard.wait_for(wait, timing.firstSound, [&] { return first->came; });
    }
    std::this_thread::sleep_for(speak ? timing.spokenProbe : timing.probe);
    const std::vector<float> samples = recorder.stop();
    recorder.onEngineError = nullptr;
    recorder.onLevel = nullptr;

    const std::string active = recorder.activeDeviceName().value_or("unknown");
    const std::string verdict = active == device.name ? "OK  " : "WRONG";
    const double rms = vd::dsp::rootMeanSquare(samples.data(), samples.size());
    const std::string numbers =
        vd::text::formatC("  peak %.5f rms %.5f (%d samples", static_cast<double>(recorder.sessionPeak()), rms,
                          static_cast<int>(samples.size()));
    std::string text = "  " + verdict + " asked \"" + device.name + "\" \u2192 capturing \"" + active + "\" @ " +
                       recorder.activeFormat().value_or("?") + numbers;
    if (engineError) text += ", engine error: " + *engineError;
    line(out, text + ")");
}

std::string statusText(int status) { return std::to_string(status); }

}  // namespace

const std::string& MicSwitchTest::aggregateUID() {
    static const std::string uid = "com.vellumox.dadez.mictest.aggregate";
    return uid;
}

// A sound server that stopped answering holds every ask for half a minute;
// each mode finds that out within a bounded wait first and says so.
namespace {
bool saysServerSilent(std::ostream& out, const char* mode) {
    if (!MicDevices::serverSilent()) return false;
    line(out, std::string(mode) + ": " + MicDevices::serverNotAnswering);
    return true;
}
}  // namespace

int MicSwitchTest::runMicTest(std::ostream& out, bool speak, const Timing& timing) {
    if (saysServerSilent(out, "mic-test")) return 1;
    const auto devices = MicDevices::inputs();
    line(out, "inputs:");
    if (devices.empty()) {
        const bool running =
            Permissions::askSoundServer([](vd::audio::PulseClient& client) { client.defaultSourceName(); });
        // Standard output stays the bare heading; the reason goes beside it,
        // so an empty list is not read as a hang or a crash.
        if (!running)
            std::cerr << "mic-test: no PulseAudio server is running" << std::endl;
        else
            std::cerr << "mic-test: no microphone: the sound server lists no input device" << std::endl;
        return 1;
    }
    for (const auto& d : devices) line(out, "  " + d.name + "  [" + d.uid + "]");

    line(out, "\n--- fresh AudioRecorder per switch (what Mic Check's Test button does)");
    for (const auto& d : devices) {
        AudioRecorder recorder;
        probe(out, recorder, d, speak, timing);
    }

    line(out, "\n--- one long-lived AudioRecorder (what dictation actually does)");
    AudioRecorder kept;
    for (const auto& d : devices) probe(out, kept, d, speak, timing);
    if (devices.size() >= 2) probe(out, kept, devices.front(), speak, timing);
    return 0;
}

int MicSwitchTest::runAggregateSweep(std::ostream& out, const Timing& timing) {
    // Ctrl+C and SIGTERM end the sweep's waits instead of the process, so
    // the system is put back before it ends.
    std::optional<vd::exec::Interrupts> catching;
    try {
        catching.emplace();
    } catch (const std::exception& e) {
        line(out, std::string("aggregate: ") + e.what());
        return 1;
    }
    const vd::exec::Interrupts& interrupts = *catching;
    // Waits for D unless interrupted; false when interrupted.
    const auto pause = [&interrupts](std::chrono::milliseconds d) { return !interrupts.waitFor(d); };
    if (saysServerSilent(out, "aggregate")) return 1;

    const auto builtIn = builtInMicrophone();
    std::optional<std::string> initialDefault;
    if (auto id = MicDevices::defaultInput())
        initialDefault = MicDevices::stringProperty(*id, MicDevices::Property::uid);
    if (!builtIn || !initialDefault) {
        line(out, "aggregate: need the built-in mic present");
        return 1;
    }

    if (const int status = onServer([&](vd::audio::PulseClient& client) {
            client.loadRemapSource(builtIn->uid, aggregateUID(), aggregateName);
        })) {
        line(out, "aggregate: create failed (" + statusText(status) + ")");
        return 1;
    }

    bool failed = false;
    bool stopped = !pause(timing.afterCreate);
    if (!stopped) {
        std::string created = nameOf(aggregateUID());
        line(out, "aggregate: created \"" + (created == "?" ? std::string("aggregate") : created) + "\"");

        AudioRecorder recorder;
        recorder.preferredDeviceUID = std::string();
        const std::string targets[] = {*initialDefault, aggregateUID(), *initialDefault, aggregateUID()};
        for (const auto& target : targets) {
            const std::string targetName = nameOf(target);
            const int status = setDefaultInput(target);
            if (status != 0) {
                line(out,
                     "  FAIL  couldn't switch default to \"" + targetName + "\" (status " + statusText(status) + ")");
                failed = true;
                continue;
            }
            if (!pause(timing.afterSwitch)) {
                stopped = true;
                break;
            }
            const std::string nowName = defaultInputName();
            if (nowName != targetName) {
                line(out, "  SKIP  the sound server refused to switch default to \"" + targetName + "\"");
                continue;
            }
            recorder.start();
            const bool complete = pause(timing.sweepRecording);
            recorder.stop();
            if (!complete) {
                stopped = true;
                break;
            }
            const std::string active = recorder.activeDeviceName().value_or("?");
            const std::string verdict = active == targetName ? "OK   " : "STALE";
            line(out, "  " + verdict + " default is \"" + targetName + "\" \u2192 recorder on \"" + active + "\"");
        }
    }
    if (stopped) line(out, "  interrupted");

    const int restoreStatus = setDefaultInput(*initialDefault);
    const int destroyStatus = destroyAggregate();
    if (restoreStatus == 0 && destroyStatus == 0) {
        line(out, "  (restored default, destroyed aggregate)");
    } else {
        if (restoreStatus != 0)
            line(out, "  restoring the default input failed (status " + statusText(restoreStatus) + ")");
        if (destroyStatus != 0)
            line(out, "  destroying the aggregate failed (status " + statusText(destroyStatus) + ")");
        failed = true;
    }
    return failed || stopped ? 1 : 0;
}

int MicSwitchTest::runCleanup(std::ostream& out) {
    if (saysServerSilent(out, "cleanup")) return 1;
    bool failed = false;
    if (const auto builtIn = builtInMicrophone()) {
        const int status = setDefaultInput(builtIn->uid);
        if (status == 0) {
            line(out, "default input \u2192 " + builtIn->name);
        } else {
            line(out, "default input \u2192 " + builtIn->name + " failed (status " + statusText(status) + ")");
            failed = true;
        }
    }

    if (!MicDevices::deviceID(aggregateUID())) {
        line(out, "no test aggregate present");
    } else {
        const int status = destroyAggregate();
        line(out, "destroyed test aggregate (status " + statusText(status) + ")");
        if (status != 0) failed = true;
    }

    std::string names;
    for (const auto& d : MicDevices::inputs()) {
        if (!names.empty()) names += ", ";
        names += d.name;
    }
    line(out, "inputs now: " + names);
    return failed ? 1 : 0;
}

namespace {
[[noreturn]] void finish(int status) {
    std::cout.flush();
    std::fflush(stdout);
    std::exit(status);
}
}  // namespace

void MicSwitchTest::runAndExit() {
    bool speak = false;
    for (const auto& a : processArguments()) speak = speak || a == "--speak";
    finish(runMicTest(std::cout, speak));
}

void MicSwitchTest::aggregateSweep() { finish(runAggregateSweep(std::cout)); }

void MicSwitchTest::cleanupAndExit() { finish(runCleanup(std::cout)); }

}  // namespace vd::app
