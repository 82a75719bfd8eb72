#include "tests/support/PulseTestServer.hpp"

#include "tests/support/ToneFiles.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>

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

namespace {

// The programs the chosen kind of server needs that are not installed.
std::vector<std::string> missingPrograms() {
    const std::vector<std::string> needed = PulseTestServer::pipewire()
                                                ? std::vector<std::string>{"pipewire", "wireplumber", "dbus-daemon", "pactl"}
                                                : std::vector<std::string>{"pulseaudio", "pactl"};
    std::vector<std::string> missing;
    for (const auto& program : needed)
        if (findProgram(program).empty()) missing.push_back(program);
    return missing;
}

// A PipeWire process's configuration: its own PROPERTIES (lines) and
// MODULES (libpipewire-module-<name>, arguments after the name), around what
// both of the test server's processes take: no bus, and the plugins that
// convert audio and give the basic services.
std::string pipewireConfig(const std::string& properties, const std::vector<std::string>& modules) {
    std::string text = "context.properties = {\n" + properties +
                       "    support.dbus = false\n}\n"
                       "context.spa-libs = {\n"
                       "    audio.convert.* = audioconvert/libspa-audioconvert\n"
                       "    support.* = support/libspa-support\n}\n"
                       "context.modules = [\n";
    for (const auto& module : modules) text += "    { name = libpipewire-module-" + module + " }\n";
    return text + "]\n";
}

// PipeWire's daemon as a desktop's session has it for sound, and no more:
// the graph, the factories the session manager makes nodes and links with,
// and access for the session manager. No real devices: the tests make null
// sinks of their own.
std::string graphConfig(const std::string& sessionManager) {
    return pipewireConfig("    core.daemon = true\n    core.name = pipewire-0\n",
                          {"protocol-native", "metadata", "spa-device-factory", "spa-node-factory", "client-node",
                           "client-device", "access args = { access.allowed = [ " + sessionManager + " ] }", "adapter",
                           "link-factory", "session-manager"});
}

// PipeWire's PulseAudio server, a client of the daemon above, listening at
// pulse/native in the runtime folder.
std::string pulseConfig() {
    return pipewireConfig("", {"protocol-native", "client-node", "adapter", "metadata",
                               "protocol-pulse args = { server.address = [ \"unix:native\" ] }"});
}

// Asks READY every 20 ms until it holds; throws FAILURE once DEADLINE has
// passed (by default 10 s from now).
void pollFor(const std::function<bool()>& ready, const std::string& failure,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                              std::chrono::seconds(10)) {
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(failure);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

bool PulseTestServer::pipewire() {
    const char* chosen = std::getenv("VD_TEST_SOUND_SERVER");
    return chosen && std::string(chosen) == "pipewire";
}

bool PulseTestServer::installed() { return missingPrograms().empty(); }

std::string PulseTestServer::missing() {
    std::string names;
    for (const auto& program : missingPrograms()) names += (names.empty() ? "" : ", ") + program;
    return (names.empty() ? std::string("nothing") : names) + " is not installed";
}

PulseTestServer::PulseTestServer() {
    if (!installed()) throw std::runtime_error(missing());
    runtime_ = makeTempFolder("vd-pulse-");
    address_ = "unix:" + (runtime_ / "pulse" / "native").string();
    serverVariable_.emplace("PULSE_SERVER", address_.c_str());
    launch();
}

void PulseTestServer::stop() {
    stopChild(keeper_);
    stopChild(pid_);
    stopChild(sessionManager_);
    stopChild(graph_);
    stopChild(bus_);
    keeper_ = pid_ = sessionManager_ = graph_ = bus_ = -1;
}

void PulseTestServer::restart() {
    stop();
    launch();
}

void PulseTestServer::waitUntil(const std::function<bool()>& ready, const std::string& what,
                                std::chrono::steady_clock::time_point deadline) {
    pollFor(
        [&] {
            if (ready()) return true;
            int status = 0;
            for (pid_t* child : {&pid_, &graph_, &sessionManager_, &bus_}) {
                if (*child > 0 && waitpid(*child, &status, WNOHANG) == *child) {
                    *child = -1;
                    throw std::runtime_error("the sound server exited at start; see the logs in " +
                                             runtime_.string());
                }
            }
            return false;
        },
        what + " did not start", deadline);
}

void PulseTestServer::launchPipewire(const std::vector<std::string>& base,
                                     std::chrono::steady_clock::time_point deadline) {
    const std::string pipewire = findProgram("pipewire"), wireplumber = findProgram("wireplumber");
    writeText(runtime_ / "graph.conf", graphConfig(wireplumber));
    writeText(runtime_ / "pulse.conf", pulseConfig());
    // A restart's sockets are new ones: the waits below look for them.
    for (const char* socket : {"pipewire-0", "pipewire-0.lock", "bus"}) std::filesystem::remove(runtime_ / socket);
    // Nothing of the user's own configuration or remembered state: the
    // session manager would restore the volumes and defaults it stored.
    std::vector<std::string> env = base;
    for (const char* folder : {"config", "state", "data"}) std::filesystem::create_directories(runtime_ / folder);
    env.push_back("XDG_CONFIG_HOME=" + (runtime_ / "config").string());
    env.push_back("XDG_STATE_HOME=" + (runtime_ / "state").string());
    env.push_back("XDG_DATA_HOME=" + (runtime_ / "data").string());
    graph_ = spawnChild({pipewire, "-c", (runtime_ / "graph.conf").string()}, env, "/dev/null",
                        (runtime_ / "graph.log").string());
    waitUntil([&] { return std::filesystem::exists(runtime_ / "pipewire-0"); }, "pipewire", deadline);
    // WirePlumber gives up without a session bus; it gets one of its own,
    // where it claims no name another test run's could hold.
    const std::string busAddress = "unix:path=" + (runtime_ / "bus").string();
    bus_ = spawnChild({findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=" + busAddress},
                      env, "/dev/null", (runtime_ / "bus.log").string());
    waitUntil([&] { return std::filesystem::exists(runtime_ / "bus"); }, "the session bus", deadline);
    std::vector<std::string> managerEnv = env;
    managerEnv.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    sessionManager_ = spawnChild({wireplumber}, managerEnv, "/dev/null", (runtime_ / "wireplumber.log").string());
    pid_ = spawnChild({pipewire, "-c", (runtime_ / "pulse.conf").string()}, env, "/dev/null",
                      (runtime_ / "pulse.log").string());
    waitUntil(vd::audio::serverAvailable, "the sound server", deadline);
    pactl("load-module module-null-sink sink_name=call");
}

void PulseTestServer::launch() {
    // Off the session bus: a daemon that finds one claims a well-known name
    // there and exits when another test run's daemon holds it already.
    std::vector<std::string> env = environmentWithout({"XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"});
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (pipewire()) {
        launchPipewire(env, deadline);
    } else {
        const std::string program = findProgram("pulseaudio");
        std::vector<std::string> args = {program,
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--use-pid-file=no",
                                         "-n",
                                         "--load=module-native-protocol-unix",
                                         "--load=module-null-sink sink_name=call"};
        pid_ = spawnChild(args, env, "/dev/null", (runtime_ / "daemon.log").string());
        waitUntil(vd::audio::serverAvailable, "the sound server", deadline);
    }

    const std::string pacat = findProgram("pacat");
    if (!pacat.empty()) {
        env.push_back("PULSE_SERVER=" + address_);
        keeper_ = spawnChild({pacat, "--playback", "--device=call", "--format=float32le", "--rate=16000",
                              "--channels=1", "--raw", "--latency-msec=20"},
                             env, "/dev/zero", (runtime_ / "keeper.log").string());
        pollFor([&] { return !pactl("list short sink-inputs").empty(); }, "the silent stream did not start", deadline);
        // The sink is still inside an idle block it began before the stream
        // came; a suspend and resume starts it over at the stream's pace.
        pactl("suspend-sink call 1");
        pactl("suspend-sink call 0");
    }
}

PulseTestServer::~PulseTestServer() {
    stop();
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
    ++pactlRuns_;
    return runCommand("PULSE_SERVER='" + address_ + "' pactl " + arguments + " 2>&1");
}

std::uint32_t PulseTestServer::addMicrophone(const std::string& name, const std::string& description,
                                             const std::string& master) const {
    const std::string out = pactl("load-module module-remap-source master=" + master + " source_name=" + name +
                                  " source_properties=device.description=" + description);
    // PipeWire's server answers before it lists the new source: returns
    // once it does.
    pollFor([&] { return pactl("list short sources").find("\t" + name + "\t") != std::string::npos; },
            "the source " + name + " never showed");
    return static_cast<std::uint32_t>(std::stoul(out));
}

void PulseTestServer::unloadModule(std::uint32_t module) const {
    pactl("unload-module " + std::to_string(module));
    // The server answers before the module's sources are gone (PipeWire's
    // a moment later still): returns once none of them is listed. Asked of
    // this server by address, whatever PULSE_SERVER a test has set.
    const std::string owned = "Owner Module: " + std::to_string(module) + "\n";
    pollFor([&] { return (pactl("list sources") + "\n").find(owned) == std::string::npos; },
            "module " + std::to_string(module) + "'s sources outlived its unloading");
}

int PulseTestServer::clientRecordings() const {
    // Each line: index, source, client, driver, format; a module's own
    // stream has no client ("-"), whatever the server names its driver.
    std::istringstream list(pactl("list short source-outputs"));
    int count = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string index, source, client;
        if (fields >> index >> source >> client && client != "-") ++count;
    }
    return count;
}

pid_t PulseTestServer::startRecorder(const std::string& source) const {
    const std::string parec = findProgram("parec");
    if (parec.empty()) throw std::runtime_error("parec is not installed");
    std::vector<std::string> env = environmentWithout({"PULSE_SERVER"});
    env.push_back("PULSE_SERVER=" + address_);
    const pid_t pid = spawnChild(
        {"/bin/sh", "-c",
         "exec '" + parec + "' --device='" + source + "' --format=s16le --rate=8000 --channels=1 --raw >/dev/null"},
        env, "/dev/null", (runtime_ / "recorder.log").string());
    // PULSE_SERVER names this server while it lives. Listed, on the source
    // and running: PipeWire's server lists a new stream before its session
    // manager has linked it to the source it asked for, and as paused until
    // its first sound.
    vd::audio::PulseClient client;
    auto listed = [&] {
        const auto recorded = client.sourceByName(source);
        const auto outputs = client.sourceOutputs();
        return recorded && std::any_of(outputs.begin(), outputs.end(), [&](const vd::audio::SourceOutput& o) {
                   return o.processId == pid && o.source == recorded->index && !o.corked;
               });
    };
    try {
        pollFor(listed, "parec did not start recording " + source);
    } catch (...) {
        stopChild(pid);
        throw;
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
    pollFor([&] { return !playing(); }, "the server did not play " + name,
            std::chrono::steady_clock::now() + std::chrono::seconds(30) + std::chrono::milliseconds(samples.size() / 16));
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
