/*
 * Builds a private desktop under /tmp and takes it down again. The constructor starts sway, waits
 * for its Wayland socket and Xwayland's display name, then starts PipeWire and a session bus, from
 * which the portal is woken. Each step needs what the one before left behind, such as the socket
 * name that goes into the bus's environment. Trouble is told through failure and an early return,
 * not an exception, so the destructor still runs and clears whatever had been started. enter hands
 * the collected names to this process, so it comes after a constructor that left failure empty.
 */
#include "tests/app/ScreenshotMarkup/wayland/PortalSession.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/HeadlessSway.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vd::test {

namespace {

// A file that is missing or may not be opened reads as an empty string, so callers can poll a file
// before it has content and scan processes that end meanwhile.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Tests the condition first and the clock second: one that already holds costs no sleep, and one
// that comes true during the last 50 ms nap still counts. The steady clock keeps a change of the
// system time from stretching or cutting the wait.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

PortalSession::PortalSession(const fs::path& background, int scale) {
    // The checks for programs come before anything is created, so a return from them leaves dir
    // and pids empty and the destructor with nothing to undo.
    for (const char* needed : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"}) {
        if (!fs::exists(needed)) {
            failure = std::string(needed) + " is not installed";
            return;
        }
    }
    const std::string sway = findProgram("sway"), pipewire = findProgram("pipewire"),
                      daemon = findProgram("dbus-daemon");
    if (sway.empty() || pipewire.empty() || daemon.empty() || findProgram("swaybg").empty()) {
        failure = "sway, swaybg, pipewire or dbus-daemon is not installed";
        return;
    }
    // Only root needs xhost: the line in sway's config uses it to let root onto the other user's
    // Xwayland.
    if (::getuid() == 0 && findProgram("xhost").empty()) {
        failure = "xhost is not installed";
        return;
    }
    const auto uid = swayUser(&failure);
    if (!uid) return;
    // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/vd-portal-XXXXXX";
    if (!::mkdtemp(pattern)) {
        failure = "no folder for the session";
        return;
    }
    // Set only once the folder exists, since the destructor deletes whatever dir names. mkdtemp
    // makes it 0700; 0755 lets sway's user pass through to the files inside.
    dir = pattern;
    ::chmod(dir.c_str(), 0755);
    // An XDG runtime folder has to belong to its user with mode 0700, so it goes to sway's user;
    // the -1 leaves the group as it is.
    runtime = dir / "runtime";
    fs::create_directories(runtime);
    ::chown(runtime.c_str(), *uid, static_cast<gid_t>(-1));
    ::chmod(runtime.c_str(), 0700);
    fs::copy_file(background, dir / "background.png");
    ::chmod((dir / "background.png").c_str(), 0644);
    // Made here, empty, and given to sway's user, who may not create files in dir but can then
    // write to this one.
    const fs::path xFile = dir / "x-display";
    std::ofstream(xFile).close();
    ::chown(xFile.c_str(), *uid, static_cast<gid_t>(-1));
    const fs::path config = dir / "sway.conf";
    // The resolution is in pixels: at scale 2 it is 2560x1600, which sway divides back into
    // 1280x800 points. The stream is a temporary, closed at the end of this statement, so the text
    // is on disk before sway reads it.
    std::ofstream(config) << "output HEADLESS-1 resolution " << 1280 * scale << "x" << 800 * scale << " scale "
                          << scale << "\n"
                          << "output HEADLESS-1 bg " << (dir / "background.png").string() << " stretch\n"
                          << "default_border none\n"
                          << "xwayland enable\n"
                          // The tests run as root: Xwayland, this user's, lets them in.
                          << "exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; echo \"$DISPLAY\" > "
                          << xFile.string() << "'\n";
    ::chmod(config.c_str(), 0644);
    // sway goes into pids first and is therefore stopped last, after the programs started later.
    pids.push_back(spawnChild(swayCommand(sway, config, runtime, dir), swayEnvironment(runtime), "/dev/null",
                              (dir / "sway.log").string()));
    const bool up = waitFor(
        [&] {
            // sway picks the socket's name itself, so the folder is searched: wayland-1 is taken,
            // its companion wayland-1.lock is passed over. The error code turns a failed listing
            // into another round of waiting instead of an exception.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(runtime, error)) {
                const std::string file = entry.path().filename().string();
                if (file.rfind("wayland-", 0) == 0 && file.find(".lock") == std::string::npos) socket = file;
            }
            return !socket.empty();
        },
        20s);
    if (!up) {
        failure = "sway did not start (see " + (dir / "sway.log").string() + ")";
        return;
    }
    // Waits for the newline, not just for some text: echo writes it last, so the name before it is
    // complete.
    if (!waitFor([&] { return readAll(xFile).find('\n') != std::string::npos; }, 20s)) {
        failure = "sway's Xwayland did not start";
        return;
    }
    xDisplay = readAll(xFile);
    while (!xDisplay.empty() && (xDisplay.back() == '\n' || xDisplay.back() == ' ')) xDisplay.pop_back();

    // The portal and its backend start on demand from the bus, with the
    // bus's environment: the desktop's name picks the backend.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
                                 "XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=" + socket,
                                 "XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_TYPE=wayland"};
    fs::create_directories(dir / "home");
    // The bus is pointed at this folder alone, so it can start just the services linked here. One
    // that the system does not have is skipped.
    const fs::path services = dir / "services";
    fs::create_directories(services);
    for (const char* service : {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.wlr",
                                "org.freedesktop.impl.portal.PermissionStore", "org.freedesktop.portal.Documents"}) {
        const fs::path file = fs::path("/usr/share/dbus-1/services") / (std::string(service) + ".service");
        if (fs::exists(file)) fs::create_symlink(file, services / file.filename());
    }
    const fs::path socketPath = dir / "bus";
    // The start timeout is in milliseconds: two minutes, the same as the reply timeout of the
    // wake-up call below.
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socketPath.string() << "</listen><auth>EXTERNAL</auth><servicedir>" << services.string()
        << "</servicedir><limit name=\"service_start_timeout\">120000</limit><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus = "unix:path=" + socketPath.string();
    // The backend takes no picture without PipeWire.
    auto withBus = env;
    withBus.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    pids.push_back(spawnChild({pipewire}, withBus, "/dev/null", (dir / "pipewire.log").string()));
    pids.push_back(spawnChild({daemon, "--nofork", "--config-file=" + (dir / "bus.conf").string()}, env, "/dev/null",
                              (dir / "bus.log").string()));
    // Both sockets must be there before the wake-up call, which connects to the bus and sets off
    // the backend that needs PipeWire.
    if (!waitFor([&] { return fs::exists(socketPath) && fs::exists(runtime / "pipewire-0"); }, 10s)) {
        failure = "the session bus or PipeWire did not start";
        return;
    }
    // The portal starts on demand, and on a busy machine its first start
    // (its backend, the backend's PipeWire connection) took longer than the
    // 25 s the program gives a capture: it is started here, before the
    // tests, with time to spare. A portal that does not come is the tests'
    // to report.
    if (const std::string send = findProgram("dbus-send"); !send.empty()) {
        // Reading a property of the portal is enough to make the bus start it. The call is waited
        // for here, up to its 120 s reply timeout, and so is not added to pids; its outcome goes
        // to the log and does not set failure.
        const pid_t waker =
            spawnChild({send, "--bus=" + bus, "--print-reply", "--reply-timeout=120000",
                        "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.portal.Screenshot",
                        "string:version"},
                       withBus, "/dev/null", (dir / "portal-start.log").string());
        int status = 0;
        ::waitpid(waker, &status, 0);
    }
}

// Stops the children in reverse order, the bus and PipeWire before the sway they were started
// beside.
PortalSession::~PortalSession() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) stopChild(*it);
    // The portals the bus started outlive it otherwise: each process that
    // names this session's bus goes too.
    if (!bus.empty()) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            // Entries of /proc that are not all digits are no processes; this process is left out
            // so that it cannot signal itself.
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
            if (readAll(entry.path() / "environ").find("DBUS_SESSION_BUS_ADDRESS=" + bus) != std::string::npos)
                ::kill(std::stoi(pid), SIGTERM);
        }
    }
    // With an error code remove_all does not throw, which would end the program if it left a
    // destructor.
    std::error_code error;
    if (!dir.empty()) fs::remove_all(dir, error);
}

// Has to run before the application object is made, because Qt reads QT_QPA_PLATFORM then. The
// changes hold for the whole process and are not undone.
void PortalSession::enter(bool x11) const {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    // WAYLAND_DISPLAY stays set for X too, so the platform name is what decides. Without X,
    // DISPLAY is removed so that nothing reaches an X server by it.
    if (x11) {
        ::setenv("DISPLAY", xDisplay.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    }
}

}  // namespace vd::test
