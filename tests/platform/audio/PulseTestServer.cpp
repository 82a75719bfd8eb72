/*
 * Gives audio tests a private PulseAudio daemon with a null sink named "call", so that sound
 * played there can be captured from its monitor. Constructing the server starts the daemon in a
 * temporary folder, points PULSE_SERVER of the whole process at it and returns once it answers;
 * destroying it undoes these steps. Code under test then reaches the daemon through the
 * environment, while pactl and play pass the address explicitly to command-line tools. The tone
 * helpers at the end make and measure signals at a fixed 16 kHz mono.
 */
#include "tests/platform/audio/PulseTestServer.hpp"

#include <algorithm>

#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/audio/Audio.hpp"

namespace vd::test {
namespace {

// Walks PATH by hand and returns a full path, because execve does no search of its own. Empty
// entries are skipped, so "/a::/b" tries only /a and /b. An empty result means not found.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Reads until end of file before pclose, so the command cannot block on a full pipe. A non-zero
// exit throws with the collected output as the reason.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error(command + " failed: " + out);
    return out;
}

// Starts PROGRAM with ARGS, stdin from INPUT and output to LOG, killed
// when this process dies. Everything is prepared before fork.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& input,
            const std::string& log) {
    std::vector<std::string> env = environment;
    // These arrays point into the strings of args and env, so neither vector may change between
    // here and execve. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come. A changed
        // parent pid reveals that case, and the child leaves at once.
        if (getppid() != parent) _exit(127);
        const int in = open(input.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Returns only on failure. _exit then ends the child without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Asks politely first, polls every 10 ms for up to 3 seconds, then kills. Each way out of the loop
// leaves the child reaped, so no zombie remains; a pid of 0 or below means nothing was started.
void stopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool PulseTestServer::installed() { return !findProgram("pulseaudio").empty() && !findProgram("pactl").empty(); }

PulseTestServer::PulseTestServer() {
    const std::string program = findProgram("pulseaudio");
    if (program.empty()) throw std::runtime_error("pulseaudio is not installed");
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/vd-pulse-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a runtime folder");
    runtime_ = pattern;
    // The daemon puts its native socket at pulse/native under XDG_RUNTIME_DIR, so this address
    // must agree with the value given to the child below.
    address_ = "unix:" + (runtime_ / "pulse" / "native").string();

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> args = {program,
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--use-pid-file=no",
                                     "-n",
                                     "--load=module-native-protocol-unix",
                                     "--load=module-null-sink sink_name=call"};
    std::vector<std::string> env;
    // Inherited values are dropped rather than overridden, since a second entry of the same name
    // could lose to the first.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("PULSE_SERVER=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    const std::string logPath = (runtime_ / "daemon.log").string();
    pid_ = spawn(args, env, "/dev/null", logPath);

    // Unset and set-but-empty are different states, so a flag is kept beside the old value for the
    // destructor.
    const char* old = std::getenv("PULSE_SERVER");
    hadPreviousServer_ = old != nullptr;
    if (old) previousServer_ = old;
    setenv("PULSE_SERVER", address_.c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!vd::audio::serverAvailable()) {
        int status = 0;
        // Noticing an early exit here fails at once, instead of polling a dead daemon for the full
        // ten seconds.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio exited at start; see " + logPath);
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // A stream of zeros from /dev/zero, which are silent float samples, keeps the sink running at
    // a 20 ms latency between tests. It counts as a sink input, so tests must compare with an idle
    // count. Without pacat this step is skipped.
    const std::string pacat = findProgram("pacat");
    if (!pacat.empty()) {
        env.push_back("PULSE_SERVER=" + address_);
        keeper_ = spawn({pacat, "--playback", "--device=call", "--format=float32le", "--rate=16000", "--channels=1",
                         "--raw", "--latency-msec=20"},
                        env, "/dev/zero", (runtime_ / "keeper.log").string());
        while (pactl("list short sink-inputs").empty()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the silent stream did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The sink is still inside an idle block it began before the stream
        // came; a suspend and resume starts it over at the stream's pace.
        pactl("suspend-sink call 1");
        pactl("suspend-sink call 0");
    }
}

// The silent stream goes first, while its server still runs, and the folder last, once neither
// child uses it. The error code keeps a failed removal from throwing out of the destructor.
PulseTestServer::~PulseTestServer() {
    stopChild(keeper_);
    stopChild(pid_);
    if (hadPreviousServer_) {
        setenv("PULSE_SERVER", previousServer_.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
}

std::string PulseTestServer::pactl(const std::string& arguments) const {
    return run("PULSE_SERVER='" + address_ + "' pactl " + arguments + " 2>&1");
}

std::uint32_t PulseTestServer::addMicrophone(const std::string& name, const std::string& description) const {
    // pactl prints the new module's index, so "23\n" becomes 23, the number unloadModule takes.
    // The shell splits the arguments, so name and description must be single words.
    const std::string out = pactl("load-module module-remap-source master=call.monitor source_name=" + name +
                                  " source_properties=device.description=" + description);
    return static_cast<std::uint32_t>(std::stoul(out));
}

void PulseTestServer::unloadModule(std::uint32_t module) const { pactl("unload-module " + std::to_string(module)); }

void PulseTestServer::play(const std::vector<float>& samples, const std::string& sink) const {
    const std::string command = "PULSE_SERVER='" + address_ + "' pacat --playback --device=" + sink +
                                " --format=float32le --rate=16000 --channels=1 --raw --latency-msec=50 --process-time-msec=10 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) throw std::runtime_error("cannot run pacat");
    fwrite(samples.data(), sizeof(float), samples.size(), pipe);
    // pclose waits for pacat to exit, which makes play block until pacat has finished with the
    // samples.
    if (pclose(pipe) != 0) throw std::runtime_error("pacat failed");
}

std::vector<float> sineTone(double hertz, double seconds, float amplitude) {
    // The fraction is cut off: 0.25 s gives 4000 samples.
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 16000.0));
    }
    return out;
}

double toneFrequency(const std::vector<float>& samples) {
    // The median period between rising zero crossings: a loaded machine can
    // make the sound server drop or repeat a few blocks, which spoils a plain
    // count of crossings over the whole stretch but moves the median little.
    std::vector<double> periods;
    std::optional<double> last;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // A straight line between the samples places the crossing: from -0.1 to 0.3 it lies 0.25
        // of a step after the first. The divisor cannot be zero, as one sample is negative and the
        // other is not.
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Where between the two samples the wave crossed zero.
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (last) periods.push_back(at - *last);
            last = at;
        }
    }
    // A period needs two rising crossings, so silence or a very short stretch gives 0.
    if (periods.empty()) return 0;
    // Only the middle element has to be in place, so a full sort is not needed. At 660 Hz the
    // median is about 24.24 samples, and 16000 / 24.24 gives back 660.
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
    return 16000.0 / periods[periods.size() / 2];
}

}  // namespace vd::test
