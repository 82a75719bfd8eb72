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
    // Without a display, and with a runtime folder of their own, for the
    // services it starts. The accessibility bus's launcher ties itself to
    // the X server it is started with and ends with it: a bus begun beside
    // one test's X server went away with it, and the next test's field and
    // the program met on no accessibility bus at all. Without a display it
    // puts its socket at one place in the runtime folder, which the test
    // programs ctest runs side by side would share.
    auto environment = environmentWithout({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"});
    environment.push_back("XDG_RUNTIME_DIR=" + folder.string());
    if (startBusDaemon(daemon, config, socket, folder / "bus.log", environment,
                       std::chrono::seconds(10)) < 0) {
        return address;
    }
    address = "unix:path=" + socket.string();
    return address;
}

}  // namespace vd::test
