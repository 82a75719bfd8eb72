#include "tests/support/PulseTestServer.hpp"

#include "tests/support/ToneFiles.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/audio/Audio.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/ChildProcess.hpp"

namespace vd::test {
bool PulseTestServer::installed() { return !findProgram("pulseaudio").empty() && !findProgram("pactl").empty(); }

PulseTestServer::PulseTestServer() {
    if (findProgram("pulseaudio").empty()) throw std::runtime_error("pulseaudio is not installed");
    runtime_ = makeTempFolder("vd-pulse-");
    address_ = "unix:" + (runtime_ / "pulse" / "native").string();
    serverVariable_.emplace("PULSE_SERVER", address_.c_str());
    launch();
}

void PulseTestServer::stop() {
    stopChild(keeper_);
    stopChild(pid_);
    keeper_ = pid_ = -1;
}

void PulseTestServer::restart() {
    stop();
    launch();
}

void PulseTestServer::launch() {
    const std::string program = findProgram("pulseaudio");
    std::vector<std::string> args = {program,
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--use-pid-file=no",
                                     "-n",
                                     "--load=module-native-protocol-unix",
                                     "--load=module-null-sink sink_name=call"};
    // Off the session bus: a daemon that finds one claims a well-known name
    // there and exits when another test run's daemon holds it already.
    std::vector<std::string> env = environmentWithout({"XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"});
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    const std::string logPath = (runtime_ / "daemon.log").string();
    pid_ = spawnChild(args, env, "/dev/null", logPath);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!vd::audio::serverAvailable()) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio exited at start; see " + logPath);
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const std::string pacat = findProgram("pacat");
    if (!pacat.empty()) {
        env.push_back("PULSE_SERVER=" + address_);
        keeper_ = spawnChild({pacat, "--playback", "--device=call", "--format=float32le", "--rate=16000",
                              "--channels=1", "--raw", "--latency-msec=20"},
                             env, "/dev/zero", (runtime_ / "keeper.log").string());
        while (pactl("list short sink-inputs").empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the silent stream did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The sink is still inside an idle block it began before the stream
        // came; a suspend and resume starts it over at the stream's pace.
        pactl("suspend-sink call 1");
        pactl("suspend-sink call 0");
    }
}

PulseTestServer::~PulseTestServer() {
    stopChild(keeper_);
    stopChild(pid_);
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
}

namespace {
std::unique_ptr<PulseTestServer>& shared() {
    static std::unique_ptr<PulseTestServer> server;
    return server;
}
}  // namespace

PulseTestServer& sharedPulse() {
    auto& server = shared();
    if (!server) server = std::make_unique<PulseTestServer>();
    return *server;
}

void stopSharedPulse() { shared().reset(); }

std::string PulseTestServer::pactl(const std::string& arguments) const {
    return runCommand("PULSE_SERVER='" + address_ + "' pactl " + arguments + " 2>&1");
}

std::uint32_t PulseTestServer::addMicrophone(const std::string& name, const std::string& description,
                                             const std::string& master) const {
    const std::string out = pactl("load-module module-remap-source master=" + master + " source_name=" + name +
                                  " source_properties=device.description=" + description);
    return static_cast<std::uint32_t>(std::stoul(out));
}

void PulseTestServer::unloadModule(std::uint32_t module) const { pactl("unload-module " + std::to_string(module)); }

pid_t PulseTestServer::startRecorder(const std::string& source) const {
    const std::string parec = findProgram("parec");
    if (parec.empty()) throw std::runtime_error("parec is not installed");
    std::vector<std::string> env = environmentWithout({"PULSE_SERVER"});
    env.push_back("PULSE_SERVER=" + address_);
    const pid_t pid = spawnChild(
        {"/bin/sh", "-c",
         "exec '" + parec + "' --device='" + source + "' --format=s16le --rate=8000 --channels=1 --raw >/dev/null"},
        env, "/dev/null", (runtime_ / "recorder.log").string());
    // PULSE_SERVER names this server while it lives.
    vd::audio::PulseClient client;
    auto listed = [&] {
        const auto outputs = client.sourceOutputs();
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const vd::audio::SourceOutput& o) { return o.processId == pid; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listed()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stopChild(pid);
            throw std::runtime_error("parec did not start recording " + source);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
}

void PulseTestServer::play(const std::vector<float>& samples, const std::string& sink) const {
    const std::string command =
        "PULSE_SERVER='" + address_ + "' pacat --playback --device=" + sink +
        " --format=float32le --rate=16000 --channels=1 --raw --latency-msec=50 --process-time-msec=10 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) throw std::runtime_error("cannot run pacat");
    fwrite(samples.data(), sizeof(float), samples.size(), pipe);
    if (pclose(pipe) != 0) throw std::runtime_error("pacat failed");
}

void PulseTestServer::playFromMemory(const std::vector<float>& samples, const std::vector<TimedSink>& sinks) const {
    static std::atomic<int> uploaded{0};
    const std::string name = "vd-sound-" + std::to_string(++uploaded);
    // The server reads the sound from a 16-bit WAV file.
    const std::filesystem::path wav = runtime_ / (name + ".wav");
    vd::media::writeWavFile(wav, samples.data(), samples.size(), 1, 16000, vd::media::WavEncoding::pcm16);
    pactl("upload-sample '" + wav.string() + "' " + name);
    std::filesystem::remove(wav);
    auto playing = [&] {
        const std::string list = pactl("list short sink-inputs");
        return list.find("play-memblockq") != std::string::npos;
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [sink, after] : sinks) {
        std::this_thread::sleep_until(start + after);
        pactl("play-sample " + name + " " + sink);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30) +
                          std::chrono::milliseconds(samples.size() / 16);
    while (playing()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the server did not play " + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pactl("remove-sample " + name);
}

std::vector<float> sineTone(double hertz, double seconds, float amplitude) {
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 16000.0));
    }
    return out;
}

double toneFrequency(const std::vector<float>& samples) { return toneFrequency(samples.data(), samples.size(), 16000); }

}  // namespace vd::test
