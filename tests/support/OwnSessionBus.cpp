#include "tests/support/OwnSessionBus.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

pid_t startBusDaemon(const std::string& daemon, const std::filesystem::path& config,
                     const std::filesystem::path& socket, const std::filesystem::path& log,
                     const std::vector<std::string>& environment, std::chrono::milliseconds wait) {
    const pid_t pid = spawnChild({daemon, "--nofork", "--config-file=" + config.string(),
                                  "--address=unix:path=" + socket.string()},
                                 environment, "/dev/null", log.string());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (std::filesystem::exists(socket)) return pid;
    stopChild(pid);
    return -1;
}

std::string ownSessionBus() {
    static std::mutex lock;
    static std::string address;
    static pid_t owner = 0;
    std::lock_guard guard(lock);
    // A forked child has no daemon of its own: it starts one.
    if (owner == getpid()) return address;
    owner = getpid();
    address.clear();
    const char* config = std::getenv("VD_TEST_BUS_CONFIG");
    const std::string daemon = findProgram("dbus-daemon");
    if (!config || !*config || daemon.empty()) return address;
    // In the process's temporary folder, which goes with it.
    const std::filesystem::path folder = makeTempFolder("vd-bus-");
    const std::filesystem::path socket = folder / "bus";
    if (startBusDaemon(daemon, config, socket, folder / "bus.log", environmentWithout({"DBUS_SESSION_BUS_ADDRESS"}),
                       std::chrono::seconds(10)) < 0) {
        return address;
    }
    address = "unix:path=" + socket.string();
    return address;
}

}  // namespace vd::test
