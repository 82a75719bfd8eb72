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
    const pid_t pid = spawnChild({daemon, "--nofork", std::string("--config-file=") + config,
                                  "--address=unix:path=" + socket.string()},
                                 environmentWithout({"DBUS_SESSION_BUS_ADDRESS"}), "/dev/null",
                                 (folder / "bus.log").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(socket)) {
        stopChild(pid);
        return address;
    }
    address = "unix:path=" + socket.string();
    return address;
}

}  // namespace vd::test
