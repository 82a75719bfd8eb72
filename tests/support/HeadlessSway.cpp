/*
 * Starts a private sway in a temporary folder and waits for its Wayland socket to appear. The
 * constructor picks the user, prepares a runtime folder which that user owns, writes the config,
 * spawns the command and polls for the socket. A missing program, user or folder, or a start that
 * takes too long, is reported as text in the object, so a test looks there before using the
 * socket.
 */
#include "tests/support/HeadlessSway.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/ChildProcess.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vd::test {

std::optional<uid_t> swayUser(std::string* why) {
    if (::getuid() != 0) return ::getuid();
    const char* name = "vdwaylandtest";
    if (!::getpwnam(name)) {
        try {
            runCommand(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name +
                       " >/dev/null 2>&1");
        } catch (const std::exception& e) {
            *why = std::string("no unprivileged user could be made for sway: ") + e.what();
            return std::nullopt;
        }
    }
    // Looked up again, since useradd may only just have added the entry.
    const passwd* user = ::getpwnam(name);
    if (!user) {
        *why = "no unprivileged user for sway";
        return std::nullopt;
    }
    return user->pw_uid;
}

std::vector<std::string> swayEnvironment(const fs::path& runtime) {
    return {"PATH=/usr/bin:/bin", "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
            "XDG_RUNTIME_DIR=" + runtime.string()};
}

std::vector<std::string> swayCommand(const std::string& sway, const fs::path& config, const fs::path& runtime,
                                     const fs::path& home) {
    if (::getuid() != 0) return {sway, "-c", config.string()};
    std::string why;
    const auto uid = swayUser(&why);
    const passwd* user = uid ? ::getpwuid(*uid) : nullptr;
    if (!user) throw std::runtime_error(why.empty() ? "no unprivileged user for sway" : why);
    // runuser switches the user and env -i drops what was inherited, so sway is started with just
    // the variables listed here and a HOME that is not root's.
    std::vector<std::string> args{findProgram("runuser"), "-u", user->pw_name, "--", "env", "-i"};
    for (auto& variable : swayEnvironment(runtime)) args.push_back(std::move(variable));
    for (const std::string& rest : {"HOME=" + home.string(), sway, std::string("-c"), config.string()})
        args.push_back(rest);
    return args;
}

HeadlessSway::HeadlessSway() {
    const std::string sway = findProgram("sway");
    if (sway.empty()) {
        failure = "sway is not installed";
        return;
    }
    const auto uid = swayUser(&failure);
    if (!uid) return;
    char pattern[] = "/tmp/vd-sway-XXXXXX";
    if (!::mkdtemp(pattern)) {
        failure = "no folder for sway";
        return;
    }
    // mkdtemp makes the folder with mode 0700, so it is opened up for the other user to pass
    // through; the runtime folder below belongs to that user and stays private.
    dir = pattern;
    ::chmod(dir.c_str(), 0755);
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    ::chown(runtime.c_str(), *uid, static_cast<gid_t>(-1));
    ::chmod(runtime.c_str(), 0700);
    const fs::path config = dir / "sway.conf";
    // The temporary stream closes at the end of this statement, so the config is written out
    // before sway is spawned.
    std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\nxwayland disable\n";
    ::chmod(config.c_str(), 0644);
    pid = spawnChild(swayCommand(sway, config, runtime, dir), swayEnvironment(runtime), "/dev/null",
                     (dir / "sway.log").string());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (socket.empty() && std::chrono::steady_clock::now() < until) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(runtime, error)) {
            const std::string file = entry.path().filename().string();
            // Takes a name such as wayland-1 and passes over its lock file wayland-1.lock.
            if (file.rfind("wayland-", 0) == 0 && file.find(".lock") == std::string::npos)
                socket = entry.path().string();
        }
        if (socket.empty()) std::this_thread::sleep_for(50ms);
    }
    if (socket.empty()) failure = "sway did not start (see " + (dir / "sway.log").string() + ")";
}

// sway is stopped before its folder goes, and the error code keeps a failed removal from throwing
// out of the destructor. The log named in a failure goes with the folder.
HeadlessSway::~HeadlessSway() {
    stopChild(pid);
    std::error_code error;
    if (!dir.empty()) fs::remove_all(dir, error);
}

}  // namespace vd::test
