// Headless Wayland sessions and the native text field (Sessions.hpp).

#include "tests/app/dictation/wayland/Sessions.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// GLib's headers before Qt's, whose "signals" macro they would trip over.
#include <gio/gio.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QVBoxLayout>
#include <QWindow>

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/app/dictation/wayland/wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FieldFile.hpp"
#include "tests/support/HeadlessSway.hpp"

namespace vd::test::wayland {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error. The polling callers count on
// that: they read files that may not exist yet, and /proc entries whose process may be gone.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Checks every 50 ms and once more after the deadline, so a condition that comes true during the
// last sleep still counts, and a zero timeout still tests once. The timeout does not interrupt a
// condition that blocks; such a call runs to its own end.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The last line of a compositor's log: why it stopped, in one line.
std::string lastLine(const fs::path& file) {
    std::string text = readAll(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing newlines and spaces are gone by now, so a newline found here stands before the last
    // line with text. A log of one line is returned whole, and an empty one gives an empty string.
    const auto at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

std::string lastLines(const fs::path& file, std::size_t lines) {
    const std::string text = readAll(file);
    std::size_t at = text.size();
    // The newline that ends the file is stepped over, or it would count as a line. For "a\nb\nc\n"
    // and 2 lines, at goes from 5 to 3 to 1, and the text from 2 on, "b\nc\n", is returned.
    if (at > 0 && text[at - 1] == '\n') --at;
    for (std::size_t n = 0; n < lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    // npos means the file has fewer lines than were asked for, and all of it is returned.
    return at == std::string::npos ? text : text.substr(at == 0 ? 0 : at + 1);
}

// Goes through the whole log but holds at most the given number of matching lines, dropping the
// oldest as new ones come. The result is meant for a failure's message, so an empty one is
// replaced by a sentence.
std::string swayBindingLog(const Compositor& c, std::size_t lines) {
    std::istringstream in(readAll(c.dir / "sway.log"));
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        bool about = false;
        for (const char* word : {"binding", "keyboard", "hung up", "disconnected"})
            about = about || line.find(word) != std::string::npos;
        if (!about) continue;
        // A binding event's whole JSON says no more than its command.
        if (line.size() > 300) line = line.substr(0, 297) + "...";
        kept.push_back(line);
        if (kept.size() > lines) kept.pop_front();
    }
    std::string out;
    for (const auto& line : kept) out += line + "\n";
    return out.empty() ? "(sway logged nothing about keys or bindings)\n" : out;
}

// Describes a child without changing it, so it can be called for a message at any time before the
// child is reaped. The -1 that startField returns on failure comes out as "not started".
std::string childState(pid_t pid) {
    if (pid <= 0) return "not started";
    // Zeroed because waitid with WNOHANG also returns 0 when the child has not ended; a si_pid
    // still at 0 is what tells the two cases apart.
    siginfo_t info{};
    // WNOWAIT: the child stays to be reaped by whoever stops it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "not a child of ours";
    if (info.si_pid == 0) return "still running";
    if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
    // For a child ended by a signal, si_status holds the signal's number instead of an exit
    // status: 9 reads "killed by signal 9 (Killed)". Where strsignal has no name, the number
    // stands alone.
    const char* name = ::strsignal(info.si_status);
    return std::string(info.si_code == CLD_DUMPED ? "crashed (core dumped), signal " : "killed by signal ") +
           std::to_string(info.si_status) + (name ? std::string(" (") + name + ")" : std::string());
}

SharedDir::SharedDir() {
    char name[] = "/tmp/vd-wayland-XXXXXX";
    // mkdtemp writes the final name into the array, which is why it is a writable local. It makes
    // the folder with mode 0700; the chmod after it opens the folder to a compositor that runs as
    // another user.
    if (!::mkdtemp(name)) throw std::runtime_error("no folder for the compositor");
    ::chmod(name, 0755);
    path_ = name;
}

SharedDir::~SharedDir() {
    // The overload with an error code does not throw on a file that cannot be removed, as an
    // exception leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// One headless compositor with what its clients need to reach it.
Compositor::~Compositor() {
    // Last started, first stopped. KWin and mutter are started after their bus and so end before
    // it; sway's bus was started after sway and ends first.
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) vd::test::stopChild(*it);
    // What the bus started (the portals) outlives it otherwise: every
    // process that names this session's bus goes too.
    if (!bus.empty()) {
        // Runs after the known children are stopped. The bus address holds the path of this
        // session's own folder, so the match does not reach processes of another session.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            // The digit test comes first and keeps std::stoi away from entries such as "self" or
            // "meminfo", on which it would throw. This process is left out as well.
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
            const std::string environ = readAll(entry.path() / "environ");
            if (environ.find("DBUS_SESSION_BUS_ADDRESS=" + bus) != std::string::npos) {
                ::kill(std::stoi(pid), SIGTERM);
            }
        }
    }
}

// Drops the inherited session variables first and then adds this session's, so no name is there
// twice and no client reaches the desktop the tests were started from. The runtime folder, the
// socket and the desktop name have to be set before the call.
std::vector<std::string> Compositor::environment(bool withDisplay) const {
    auto env = vd::test::environmentWithout({"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                             "BROWSER", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                                             "SWAYSOCK", "QT_QPA_PLATFORM", "XCTestConfigurationFilePath"});
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env.push_back("WAYLAND_DISPLAY=" + socket);
    env.push_back("XDG_SESSION_TYPE=wayland");
    env.push_back("XDG_CURRENT_DESKTOP=" + desktop);
    // No browser opens in these sessions: KDE's shortcuts portal opens a
    // systemsettings:// page as a key is bound, and where no handler of
    // that scheme is installed xdg-open hands it to the machine's browser,
    // whose window would take the focus a dictation is meant for.
    env.push_back("BROWSER=/bin/true");
    // A client that is meant to run on Wayland is started without DISPLAY, so it cannot fall back
    // to Xwayland unnoticed.
    if (withDisplay && !xDisplay.empty()) env.push_back("DISPLAY=" + xDisplay);
    if (withDisplay && !xAuthority.empty()) env.push_back("XAUTHORITY=" + xAuthority);
    // Empty until startBus has succeeded. Whoever takes the environment before that has to add the
    // address afterwards, as the KWin and mutter starts do.
    if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    if (!swaySocket.empty()) env.push_back("SWAYSOCK=" + swaySocket);
    return env;
}

// The compositor's Xwayland display and its authority file, which a child
// of the compositor wrote down.
bool Compositor::waitForXDisplay() {
    const fs::path file = dir / "x-display";
    // The newline is the sign that the line is complete. The file's existence would not do: it may
    // be there and still empty, as sway's is from the start.
    const bool written = waitUntil([&] { return readAll(file).find('\n') != std::string::npos; }, 20s);
    std::string line = readAll(file);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    // KWin and mutter write the display and the authority file, ":1 /path/to/file" giving ":1" and
    // the path. Sway's line holds the display alone; then there is no space, the whole line is the
    // display and xAuthority stays as it was.
    const auto space = line.find(' ');
    xDisplay = line.substr(0, space);
    if (space != std::string::npos) xAuthority = line.substr(space + 1);
    // An X server that failed to start leaves a bare newline: the wait ends at once, but the empty
    // display still makes this false.
    return written && !xDisplay.empty();
}

// A session bus of its own whose services (the portals) start with the
// session's variables. Only the SERVICES named can be started on it: a
// desktop's other daemons (kded, which Qt's tray icon would start and wait
// 25 s for) are not part of these bare sessions.
std::optional<std::string> Compositor::startBus(const std::vector<std::string>& env,
                                                const std::vector<std::string>& services) {
    // Needs the runtime folder to exist already, as the bus puts its socket there. Returns nothing
    // on success and the reason otherwise, as the start functions do.
    const std::string daemon = vd::test::findProgram("dbus-daemon");
    if (daemon.empty()) return "dbus-daemon is not installed";
    const fs::path serviceDir = dir / "services";
    fs::create_directories(serviceDir);
    for (const auto& service : services) {
        const fs::path file = fs::path("/usr/share/dbus-1/services") / (service + ".service");
        // A service that is not installed is skipped without an error; callers that depend on one
        // check for it beforehand. Linking a name that is already there throws, so each service
        // may be listed once and the bus started once per compositor.
        if (fs::exists(file)) fs::create_symlink(file, serviceDir / file.filename());
    }
    const fs::path socketPath = runtime / "bus";
    const fs::path config = dir / "bus.conf";
    // The stream is a temporary and closes at the end of the statement, so the daemon started next
    // finds the file complete.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socketPath.string() << "</listen><auth>EXTERNAL</auth><servicedir>" << serviceDir.string()
                          << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    // --nofork keeps the daemon under the pid recorded here. It is recorded before the wait, so
    // the destructor stops it even when its socket does not appear.
    pids.push_back(vd::test::spawnChild({daemon, "--nofork", "--config-file=" + config.string()}, env, "/dev/null",
                                        (dir / "bus.log").string()));
    if (!waitUntil([&] { return fs::exists(socketPath); }, 10s)) return "its session bus did not start";
    // Set once the socket is there: the destructor and environment() both read an empty address as
    // no bus.
    bus = "unix:path=" + socketPath.string();
    return std::nullopt;
}

std::optional<std::string> startSway(Compositor& c) { return startSwayWithConfig(c, ""); }

// The lines given are added after the basic configuration. On failure the processes started so far
// stay in the compositor's list, and its destructor stops them.
std::optional<std::string> startSwayWithConfig(Compositor& c, const std::string& userLines) {
    const std::string sway = vd::test::findProgram("sway");
    if (sway.empty()) return "sway is not installed";
    // Asked for up front because the configuration sends xhost's errors to /dev/null: a missing
    // xhost would show up later as an X client refused without a reason.
    if (::getuid() == 0 && vd::test::findProgram("xhost").empty()) return "xhost (x11-xserver-utils) is not installed";
    std::string why;
    const auto uid = vd::test::swayUser(&why);
    if (!uid) return why;
    c.desktop = "sway";
    c.runtime = c.dir / "runtime";
    // The folder is handed to the user sway runs as and closed to others, as a Wayland runtime
    // folder has to be. A group of -1 in the chown leaves the group alone.
    fs::create_directories(c.runtime);
    ::chmod(c.dir.path().c_str(), 0755);
    ::chown(c.runtime.c_str(), *uid, static_cast<gid_t>(-1));
    ::chmod(c.runtime.c_str(), 0700);
    const fs::path config = c.dir / "sway.conf";
    std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\n"
                          << "xwayland enable\n"
                          // The program runs as root here: Xwayland, this user's,
                          // lets it in.
                          << "exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; echo \"$DISPLAY\" > "
                          << (c.dir / "x-display").string() << "'\n"
                          << userLines;
    ::chmod(config.c_str(), 0644);
    const fs::path shared = c.dir / "x-display";
    // Made empty and given to sway's user now, since that user cannot create files in the folder
    // around it, which has mode 0755 and belongs to this process's user.
    std::ofstream(shared).close();
    ::chown(shared.c_str(), *uid, static_cast<gid_t>(-1));
    std::vector<std::string> args = vd::test::swayCommand(sway, config, c.runtime, c.dir.path());
    // Its debug log: which bindings it ran and which IPC clients it told,
    // for a failure's message.
    args.push_back("-d");
    c.pids.push_back(vd::test::spawnChild(args, vd::test::swayEnvironment(c.runtime), "/dev/null",
                                          (c.dir / "sway.log").string()));
    const bool up = waitUntil(
        [&] {
            // Sway picks the names of both sockets itself, so they are looked for by prefix until
            // both are there. The lock file beside the display, such as wayland-1.lock, is not a
            // socket and is passed over.
            for (const auto& entry : fs::directory_iterator(c.runtime)) {
                const std::string file = entry.path().filename().string();
                if (file.rfind("sway-ipc.", 0) == 0) c.swaySocket = entry.path().string();
                // The bare name is enough here, because clients look WAYLAND_DISPLAY up in
                // XDG_RUNTIME_DIR; SWAYSOCK needs the full path.
                if (file.rfind("wayland-", 0) == 0 && file.find(".lock") == std::string::npos) c.socket = file;
            }
            return !c.swaySocket.empty() && !c.socket.empty();
        },
        20s);
    if (!up) return "sway did not start: " + lastLine(c.dir / "sway.log");
    if (!c.waitForXDisplay()) return "sway's Xwayland did not start";
    // The bus its clients share (sway itself needs none).
    if (auto failed = c.startBus(c.environment(false), {"org.a11y.Bus"})) return failed;
    return std::nullopt;
}

namespace {

// Prepares the folders, then starts the bus, then KWin, and waits for the Wayland socket and the X
// display in turn. The flag decides whether the portal services can be started on the bus.
std::optional<std::string> startKwinSession(Compositor& c, bool portals) {
    const std::string kwin = vd::test::findProgram("kwin_wayland");
    if (kwin.empty()) return "kwin_wayland is not installed";
    // Checked here because startBus passes over missing service files, and the lack would
    // otherwise show up far from its cause.
    if (portals && (!fs::exists("/usr/libexec/xdg-desktop-portal") ||
                    !fs::exists("/usr/share/xdg-desktop-portal/portals/kde.portal"))) {
        return "xdg-desktop-portal and xdg-desktop-portal-kde are not installed";
    }
    c.desktop = "KDE";
    c.runtime = c.dir / "runtime";
    fs::create_directories(c.runtime);
    ::chmod(c.runtime.c_str(), 0700);
    // Chosen here rather than by KWin, so the environment of the bus can name the socket before
    // KWin runs.
    c.socket = "vd-wayland-kwin-" + std::to_string(::getpid());
    // Settings are read and written below the session's own folder, which leaves those of the user
    // running the tests alone.
    const fs::path home = c.dir / "home";
    fs::create_directories(home / ".config");
    // A fresh session: no screen locker, no shortcuts of earlier runs.
    std::ofstream(home / ".config" / "kscreenlockerrc") << "[Daemon]\nAutolock=false\nLockOnResume=false\n";
    auto env = c.environment(false);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("KDE_FULL_SESSION=true");
    // Software painting: no GL to emulate on the CPU.
    env.push_back("KWIN_COMPOSE=Q");
    env.push_back("QT_QPA_PLATFORM=wayland");
    const std::vector<std::string> services =
        portals ? std::vector<std::string>{"org.freedesktop.portal.Desktop", "org.freedesktop.portal.Documents",
                                           "org.freedesktop.impl.portal.desktop.kde",
                                           "org.freedesktop.impl.portal.PermissionStore", "org.a11y.Bus"}
                : std::vector<std::string>{"org.a11y.Bus"};
    // The bus goes first because KWin has to find its address in the environment it is started
    // with. The copy in env was made without one, so the next line adds it.
    if (auto failed = c.startBus(env, services)) return failed;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + c.bus);
    // As root, a copy of the binary: its file capability would make it
    // refuse to run, and a copy has none (the name stays kwin_wayland).
    std::string binary = kwin;
    if (::getuid() == 0) {
        fs::create_directories(c.dir / "bin");
        binary = (c.dir / "bin" / "kwin_wayland").string();
        fs::copy_file(kwin, binary, fs::copy_options::overwrite_existing);
    }
    c.pids.push_back(vd::test::spawnChild(
        {binary, "--virtual", "--xwayland", "--width", "1280", "--height", "800", "--socket", c.socket,
         // One command line, which KWin splits itself once Xwayland runs.
         "--no-lockscreen", "sh -c 'echo \"$DISPLAY $XAUTHORITY\" > " + (c.dir / "x-display").string() + "'"},
        env, "/dev/null", (c.dir / "kwin.log").string()));
    if (!waitUntil([&] { return fs::exists(c.runtime / c.socket); }, 30s)) {
        return "KWin did not start: " + lastLine(c.dir / "kwin.log");
    }
    if (!c.waitForXDisplay()) return "KWin's Xwayland did not start";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> startKwin(Compositor& c) { return startKwinSession(c, true); }
std::optional<std::string> startKwinWithoutPortals(Compositor& c) { return startKwinSession(c, false); }

std::optional<std::string> startMutter(Compositor& c) {
    const std::string mutter = vd::test::findProgram("mutter");
    if (mutter.empty()) return "mutter is not installed";
    c.desktop = "GNOME";
    c.runtime = c.dir / "runtime";
    fs::create_directories(c.runtime);
    ::chmod(c.runtime.c_str(), 0700);
    // As with KWin, a name known in advance lets the bus start before the compositor.
    c.socket = "vd-wayland-mutter-" + std::to_string(::getpid());
    auto env = c.environment(false);
    env.push_back("HOME=" + (c.dir / "home").string());
    if (auto failed = c.startBus(env, {"ca.desrt.dconf", "org.a11y.Bus"})) return failed;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + c.bus);
    c.pids.push_back(vd::test::spawnChild(
        {mutter, "--headless", "--wayland", "--wayland-display=" + c.socket, "--virtual-monitor=1280x800", "--", "sh",
         // Mutter ends with this command: it stays while mutter runs.
         "-c",
         "echo \"$DISPLAY $XAUTHORITY\" > " + (c.dir / "x-display").string() +
             "; while kill -0 $PPID 2>/dev/null; do sleep 1; done"},
        env, "/dev/null", (c.dir / "mutter.log").string()));
    if (!waitUntil([&] { return fs::exists(c.runtime / c.socket); }, 30s)) {
        return "mutter did not start: " + lastLine(c.dir / "mutter.log");
    }
    if (!c.waitForXDisplay()) return "mutter's Xwayland did not start";
    // A desktop opened before its remote desktop has its name on the bus
    // finds no Mutter to type or copy through.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        c.bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Both the Wayland socket and Xwayland are up at this point; what remains is a service that
    // mutter puts on the bus in its own time.
    if (!bus) return "mutter's session bus could not be reached";
    const bool named = waitUntil(
        [&] {
            // An error or a call that takes longer than 3 s gives no reply, which counts as not
            // owned and is tried again at the next poll.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.gnome.Mutter.RemoteDesktop"), G_VARIANT_TYPE("(b)"),
                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
            // g_variant_get writes a whole gboolean, which is an int; a C++ bool would be too
            // small for it.
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            return owned != FALSE;
        },
        30s);
    // Released before the result is looked at, so both outcomes give the connection back.
    g_object_unref(bus);
    if (!named) return "mutter's remote desktop did not appear on its bus: " + lastLine(c.dir / "mutter.log");
    return std::nullopt;
}

int runTextField(int argc, char** argv) {
    const std::string file = argv[2];
    QApplication app(argc, argv);
    auto write = [file](const QString& text) { vd::test::replaceFieldFile(file, text); };
    QWidget window;
    window.setWindowTitle(QStringLiteral("vd-wayland-field"));
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    // The text is written last, so a reader that sees the new text finds the time and the formats
    // of that change already on disk.
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // One line is added per change, which keeps the history for lastChange. The formats file
        // is written anew each time and holds the latest change.
        std::ofstream(file + ".times", std::ios::app)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << ' ' << text.size() << '\n';
        // What the clipboard offered when the paste read it.
        if (const QMimeData* offered = QGuiApplication::clipboard()->mimeData()) {
            std::ofstream(file + ".types") << offered->formats().join('\n').toStdString() << '\n';
        }
        write("text:" + text);
    });
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* focused) {
        // Reported while the field is empty; later on it would replace text that the test is
        // waiting to read.
        if (focused && field->text().isEmpty()) write(QStringLiteral("focus"));
    });
    // An app busy as Ctrl+V comes: the paste's fetch of the clipboard waits.
    const char* delay = std::getenv("VD_FIELD_PASTE_DELAY_MS");
    // Unset or not a number gives 0, and then the filter is not installed at all.
    const int pasteDelayMs = delay ? std::atoi(delay) : 0;
    struct SlowPaste : QObject {
        int ms = 0;
        // Sleeps on the UI thread before the line edit gets the key, so the clipboard is read that
        // much later. Returning false lets the event go on; true would swallow the paste.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return false;
        }
    } slowPaste;
    slowPaste.ms = pasteDelayMs;
    if (pasteDelayMs > 0) field->installEventFilter(&slowPaste);
    window.resize(400, 80);
    window.show();
    field->setFocus();
    // The platform's name tells the test whether the field really runs on Wayland.
    write(QStringLiteral("ready:") + QGuiApplication::platformName());
    return QApplication::exec();
}

const char* fieldName(FieldKind kind) {
    // Without a default case a compiler can warn when a kind is added and not named here. The line
    // after the switch answers for values outside the enum.
    switch (kind) {
        case FieldKind::qt: return "Qt";
        case FieldKind::gtk3: return "GTK 3";
        case FieldKind::gtk4: return "GTK 4";
        case FieldKind::browser: return "Chromium";
        case FieldKind::browserOnXwayland: return "Chromium (Xwayland)";
        case FieldKind::terminal: return "foot";
        case FieldKind::xterm: return "xterm (Xwayland)";
    }
    return "?";
}

// Returns the child's pid, or -1 with the reason in why, which must not be null. The pid is not
// added to the compositor's list, so stopping the child is up to the caller. The paste delay
// reaches the Qt and GTK fields; the browsers and terminals ignore it.
pid_t startField(const Compositor& c, FieldKind kind, const fs::path& file, const std::string& self, std::string* why,
                 int pasteDelayMs) {
    auto env = c.environment(false);
    if (kind == FieldKind::qt) {
        env.push_back("QT_QPA_PLATFORM=wayland");
        if (pasteDelayMs > 0) env.push_back("VD_FIELD_PASTE_DELAY_MS=" + std::to_string(pasteDelayMs));
        return vd::test::spawnChild({self, "--vd-wayland-field", file.string()}, env, "/dev/null",
                                    file.string() + ".log");
    }
    const fs::path testDir = VD_WAYLAND_TEST_DIR;
    if (kind == FieldKind::browser || kind == FieldKind::browserOnXwayland) {
        if (vd::test::findProgram("chromium").empty()) {
            *why = "Chromium is not installed (chromium)";
            return -1;
        }
        const bool onWayland = kind == FieldKind::browser;
        // Replaces the environment with one that holds DISPLAY and XAUTHORITY. WAYLAND_DISPLAY is
        // still in it, so the script is told which of the two to use.
        if (!onWayland) env = c.environment(true);
        return vd::test::spawnChild({"/usr/bin/python3", (testDir / "browser_field.py").string(),
                                     onWayland ? "wayland" : "x11", file.string()},
                                    env, "/dev/null", file.string() + ".log");
    }
    if (kind == FieldKind::terminal || kind == FieldKind::xterm) {
        const bool foot = kind == FieldKind::terminal;
        const std::string terminal = vd::test::findProgram(foot ? "foot" : "xterm");
        if (terminal.empty()) {
            *why = foot ? "foot is not installed (foot)" : "xterm is not installed (xterm)";
            return -1;
        }
        // The focus reports go on first thing (a builtin: no program to
        // start), and a report that comes before the script reads waits in
        // the terminal's input.
        const std::string shell = "printf '\\033[?1004h'; exec /usr/bin/python3 '" +
                                  (testDir / "terminal_field.py").string() + "' '" + file.string() + "'";
        if (!foot) env = c.environment(true);
        std::vector<std::string> args{terminal};
        // xterm takes everything after -e as the command to run, so its own options have to stand
        // before it.
        if (!foot) args.insert(args.end(), {"-title", "vd-xterm"});
        args.insert(args.end(), {"-e", "/bin/sh", "-c", shell});
        return vd::test::spawnChild(args, env, "/dev/null", file.string() + ".log");
    }
    // The kinds handled above have all returned, which leaves the two GTK ones.
    const char* version = kind == FieldKind::gtk3 ? "3.0" : "4.0";
    // Tries the import in a short Python run and turns its exit status into a word, since
    // runCommand is compared by output. The comparison has to include echo's newline.
    const std::string probe = std::string("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '") + version +
                              "')\" 2>/dev/null && echo yes || echo no";
    if (vd::test::runCommand(probe) != "yes\n") {
        *why = std::string("GTK ") + version + "'s Python bindings are not installed (python3-gi, gir1.2-gtk-" +
               (kind == FieldKind::gtk3 ? "3.0" : "4.0") + ")";
        return -1;
    }
    // Naming the backend keeps GTK from trying another display system when Wayland fails.
    env.push_back("GDK_BACKEND=wayland");
    // Software drawing, as on a machine without a GPU.
    env.push_back("GSK_RENDERER=cairo");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    if (pasteDelayMs > 0) env.push_back("VD_FIELD_PASTE_DELAY_MS=" + std::to_string(pasteDelayMs));
    const std::string script = (testDir / "gtk_field.py").string();
    return vd::test::spawnChild({"/usr/bin/python3", script, version, file.string()}, env, "/dev/null",
                                file.string() + ".log");
}

// Holds the connection and the objects bound on it. The registry callback fills in the seat and
// the manager while the constructor waits in its roundtrip.
struct VirtualPointer::Impl {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;

    // A C callback, hence static: data is the Impl given to wl_registry_add_listener. The Impl
    // lives on the heap behind a unique_ptr, so its address stays the same.
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<Impl*>(data);
        const std::string which = interface;
        // The first seat announced is kept and later ones are ignored.
        if (which == wl_seat_interface.name && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
            self->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        }
    }
    // Does nothing but has to be there: libwayland aborts when an event arrives for an empty
    // listener entry.
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
};

VirtualPointer::VirtualPointer(const std::string& socket) : impl_(std::make_unique<Impl>()) {
    impl_->display = wl_display_connect(socket.c_str());
    if (!impl_->display) throw std::runtime_error("no Wayland display " + socket);
    // libwayland keeps the pointer, not a copy, so the listener has to outlive the constructor.
    static const wl_registry_listener listener{Impl::global, Impl::globalRemove};
    wl_registry_add_listener(wl_display_get_registry(impl_->display), &listener, impl_.get());
    // Returns once the compositor has answered everything sent so far. By then its globals have
    // gone through Impl::global, and a manager still null means that it offers none.
    wl_display_roundtrip(impl_->display);
    if (!impl_->manager || !impl_->seat) throw std::runtime_error("the compositor offers no virtual pointer");
    impl_->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(impl_->manager, impl_->seat);
    wl_display_roundtrip(impl_->display);
}

VirtualPointer::~VirtualPointer() {
    if (impl_->pointer) zwlr_virtual_pointer_v1_destroy(impl_->pointer);
    if (impl_->display) {
        // Sends the destroy request and waits until it is handled, before the connection closes.
        wl_display_roundtrip(impl_->display);
        wl_display_disconnect(impl_->display);
    }
}

// The position is relative to the given size: 640, 400 in 1280 by 800 is the centre. Values must
// not be negative, as the casts to unsigned would turn them into huge ones.
void VirtualPointer::click(int x, int y, int width, int height) {
    const auto ms = [] {
        // The protocol takes 32 bits of milliseconds. The cast keeps the low ones, so the value
        // wraps about every 49.7 days.
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    auto* p = impl_->pointer;
    zwlr_virtual_pointer_v1_motion_absolute(p, ms(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    zwlr_virtual_pointer_v1_frame(p);
    // The motion is handled before the button goes down, so the press lands on what is under the
    // new position.
    wl_display_roundtrip(impl_->display);
    // Press and release each get their own frame and roundtrip, so the compositor has dealt with
    // the press before the release comes.
    for (const std::uint32_t state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(p, ms(), 0x110 /* BTN_LEFT */, state);
        zwlr_virtual_pointer_v1_frame(p);
        wl_display_roundtrip(impl_->display);
    }
}

// The time of the field's latest change in steady-clock nanoseconds, from the lines runTextField
// adds: "100 1" and then "250 5" give 250. Empty when the file is missing or has no complete pair.
// On Linux that clock is common to all processes, so a test can compare the value with its own.
std::optional<long long> lastChange(const fs::path& file) {
    std::istringstream lines(readAll(fs::path(file.string() + ".times")));
    std::optional<long long> last;
    long long ns = 0;
    int length = 0;
    while (lines >> ns >> length) last = ns;
    return last;
}

}  // namespace vd::test::wayland
