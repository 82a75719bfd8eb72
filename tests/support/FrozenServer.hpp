#pragma once

// A private sound server stopped in its tracks (SIGSTOP) for the life of the
// object, as a server frozen by a debugger or a stuck machine is: it keeps
// the connections it took and answers none of them. SIGCONT at the end.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vd::test {

// The sound server process whose runtime folder holds the socket ADDRESS
// ("unix:<folder>/pulse/native") names: pulseaudio, or PipeWire's PulseAudio
// server (pipewire run with the test server's pulse.conf); -1 when none is
// found.
inline pid_t pulseDaemonServing(const std::string& address) {
    const std::filesystem::path socket = address.substr(address.find(':') + 1);
    const std::string runtime = "XDG_RUNTIME_DIR=" + socket.parent_path().parent_path().string();
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = read(entry.path() / "cmdline");
        const std::string program = std::filesystem::path(command.substr(0, command.find('\0'))).filename();
        const bool pipewirePulse = program == "pipewire" && command.find("/pulse.conf") != std::string::npos;
        if (program != "pulseaudio" && !pipewirePulse) continue;
        const std::string environment = read(entry.path() / "environ");
        const std::string nul(1, '\0');
        if ((nul + environment + nul).find(nul + runtime + nul) != std::string::npos) return std::stoi(name);
    }
    return -1;
}

class FrozenServer {
public:
    // Freezes the daemon serving ADDRESS; throws when there is none.
    explicit FrozenServer(const std::string& address) : pid_(pulseDaemonServing(address)) {
        if (pid_ <= 0) throw std::runtime_error("no sound server serves " + address);
        ::kill(pid_, SIGSTOP);
    }
    ~FrozenServer() { ::kill(pid_, SIGCONT); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

private:
    pid_t pid_;
};

}  // namespace vd::test
