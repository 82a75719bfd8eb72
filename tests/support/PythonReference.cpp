#include "tests/support/PythonReference.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vd::test {

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs ARGS (ARGS[0] a full path) with its outputs in two files; returns
// the exit status (or -1 when it could not start / was killed).
int runToFiles(std::vector<std::string> args, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = out.string();
    const std::string errPath = err.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The variables the interpreter and its libraries read once, when they
// start: a script asked to run with other values than the reference server
// started with runs in an interpreter of its own.
std::string startEnvironment() {
    static constexpr std::string_view prefixes[] = {"PYTHON",    "OMP_", "GOMP_",   "KMP_",   "MKL_",
                                                    "OPENBLAS_", "LD_",  "MALLOC_", "TORCH_", "GLIBC_"};
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        for (const auto prefix : prefixes)
            if (variable.starts_with(prefix)) names.emplace_back(variable);
    }
    std::sort(names.begin(), names.end());
    std::string key;
    for (const auto& name : names) key += name + '\n';
    return key;
}

// One long-lived interpreter per test process that runs each reference
// script in a fork of itself (tests/support/python/reference_server.py):
// the heavy modules a program's scripts import (torch costs about two
// CPU-seconds) are imported once per program, not once per script. A script
// run there has its own arguments, folder, environment, output files and
// exit status, as when it is started alone. The server ends when this
// process does (its socket closes). When it cannot start or breaks, scripts
// run in interpreters of their own, as before; VD_PYTHON_SERVER=0 asks for
// that always.
class ReferenceServer {
public:
    static ReferenceServer& instance() {
        // Never destroyed: a test thread may still be waiting on it while
        // the program's statics go.
        static auto* server = new ReferenceServer;
        return *server;
    }

    // The script's exit status (-1 when a signal ended it), or nothing
    // when the server could not take it (the script then runs alone).
    // Throws std::runtime_error naming the script when the server took it
    // but its answer is lost: the server ended, closed its socket or
    // answered nonsense while the script ran. Waiting on would wait for
    // ever, and running the script again alone would hide the fault.
    std::optional<int> run(const std::string& python, const std::vector<std::string>& command, const fs::path& out,
                           const fs::path& err) {
        std::unique_lock lock(mutex_);
        if (owner_ != getpid()) restartIn(python);
        if (socket_ < 0 || startEnvironment() != environment_) return std::nullopt;
        const long id = ++lastId_;
        nlohmann::json request{{"id", id},
                               {"script", command.at(1)},
                               {"args", std::vector<std::string>(command.begin() + 2, command.end())},
                               {"out", out.string()},
                               {"err", err.string()}};
        std::error_code error;
        request["cwd"] = fs::current_path(error).string();
        nlohmann::json environment = nlohmann::json::object();
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view variable(*entry);
            const auto equals = variable.find('=');
            if (equals != std::string_view::npos)
                environment[std::string(variable.substr(0, equals))] = std::string(variable.substr(equals + 1));
        }
        request["env"] = std::move(environment);
        std::string line;
        try {
            line = request.dump() + "\n";
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;  // a name or value that is not UTF-8
        }
        if (!sendAll(line)) {
            breakDown("closed its socket");
            return std::nullopt;
        }
        while (!finished_.contains(id)) {
            if (socket_ < 0)
                throw std::runtime_error(fs::path(command.at(1)).filename().string() +
                                         " got no answer: the python3 reference server " + lost_ +
                                         " while the script ran");
            if (reading_) {
                answered_.wait(lock);
                continue;
            }
            reading_ = true;
            const int from = socket_;
            const int watch = serverHandle_;
            lock.unlock();
            // Bytes on the socket, or the server's end: a server that dies
            // closes its socket, but a copy of that socket held elsewhere
            // (a process forked at the wrong moment) would keep it open.
            pollfd ready[2] = {{from, POLLIN, 0}, {watch, POLLIN, 0}};
            int woken;
            do {
                woken = ::poll(ready, watch >= 0 ? 2 : 1, -1);
            } while (woken < 0 && errno == EINTR);
            char bytes[4096];
            ssize_t got = -1;
            int readError = woken < 0 ? errno : EAGAIN;
            if (woken > 0 && ready[0].revents != 0) {
                do {
                    got = ::recv(from, bytes, sizeof bytes, MSG_DONTWAIT);
                } while (got < 0 && errno == EINTR);
                if (got < 0) readError = errno;
            }
            lock.lock();
            reading_ = false;
            if (got > 0) {
                received_.append(bytes, static_cast<std::size_t>(got));
                for (auto end = received_.find('\n'); end != std::string::npos && socket_ >= 0;
                     end = received_.find('\n')) {
                    const std::string reply = received_.substr(0, end);
                    received_.erase(0, end + 1);
                    long doneId = 0;
                    int status = -1;
                    char rest = 0;
                    if (std::sscanf(reply.c_str(), "%ld %d %c", &doneId, &status, &rest) == 2 && doneId > 0 &&
                        doneId <= lastId_) {
                        finished_[doneId] = status;
                    } else {
                        breakDown("answered \"" + reply.substr(0, 80) + "\", not \"ID STATUS\"");
                    }
                }
                // A reply has no end of line in this much: nothing sane.
                if (received_.size() > 4096) breakDown("answered a line without an end");
            } else if (got == 0) {
                breakDown("closed its socket");
            } else if (readError != EAGAIN && readError != EWOULDBLOCK) {
                breakDown(std::string("could not be read (") + std::strerror(readError) + ")");
            } else if (watch >= 0 && (ready[1].revents & POLLIN)) {
                breakDown("ended");
            }
            answered_.notify_all();
        }
        const int status = finished_[id];
        finished_.erase(id);
        return status;
    }

private:
    bool sendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Ends this process's server for good (later scripts run alone) and
    // keeps what became of it for the calls still waiting on it: WHAT, or
    // how it ended when it has.
    void breakDown(const std::string& what) {
        if (socket_ < 0) return;
        ::close(socket_);
        socket_ = -1;
        received_.clear();
        lost_ = what;
        if (server_ > 0) {
            // A server whose socket closed is on its way out: its own end
            // says more than the kill that would follow.
            if (serverHandle_ >= 0) {
                pollfd ended{serverHandle_, POLLIN, 0};
                while (::poll(&ended, 1, 2000) < 0 && errno == EINTR) {
                }
            }
            int status = 0;
            pid_t reaped;
            do {
                reaped = ::waitpid(server_, &status, WNOHANG);
            } while (reaped < 0 && errno == EINTR);
            if (reaped == 0) {
                ::kill(server_, SIGKILL);
                do {
                    reaped = ::waitpid(server_, &status, 0);
                } while (reaped < 0 && errno == EINTR);
            } else if (reaped == server_ && WIFSIGNALED(status)) {
                lost_ = "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                        ::strsignal(WTERMSIG(status)) + ")";
            } else if (reaped == server_ && WIFEXITED(status)) {
                lost_ = "ended with status " + std::to_string(WEXITSTATUS(status));
            }
            lost_ = "(process " + std::to_string(server_) + ") " + lost_;
        }
        if (serverHandle_ >= 0) ::close(serverHandle_);
        serverHandle_ = -1;
        server_ = -1;
    }

    // Starts a server for this process: the first time, and in a child
    // forked from a process that had one (the socket is the parent's).
    void restartIn(const std::string& python) {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        if (serverHandle_ >= 0) ::close(serverHandle_);
        serverHandle_ = -1;
        server_ = -1;
        finished_.clear();
        received_.clear();
        owner_ = getpid();
        environment_ = startEnvironment();
        const char* wanted = std::getenv("VD_PYTHON_SERVER");
        if (wanted && std::string_view(wanted) == "0") return;
        std::string script = (sourceRoot() / "tests/support/python/reference_server.py").string();
        std::string interpreter = python;
        char* argv[] = {interpreter.data(), script.data(), nullptr};
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        const pid_t parent = getpid();
        // A death signal follows the thread that forked: only the main
        // thread's is the process's. Otherwise the closed socket ends it.
        const bool mainThread = ::syscall(SYS_gettid) == parent;
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            return;
        }
        if (pid == 0) {
            if (mainThread) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0) _exit(127);
            if (pair[1] == 3) {
                if (::fcntl(3, F_SETFD, 0) < 0) _exit(127);
            } else if (::dup2(pair[1], 3) < 0) {
                _exit(127);
            }
            // Nothing else of this process's: a pipe a test waits to see
            // closed must not stay open in a server that lives on.
            ::close_range(4, UINT_MAX, 0);
            ::execv(argv[0], argv);
            _exit(127);
        }
        ::close(pair[1]);
        socket_ = pair[0];
        server_ = pid;
        serverHandle_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (serverHandle_ >= 0) ::fcntl(serverHandle_, F_SETFD, FD_CLOEXEC);
    }

    std::mutex mutex_;
    std::condition_variable answered_;
    pid_t owner_ = 0;
    pid_t server_ = -1;
    int serverHandle_ = -1;  // a pidfd of server_, readable once it ends
    int socket_ = -1;
    bool reading_ = false;
    long lastId_ = 0;
    std::string environment_;
    std::string lost_;
    std::string received_;
    std::map<long, int> finished_;
};

fs::path scratchFolder() {
    const fs::path folder = fs::temp_directory_path() / ("pyref-" + std::to_string(getpid()));
    fs::create_directories(folder);
    return folder;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += std::to_string(shape[i]) + (shape.size() == 1 ? "," : i + 1 < shape.size() ? ", " : "");
    return text + ")";
}

template <class T>
void writeNpyOf(const fs::path& file, std::span<const T> data, const std::vector<std::int64_t>& shape,
                const char* dtype) {
    std::int64_t count = 1;
    for (auto extent : shape) count *= extent;
    if (count != static_cast<std::int64_t>(data.size()))
        throw std::runtime_error("writeNpy " + file.string() + ": shape does not match the data");
    std::string header =
        std::string("{'descr': '") + dtype + "', 'fortran_order': False, 'shape': " + shapeText(shape) + ", }";
    // Magic (6) + version (2) + length (2) + header + newline, padded to 64.
    const std::size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write("\x93NUMPY\x01\x00", 8);
    const auto length = static_cast<std::uint16_t>(header.size());
    const char lengthBytes[2] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
    out.write(lengthBytes, 2);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size_bytes()));
    if (!out) throw std::runtime_error("writeNpy " + file.string() + ": write failed");
}

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Tests run references from several threads at once: every scratch file
// takes a number of its own.
int nextScratchNumber() {
    static std::atomic<int> count{0};
    return ++count;
}

}  // namespace

fs::path sourceRoot() { return VD_SOURCE_ROOT; }

std::string referencePython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : ""; }

namespace {

// Where the answer to "does the interpreter import these modules" is kept
// for the other test programs of the same run: importing torch costs about
// two CPU-seconds, and nearly every speech test program asks, most of them
// in several processes (shards, children). The file sits in the run's
// private runtime folder (tools/test-env.sh makes one per run) and its name
// carries the modification times of the interpreter and its package
// folders (and the PYTHONPATH it runs with), so a package installed or
// removed since is asked about afresh.
// Empty when there is no runtime folder to keep it in.
fs::path sharedAnswerFile(const std::string& key) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    std::error_code error;
    if (!fs::is_directory(runtime, error)) return {};
    std::uint64_t stamp = 1469598103934665603ull;  // FNV-1a over the times and the key
    const auto mix = [&stamp](std::string_view bytes) {
        for (const char c : bytes) stamp = (stamp ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    };
    mix(key);
    for (const char* variable : {"PYTHONPATH", "PYTHONHOME"}) {
        const char* value = std::getenv(variable);
        mix(std::string(variable) + "=" + (value ? value : "(unset)"));
    }
    for (const char* place : {"/usr/bin/python3", "/usr/lib/python3/dist-packages", "/usr/local/lib"}) {
        const auto time = fs::last_write_time(place, error);
        mix(place);
        if (!error) mix(std::to_string(time.time_since_epoch().count()));
    }
    for (const auto& entry : fs::directory_iterator("/usr/local/lib", error)) {
        if (entry.path().filename().string().rfind("python3", 0) != 0) continue;
        const auto time = fs::last_write_time(entry.path() / "dist-packages", error);
        if (!error) mix(std::to_string(time.time_since_epoch().count()));
    }
    char name[64];
    std::snprintf(name, sizeof name, "vd-python-has-%016llx", static_cast<unsigned long long>(stamp));
    return fs::path(runtime) / name;
}

}  // namespace

bool pythonHas(const std::vector<std::string>& modules) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::string key;
    for (const auto& m : modules) key += m + ",";
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
    const fs::path shared = sharedAnswerFile(key);
    if (!shared.empty()) {
        const std::string answer = readWhole(shared);
        if (answer == "yes" || answer == "no") return known[key] = answer == "yes";
    }
    bool ok = false;
    if (const std::string python = referencePython(); !python.empty()) {
        std::string source = "import sys\n";
        for (const auto& m : modules) source += "import " + m + "\n";
        try {
            runPythonSource(source);
            ok = true;
        } catch (const std::exception&) {
            ok = false;
        }
    }
    known[key] = ok;
    if (!shared.empty()) {
        // Written whole, then renamed: a program of the run reading it at the
        // same moment finds the whole answer or none.
        const fs::path part = shared.string() + "." + std::to_string(getpid()) + ".part";
        std::ofstream(part, std::ios::trunc) << (ok ? "yes" : "no");
        std::error_code error;
        fs::rename(part, shared, error);
        if (error) fs::remove(part, error);
    }
    return ok;
}

std::string runPython(const fs::path& script, const std::vector<std::string>& args) {
    const std::string python = referencePython();
    if (python.empty()) throw std::runtime_error("no /usr/bin/python3 to run " + script.string());
    const int call = nextScratchNumber();
    const fs::path folder = scratchFolder();
    const fs::path out = folder / ("out-" + std::to_string(call));
    const fs::path err = folder / ("err-" + std::to_string(call));
    std::vector<std::string> command{python, script.string()};
    command.insert(command.end(), args.begin(), args.end());
    const std::optional<int> served = ReferenceServer::instance().run(python, command, out, err);
    const int status = served ? *served : runToFiles(command, out, err);
    std::string output = readWhole(out);
    const std::string errors = readWhole(err);
    fs::remove(out);
    fs::remove(err);
    if (status != 0)
        throw std::runtime_error(script.filename().string() + " failed (status " + std::to_string(status) +
                                 "): " + errors);
    return output;
}

std::string runPythonSource(std::string_view source, const std::vector<std::string>& args) {
    const fs::path script = scratchFolder() / ("script-" + std::to_string(nextScratchNumber()) + ".py");
    {
        std::ofstream out(script, std::ios::trunc);
        out << source;
    }
    try {
        std::string output = runPython(script, args);
        fs::remove(script);
        return output;
    } catch (...) {
        fs::remove(script);
        throw;
    }
}

void writeNpy(const fs::path& file, std::span<const float> data, const std::vector<std::int64_t>& shape) {
    writeNpyOf(file, data, shape, "<f4");
}
void writeNpy(const fs::path& file, std::span<const double> data, const std::vector<std::int64_t>& shape) {
    writeNpyOf(file, data, shape, "<f8");
}
void writeNpy(const fs::path& file, std::span<const std::int32_t> data, const std::vector<std::int64_t>& shape) {
    writeNpyOf(file, data, shape, "<i4");
}
void writeNpy(const fs::path& file, std::span<const std::int64_t> data, const std::vector<std::int64_t>& shape) {
    writeNpyOf(file, data, shape, "<i8");
}

NpyArray readNpy(const fs::path& file) {
    const std::string bytes = readWhole(file);
    const auto fail = [&](const std::string& why) {
        return std::runtime_error("readNpy " + file.string() + ": " + why);
    };
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) throw fail("not a .npy file");
    const int major = static_cast<unsigned char>(bytes[6]);
    std::size_t headerLength = 0, offset = 0;
    if (major == 1) {
        headerLength = static_cast<unsigned char>(bytes[8]) |
                       (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
        offset = 10;
    } else if (major == 2 || major == 3) {
        if (bytes.size() < 12) throw fail("truncated header");
        for (int i = 0; i < 4; ++i)
            headerLength |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
        offset = 12;
    } else {
        throw fail("unknown version");
    }
    if (offset + headerLength > bytes.size()) throw fail("truncated header");
    const std::string header = bytes.substr(offset, headerLength);
    const std::size_t dataStart = offset + headerLength;

    NpyArray array;
    const auto descr = header.find("'descr':");
    const auto q1 = header.find('\'', descr + 8);
    const auto q2 = header.find('\'', q1 + 1);
    if (descr == std::string::npos || q1 == std::string::npos || q2 == std::string::npos) throw fail("no descr");
    array.dtype = header.substr(q1 + 1, q2 - q1 - 1);
    if (header.find("'fortran_order': True") != std::string::npos) throw fail("Fortran order is not read");
    const auto shapeKey = header.find("'shape':");
    const auto open = header.find('(', shapeKey);
    const auto close = header.find(')', open);
    if (shapeKey == std::string::npos || open == std::string::npos || close == std::string::npos)
        throw fail("no shape");
    std::int64_t count = 1;
    std::stringstream dims(header.substr(open + 1, close - open - 1));
    std::string dim;
    while (std::getline(dims, dim, ',')) {
        const auto first = dim.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        array.shape.push_back(std::stoll(dim.substr(first)));
        count *= array.shape.back();
    }
    if (array.dtype.size() < 3) throw fail("unknown dtype " + array.dtype);
    const char endian = array.dtype[0];
    const char kind = array.dtype[1];
    const std::size_t width = static_cast<std::size_t>(std::stoi(array.dtype.substr(2)));
    if (endian == '>' && width > 1) throw fail("big-endian data is not read");
    if (dataStart + static_cast<std::size_t>(count) * width > bytes.size()) throw fail("truncated data");
    const char* data = bytes.data() + dataStart;
    array.values.resize(static_cast<std::size_t>(count));
    array.integers.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const char* at = data + static_cast<std::size_t>(i) * width;
        double value = 0;
        std::int64_t integer = 0;
        if (kind == 'f' && width == 2) {
            std::uint16_t h;
            std::memcpy(&h, at, 2);
            value = halfToFloat(h);
        } else if (kind == 'f' && width == 4) {
            float f;
            std::memcpy(&f, at, 4);
            value = f;
        } else if (kind == 'f' && width == 8) {
            std::memcpy(&value, at, 8);
        } else if ((kind == 'i' || kind == 'u' || kind == 'b') &&
                   (width == 1 || width == 2 || width == 4 || width == 8)) {
            std::uint64_t raw = 0;
            std::memcpy(&raw, at, width);
            if (kind == 'i' && width < 8 && (raw >> (width * 8 - 1)) & 1) raw |= ~std::uint64_t{0} << (width * 8);
            integer = static_cast<std::int64_t>(raw);
            value = kind == 'u' ? static_cast<double>(raw) : static_cast<double>(integer);
        } else {
            throw fail("unknown dtype " + array.dtype);
        }
        array.values[static_cast<std::size_t>(i)] = value;
        array.integers[static_cast<std::size_t>(i)] = kind != 'f' ? integer
                                                      : std::isfinite(value) && std::abs(value) < 9.2e18
                                                          ? static_cast<std::int64_t>(value)
                                                          : 0;
    }
    return array;
}

double maxAbsDifference(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool nanA = std::isnan(a[i]), nanB = std::isnan(b[i]);
        if (nanA && nanB) continue;
        if (nanA != nanB) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    }
    return worst;
}

nlohmann::json runPythonReference(const fs::path& script, const nlohmann::json& input) {
    const int call = nextScratchNumber();
    const fs::path folder = scratchFolder();
    const fs::path in = folder / ("reference-in-" + std::to_string(call) + ".json");
    const fs::path out = folder / ("reference-out-" + std::to_string(call) + ".json");
    {
        std::ofstream stream(in, std::ios::binary | std::ios::trunc);
        stream << input.dump();
        if (!stream) throw std::runtime_error("cannot write " + in.string());
    }
    fs::remove(out);
    try {
        runPython(script, {in.string(), out.string()});
    } catch (...) {
        fs::remove(in);
        throw;
    }
    const std::string text = readWhole(out);
    fs::remove(in);
    fs::remove(out);
    if (text.empty()) throw std::runtime_error(script.filename().string() + " wrote no output");
    return nlohmann::json::parse(text);
}

nlohmann::json jsonRows(const std::vector<std::vector<float>>& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : rows) {
        nlohmann::json values = nlohmann::json::array();
        for (const float v : row) values.push_back(v == -INFINITY ? nlohmann::json() : nlohmann::json(v));
        out.push_back(std::move(values));
    }
    return out;
}

std::vector<float> randomLogProbabilities(std::mt19937& random, std::size_t width, float low, float high) {
    std::uniform_real_distribution<float> logit(low, high);
    std::vector<float> row(width);
    float sum = 0.0f;
    for (float& v : row) {
        v = logit(random);
        sum += std::exp(v);
    }
    for (float& v : row) v -= std::log(sum);
    return row;
}

std::vector<std::vector<float>> floatRows(const nlohmann::json& array) {
    std::vector<std::vector<float>> rows;
    for (const auto& row : array) {
        std::vector<float> values;
        if (row.is_array()) {
            for (const auto& value : row) values.push_back(value.is_null() ? -INFINITY : value.get<float>());
        } else {
            values.push_back(row.get<float>());
        }
        rows.push_back(std::move(values));
    }
    return rows;
}

}  // namespace vd::test
