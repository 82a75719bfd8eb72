// Dictation for real on Wayland desktops, end to end, under headless
// compositors: sway (run as an unprivileged user of the test's own, as sway
// refuses root), KWin (--virtual, with its own session bus and KDE's
// portals) and mutter (--headless, with its own session bus). The program
// runs on each with a tiny speech model this test builds and a fake
// microphone; a native Wayland Qt text field of the test's own has the
// focus; the key is held through the compositor's own means (a virtual
// keyboard on sway, RemoteDesktop portal keycodes on KWin, and on GNOME the
// command its keyboard shortcut runs, --dictation-toggle, tapped twice).
// The text must arrive in the field, the clipboard must hold what it held
// before, and the log must name the backend. A compositor that cannot start
// here is reported as skipped, in one line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// GLib's headers before Qt's, whose "signals" macro they would trip over.
#include "platform/input/Desktop.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/PortalSupport.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/input/WaylandSeat.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/core/Settings.hpp"
#include "app/dictation/Dictionary.hpp"
#include "app/dictation/HistoryStore.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyUnifiedModels.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The native Wayland text field: ARGV[2] gets "ready", then "focus" once
// its window has the keyboard focus, then "text:" and the text at every
// change.
extern "C" int vd_test_helper_program(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--vd-wayland-field") return -1;
    const std::string file = argv[2];
    QApplication app(argc, argv);
    auto write = [file](const QString& text) {
        QSaveFile out(QString::fromStdString(file));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(text.toUtf8());
            out.commit();
        }
    };
    QWidget window;
    window.setWindowTitle(QStringLiteral("vd-wayland-field"));
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) { write("text:" + text); });
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* focused) {
        if (focused && field->text().isEmpty()) write(QStringLiteral("focus"));
    });
    window.resize(400, 80);
    window.show();
    field->setFocus();
    write(QStringLiteral("ready:") + QGuiApplication::platformName());
    return QApplication::exec();
}

namespace vd::app {
namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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
    const auto at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

// A folder the compositor's own user can reach too (the test's temporary
// folders sit below the private runtime folder, closed to others).
class SharedDir {
public:
    SharedDir() {
        char name[] = "/tmp/vd-wayland-XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("no folder for the compositor");
        ::chmod(name, 0755);
        path_ = name;
    }
    ~SharedDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// One headless compositor with what its clients need to reach it.
struct Compositor {
    std::string name;
    SharedDir dir;
    fs::path runtime;
    std::string socket;  // WAYLAND_DISPLAY
    std::string xDisplay;
    std::string xAuthority;
    std::string bus;  // DBUS_SESSION_BUS_ADDRESS, when it has a bus
    std::string swaySocket;
    std::string desktop;  // XDG_CURRENT_DESKTOP
    std::vector<pid_t> pids;

    ~Compositor() {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) vd::test::stopChild(*it);
        // What the bus started (the portals) outlives it otherwise: every
        // process that names this session's bus goes too.
        if (!bus.empty()) {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string pid = entry.path().filename().string();
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string environ = readAll(entry.path() / "environ");
                if (environ.find("DBUS_SESSION_BUS_ADDRESS=" + bus) != std::string::npos) {
                    ::kill(std::stoi(pid), SIGTERM);
                }
            }
        }
    }

    // The variables a client of this session gets.
    std::vector<std::string> environment(bool withDisplay = true) const {
        auto env = vd::test::environmentWithout({"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                                 "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                                                 "SWAYSOCK", "QT_QPA_PLATFORM", "XCTestConfigurationFilePath"});
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        env.push_back("WAYLAND_DISPLAY=" + socket);
        env.push_back("XDG_SESSION_TYPE=wayland");
        env.push_back("XDG_CURRENT_DESKTOP=" + desktop);
        if (withDisplay && !xDisplay.empty()) env.push_back("DISPLAY=" + xDisplay);
        if (withDisplay && !xAuthority.empty()) env.push_back("XAUTHORITY=" + xAuthority);
        if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        if (!swaySocket.empty()) env.push_back("SWAYSOCK=" + swaySocket);
        return env;
    }

    // The compositor's Xwayland display and its authority file, which a
    // child of the compositor wrote down.
    bool waitForXDisplay() {
        const fs::path file = dir / "x-display";
        const bool written = waitUntil([&] { return readAll(file).find('\n') != std::string::npos; }, 20s);
        std::string line = readAll(file);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        const auto space = line.find(' ');
        xDisplay = line.substr(0, space);
        if (space != std::string::npos) xAuthority = line.substr(space + 1);
        return written && !xDisplay.empty();
    }

    // A session bus of its own whose services (the portals) start with the
    // session's variables. Only the SERVICES named can be started on it: a
    // desktop's other daemons (kded, which Qt's tray icon would start and
    // wait 25 s for) are not part of these bare sessions.
    std::optional<std::string> startBus(const std::vector<std::string>& env, const std::vector<std::string>& services) {
        const std::string daemon = vd::test::findProgram("dbus-daemon");
        if (daemon.empty()) return "dbus-daemon is not installed";
        const fs::path serviceDir = dir / "services";
        fs::create_directories(serviceDir);
        for (const auto& service : services) {
            const fs::path file = fs::path("/usr/share/dbus-1/services") / (service + ".service");
            if (fs::exists(file)) fs::create_symlink(file, serviceDir / file.filename());
        }
        const fs::path socketPath = runtime / "bus";
        const fs::path config = dir / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socketPath.string() << "</listen><auth>EXTERNAL</auth><servicedir>"
                              << serviceDir.string()
                              << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        pids.push_back(vd::test::spawnChild({daemon, "--nofork", "--config-file=" + config.string()}, env, "/dev/null",
                                            (dir / "bus.log").string()));
        if (!waitUntil([&] { return fs::exists(socketPath); }, 10s)) return "its session bus did not start";
        bus = "unix:path=" + socketPath.string();
        return std::nullopt;
    }
};

// The unprivileged user sway runs as (sway refuses root); made once.
std::optional<uid_t> swayUser(std::string* why) {
    if (::getuid() != 0) return ::getuid();
    const char* name = "vdwaylandtest";
    if (!::getpwnam(name)) {
        try {
            vd::test::runCommand(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name +
                                 " >/dev/null 2>&1");
        } catch (const std::exception& e) {
            *why = std::string("no unprivileged user could be made for sway: ") + e.what();
            return std::nullopt;
        }
    }
    const passwd* user = ::getpwnam(name);
    if (!user) {
        *why = "no unprivileged user for sway";
        return std::nullopt;
    }
    return user->pw_uid;
}

std::optional<std::string> startSway(Compositor& c) {
    const std::string sway = vd::test::findProgram("sway");
    if (sway.empty()) return "sway is not installed";
    if (::getuid() == 0 && vd::test::findProgram("xhost").empty()) return "xhost (x11-xserver-utils) is not installed";
    std::string why;
    const auto uid = swayUser(&why);
    if (!uid) return why;
    c.desktop = "sway";
    c.runtime = c.dir / "runtime";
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
                          << (c.dir / "x-display").string() << "'\n";
    ::chmod(config.c_str(), 0644);
    const fs::path shared = c.dir / "x-display";
    std::ofstream(shared).close();
    ::chown(shared.c_str(), *uid, static_cast<gid_t>(-1));
    std::vector<std::string> args{sway, "-c", config.string()};
    if (::getuid() == 0) {
        const passwd* user = ::getpwuid(*uid);
        args = {vd::test::findProgram("runuser"),
                "-u",
                user->pw_name,
                "--",
                "env",
                "-i",
                "PATH=/usr/bin:/bin",
                "XDG_RUNTIME_DIR=" + c.runtime.string(),
                "WLR_BACKENDS=headless",
                "WLR_LIBINPUT_NO_DEVICES=1",
                "WLR_RENDERER=pixman",
                "HOME=" + c.dir.path().string(),
                sway,
                "-c",
                config.string()};
    }
    c.pids.push_back(vd::test::spawnChild(args,
                                          {"PATH=/usr/bin:/bin", "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                           "WLR_LIBINPUT_NO_DEVICES=1", "XDG_RUNTIME_DIR=" + c.runtime.string()},
                                          "/dev/null", (c.dir / "sway.log").string()));
    const bool up = waitUntil(
        [&] {
            for (const auto& entry : fs::directory_iterator(c.runtime)) {
                const std::string file = entry.path().filename().string();
                if (file.rfind("sway-ipc.", 0) == 0) c.swaySocket = entry.path().string();
                if (file.rfind("wayland-", 0) == 0 && file.find(".lock") == std::string::npos) c.socket = file;
            }
            return !c.swaySocket.empty() && !c.socket.empty();
        },
        20s);
    if (!up) return "sway did not start: " + lastLine(c.dir / "sway.log");
    if (!c.waitForXDisplay()) return "sway's Xwayland did not start";
    return std::nullopt;
}

std::optional<std::string> startKwin(Compositor& c) {
    const std::string kwin = vd::test::findProgram("kwin_wayland");
    if (kwin.empty()) return "kwin_wayland is not installed";
    if (!fs::exists("/usr/libexec/xdg-desktop-portal") ||
        !fs::exists("/usr/share/xdg-desktop-portal/portals/kde.portal")) {
        return "xdg-desktop-portal and xdg-desktop-portal-kde are not installed";
    }
    c.desktop = "KDE";
    c.runtime = c.dir / "runtime";
    fs::create_directories(c.runtime);
    ::chmod(c.runtime.c_str(), 0700);
    c.socket = "vd-wayland-kwin-" + std::to_string(::getpid());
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
    if (auto failed = c.startBus(
            env, {"org.freedesktop.portal.Desktop", "org.freedesktop.portal.Documents",
                  "org.freedesktop.impl.portal.desktop.kde", "org.freedesktop.impl.portal.PermissionStore"})) {
        return failed;
    }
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

std::optional<std::string> startMutter(Compositor& c) {
    const std::string mutter = vd::test::findProgram("mutter");
    if (mutter.empty()) return "mutter is not installed";
    c.desktop = "GNOME";
    c.runtime = c.dir / "runtime";
    fs::create_directories(c.runtime);
    ::chmod(c.runtime.c_str(), 0700);
    c.socket = "vd-wayland-mutter-" + std::to_string(::getpid());
    auto env = c.environment(false);
    env.push_back("HOME=" + (c.dir / "home").string());
    if (auto failed = c.startBus(env, {"ca.desrt.dconf"})) return failed;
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
    return std::nullopt;
}

struct Case {
    const char* name;
    std::optional<std::string> (*start)(Compositor&);
    const char* backend;  // the log line's backend
    std::uint16_t key;    // the stored dictation key
};

class WaylandDictationTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        try {
            vd::test::sharedPulse();
        } catch (const std::exception& e) {
            skip(e.what());
            return;
        }
        fs::remove_all(Settings::directory());
    }
    void TearDown() override {
        vd::test::stopChild(field_);
        vd::test::stopChild(app_);
        fs::remove_all(Settings::directory());
        fs::remove_all(ModelCatalog::corvelAudioRoot());
    }
    // One line for the run's log, whatever gtest's brief output leaves out.
    void skip(const std::string& why) {
        std::cerr << "wayland dictation: " << GetParam().name << " skipped: " << why << std::endl;
        skipped_ = why;
    }
    pid_t app_ = -1;
    pid_t field_ = -1;
    std::optional<std::string> skipped_;
};

TEST_P(WaylandDictationTest, HoldingTheKeyDictatesIntoANativeWaylandField) {
    if (skipped_) GTEST_SKIP() << *skipped_;
    const Case& c = GetParam();
    Compositor session;
    if (auto why = c.start(session)) {
        skip(*why);
        GTEST_SKIP() << *why;
    }
    const auto mic = vd::test::sharedPulse().addMicrophone("fakemic", "FakeMic");
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                      vd::ml::test::TinyForm::torchScript, {"run", "cube", "control", "now"});
    Settings::update([&](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = c.key;
        s.soundCues = false;
    });
    DictionaryStore::save({{}, {{"1", "cube control", "kubectl"}}});

    // The program, on the session's display, home and sound server; no
    // network beyond a closed loopback port.
    auto appEnv = session.environment();
    for (const char* drop : {"XDG_CONFIG_HOME=", "XDG_DATA_HOME="}) {
        appEnv.erase(std::remove_if(appEnv.begin(), appEnv.end(),
                                    [drop](const std::string& v) { return v.rfind(drop, 0) == 0; }),
                     appEnv.end());
    }
    appEnv.push_back("XDG_CONFIG_HOME=" + Settings::directory().parent_path().string());
    appEnv.push_back("XDG_DATA_HOME=" + ModelCatalog::corvelAudioRoot().parent_path().parent_path().string());
    appEnv.push_back("VD_UPDATE_FEED_URL=http://127.0.0.1:9/appcast.xml");
    appEnv.push_back("HF_ENDPOINT=http://127.0.0.1:9");
    appEnv.push_back("MODEL_REGISTRY_URL=http://127.0.0.1:9");
    const fs::path log = Settings::directory() / "dadez.log";
    app_ = vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find("model ready.") != std::string::npos; }, 60s))
        << readAll(log) << readAll(session.dir / "app.log");
    const std::string backendLine = std::string("input backend: ") + c.backend + " \u2014 Wayland";
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find(backendLine) != std::string::npos; }, 10s))
        << "the log did not name the backend:\n"
        << readAll(log);

    // What the clipboard holds before, set by a client of the test's own
    // through the session's own clipboard; it keeps serving it.
    std::vector<std::unique_ptr<vd::test::ScopedEnv>> scoped;
    for (const auto& v : session.environment(false)) {
        const auto eq = v.find('=');
        scoped.push_back(std::make_unique<vd::test::ScopedEnv>(v.substr(0, eq), v.substr(eq + 1).c_str()));
    }
    vd::test::TempDir testState;
    auto mine = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), testState.path());
    auto board = mine->clipboard();
    ASSERT_TRUE(board) << "the test reaches no clipboard on " << c.name;
    ASSERT_TRUE(board->write(vd::input::ClipboardContents::text("previous clip")));

    // The text field, started last so that it has the focus.
    const fs::path fieldFile = session.dir / "field.txt";
    auto fieldEnv = session.environment(false);
    fieldEnv.push_back("QT_QPA_PLATFORM=wayland");
    field_ =
        vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-wayland-field", fieldFile.string()},
                             fieldEnv, "/dev/null", (session.dir / "field.log").string());
    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, 20s))
        << "the field: " << readAll(fieldFile) << readAll(session.dir / "field.log");

    // The key, held through the compositor's own means.
    std::unique_ptr<vd::input::detail::GLibLoop> loop;
    std::unique_ptr<vd::input::detail::WaylandSeat> keyboard;
    std::unique_ptr<vd::input::detail::PortalKeyboard> remote;
    GDBusConnection* bus = nullptr;
    std::function<void(bool)> hold;
    const std::string name = c.name;
    if (name == "sway") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        keyboard = std::make_unique<vd::input::detail::WaylandSeat>(*loop, session.socket);
        hold = [&](bool down) { ASSERT_TRUE(keyboard->sendKey(vd::input::Key::rightAlt, down)); };
    } else if (name == "kwin") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        bus = loop->call([] { return vd::input::detail::openSessionBus(); });
        ASSERT_NE(bus, nullptr);
        remote = std::make_unique<vd::input::detail::PortalKeyboard>(*loop, bus, 2, fs::path());
        remote->start();
        hold = [&](bool down) { ASSERT_TRUE(remote->keycodes({{vd::input::evdevCode(vd::input::Key::f9), down}})); };
    } else {
        // GNOME: what the keyboard shortcut runs, once to start and once to stop.
        hold = [&](bool) {
            EXPECT_EQ(
                vd::test::runCommand(std::string(VD_PROGRAM_PATH) + " --dictation-toggle >/dev/null 2>&1; echo $?"),
                "0\n");
        };
    }
    const std::string press = "press key=" + std::to_string(c.key) + " mode=dictate";
    hold(true);
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find(press) != std::string::npos; }, 10s)) << readAll(log);
    vd::test::sharedPulse().play(vd::test::sineTone(330, 1.2, 0.4f));
    hold(false);

    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "text:Run kubectl now."; }, 30s))
        << "field: " << readAll(fieldFile) << "\nlog: " << readAll(log);

    // The previous clipboard is back once the paste has fetched the text.
    std::string clipboard;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = board->read();
            clipboard = now && !now->empty() ? now->formats.front().second : std::string("(empty)");
            return clipboard == "previous clip";
        },
        5s))
        << "clipboard: " << clipboard;
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    EXPECT_EQ(HistoryStore::load()[0].text, "Run kubectl now.");

    if (name == "sway") {
        // Quitting (the session's SIGTERM) takes the key's bindings away:
        // sway has none left to remove.
        vd::test::stopChild(app_);
        app_ = -1;
        vd::input::detail::SwayIpc ipc(session.swaySocket);
        std::string error;
        EXPECT_FALSE(ipc.run("unbindsym Alt_R", &error)) << "the press binding outlived the program";
        EXPECT_FALSE(ipc.run("unbindsym --release Alt_R", &error)) << "the release binding outlived the program";
    }

    remote.reset();
    keyboard.reset();
    if (bus) g_object_unref(bus);
    loop.reset();
    board.reset();
    mine.reset();
    vd::test::sharedPulse().unloadModule(mic);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandDictationTest,
                         ::testing::Values(Case{"sway", startSway, "wlroots", 61},
                                           Case{"kwin", startKwin, "portals", 101},
                                           Case{"mutter", startMutter, "gnome", 101}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vd::app
