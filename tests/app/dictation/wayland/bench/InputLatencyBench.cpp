// From the release of the dictation key to the last character in another
// application's text field, per input backend: X11 (a private Xvfb, the
// reference), sway, KWin and mutter (headless, as the tests start them). No
// recogniser runs: the figure is what the key and the text add beyond the
// recogniser's own time (target: at most 50 ms). The key is held and
// released through each desktop's own means (xdotool, a virtual keyboard,
// RemoteDesktop portal keycodes, GNOME's shortcut command); the text, one
// sentence, goes through the program's own hot-key monitor and text
// injector; the field, a Qt program of its own, time-stamps every change.
// Run by hand (built with -DVD_BUILD_BENCHMARKS=ON); each backend runs in
// a child process of its own.

// GLib's headers before Qt's, whose "signals" macro they would trip over.
#include "platform/input/Desktop.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/PortalSupport.hpp"
#include "platform/input/WaylandSeat.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/dictation/HotKeyMonitor.hpp"
#include "app/dictation/TextInjector.hpp"
#include "app/shell/SingleInstance.hpp"
#include "tests/app/dictation/wayland/Sessions.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

// Xlib last: its macros (Status, None, True) would rename what follows.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vd::test::wayland;

namespace {

constexpr int kRounds = 10;
const std::string kSentence = "The quick brown fox jumps over the lazy dog, then naps in the sun.";

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The field's last change of the length it reaches at LENGTH; none before.
std::optional<long long> changeAt(const fs::path& field, int length) {
    std::istringstream lines(readAll(fs::path(field.string() + ".times")));
    long long ns = 0;
    int n = 0;
    while (lines >> ns >> n) {
        if (n >= length) return ns;
    }
    return std::nullopt;
}

void exportEnvironment(const std::vector<std::string>& env) {
    for (const auto& v : env) {
        const auto eq = v.find('=');
        setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
}

// One backend's rounds, in this process; the figures in milliseconds, or
// why it could not run.
int runBackend(const std::string& name, int argc, char** argv) {
    std::unique_ptr<vd::test::XvfbServer> xvfb;
    std::unique_ptr<Compositor> session;
    std::vector<std::string> fieldEnv;
    if (name == "x11") {
        if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xdotool").empty()) {
            std::printf("SKIP Xvfb or xdotool is not installed\n");
            return 0;
        }
        xvfb = std::make_unique<vd::test::XvfbServer>();
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_SESSION_TYPE", "x11", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        fieldEnv = vd::test::environmentWithout({"QT_QPA_PLATFORM"});
        fieldEnv.push_back("QT_QPA_PLATFORM=xcb");
    } else {
        session = std::make_unique<Compositor>();
        const auto why = name == "sway"   ? startSway(*session)
                         : name == "kwin" ? startKwin(*session)
                                          : startMutter(*session);
        if (why) {
            std::printf("SKIP %s\n", why->c_str());
            return 0;
        }
        exportEnvironment(session->environment(false));
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fieldEnv = session->environment(false);
        fieldEnv.push_back("QT_QPA_PLATFORM=wayland");
    }
    QApplication app(argc, argv);
    vd::test::TempDir state;
    auto desktop = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state.path());

    vd::test::TempDir fieldDir;
    const fs::path field = fieldDir / "field.txt";
    const pid_t fieldPid =
        vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-wayland-field", field.string()},
                             fieldEnv, "/dev/null", (fieldDir / "field.log").string());
    if (name == "x11") {
        waitUntil([&] { return readAll(field).rfind("ready", 0) == 0; }, 20s);
        vd::test::runCommand("xdotool search --name vd-wayland-field windowfocus --sync");
    }
    if (!waitUntil([&] { return readAll(field) == "focus"; }, 20s)) {
        std::printf("SKIP the text field got no focus\n");
        vd::test::stopChild(fieldPid);
        return 0;
    }

    // The key: Right Alt where a modifier alone can be one, else F9.
    const bool modifiers = desktop->keyTraits().modifierAlone;
    const std::uint16_t code = modifiers ? 61 : 101;
    const vd::input::Key key = modifiers ? vd::input::Key::rightAlt : vd::input::Key::f9;
    vd::app::HotKeyMonitor monitor({code}, desktop.get());
    monitor.setDictationKey(code);
    int presses = 0;
    int releases = 0;
    long long heard = 0;  // when the release reached this process
    const auto keys = vd::app::TextInjector::keystrokesOf(*desktop);
    auto deliver = [&] { vd::app::TextInjector::insert(kSentence, false, keys); };
    monitor.onPress = [&](std::uint16_t) { ++presses; };
    monitor.onRelease = [&](std::uint16_t) {
        heard = nowNs();
        ++releases;
        deliver();
    };
    monitor.start();
    // The binding is made off the UI thread: let it stand first.
    QTest::qWait(500);

    std::unique_ptr<vd::input::detail::GLibLoop> loop;
    std::unique_ptr<vd::input::detail::WaylandSeat> keyboard;
    std::unique_ptr<vd::input::detail::PortalKeyboard> remote;
    std::unique_ptr<vd::app::SingleInstance> instance;
    GDBusConnection* bus = nullptr;
    std::function<void(bool)> hold;
    Display* x = nullptr;
    if (name == "x11") {
        // The X server's own means: XTEST, from this process, so that no
        // program start lies between the release and its event.
        x = XOpenDisplay(nullptr);
        hold = [x](bool down) {
            XTestFakeKeyEvent(x, 108, down ? True : False, CurrentTime);  // right Alt
            XFlush(x);
        };
    } else if (name == "sway") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        keyboard = std::make_unique<vd::input::detail::WaylandSeat>(*loop, session->socket);
        hold = [&](bool down) { keyboard->sendKey(key, down); };
    } else if (name == "kwin") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        bus = loop->call([] { return vd::input::detail::openSessionBus(); });
        remote = std::make_unique<vd::input::detail::PortalKeyboard>(*loop, bus, 2, fs::path());
        remote->start();
        hold = [&](bool down) { remote->keycodes({{vd::input::evdevCode(key), down}}); };
    } else {
        // GNOME: a tap of its shortcut runs the program, which hands the tap
        // to the running instance; the second ends the dictation.
        instance = std::make_unique<vd::app::SingleInstance>();
        if (instance->claim() != vd::app::SingleInstance::Role::primary) {
            std::printf("SKIP no single-instance socket for the shortcut's command\n");
            return 0;
        }
        QObject::connect(instance.get(), &vd::app::SingleInstance::dictationToggleRequested, [&](bool) {
            if (presses == releases) {
                ++presses;
            } else {
                heard = nowNs();
                ++releases;
                deliver();
            }
        });
        // What the shortcut registered from this build runs: the toggle's
        // small client beside the program.
        const QString client =
            QString::fromStdString((fs::path(VD_PROGRAM_PATH).parent_path() / "vellumox-dadez-toggle").string());
        hold = [client](bool) { QProcess::startDetached(client, {}); };
    }

    std::vector<double> figures;
    std::vector<double> keyParts;
    for (int round = 1; round <= kRounds; ++round) {
        hold(true);
        if (!QTest::qWaitFor([&] { return presses == round; }, 10000)) {
            std::printf("SKIP the key's press did not arrive\n");
            break;
        }
        QTest::qWait(50);
        const long long released = nowNs();
        hold(false);
        const int length = static_cast<int>(QString::fromStdString(kSentence).size()) * round;
        std::optional<long long> landed;
        if (!QTest::qWaitFor([&] { return (landed = changeAt(field, length)).has_value(); }, 10000)) {
            std::printf("SKIP the text did not arrive\n");
            break;
        }
        figures.push_back(static_cast<double>(*landed - released) / 1e6);
        keyParts.push_back(static_cast<double>(heard - released) / 1e6);
        // The clipboard goes back before the next round.
        QTest::qWait(vd::app::TextInjector::restoreDelayMs + 250);
    }
    vd::test::stopChild(fieldPid);
    if (x) XCloseDisplay(x);
    monitor.stop();
    remote.reset();
    keyboard.reset();
    if (bus) g_object_unref(bus);
    loop.reset();
    if (figures.empty()) return 0;
    std::sort(figures.begin(), figures.end());
    std::sort(keyParts.begin(), keyParts.end());
    std::printf("RESULT %.1f %.1f %.1f %zu %.1f\n", figures[figures.size() / 2], figures.front(), figures.back(),
                figures.size(), keyParts[keyParts.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::string(argv[1]) == "--vd-wayland-field") return runTextField(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--backend") return runBackend(argv[2], argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    vd::test::TempHome home;
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf(
        "dictation input, key release to the last character in another app's field (median of %d, %d cores, "
        "load %.1f):\n",
        kRounds, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), load);
    std::optional<double> reference;
    for (const std::string name : {"x11", "sway", "kwin", "mutter"}) {
        vd::test::TempDir out;
        const pid_t child = vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--backend", name},
                                                 vd::test::environmentWithout({}), "/dev/null", (out / "out").string());
        int status = 0;
        waitpid(child, &status, 0);
        const std::string text = readAll(out / "out");
        const auto at = text.find("RESULT ");
        const auto skip = text.find("SKIP ");
        if (at == std::string::npos) {
            const std::string why =
                skip == std::string::npos ? "no figures" : text.substr(skip + 5, text.find('\n', skip) - skip - 5);
            std::printf("  %-7s skipped: %s\n", name.c_str(), why.c_str());
            continue;
        }
        double median = 0, low = 0, high = 0, key = 0;
        int n = 0;
        std::sscanf(text.c_str() + at, "RESULT %lf %lf %lf %d %lf", &median, &low, &high, &n, &key);
        if (name == "x11") reference = median;
        char beside[64] = "";
        if (reference && name != "x11") std::snprintf(beside, sizeof beside, "; X11 %.1f ms", *reference);
        std::printf("  %-7s %7.1f ms  (%.1f to %.1f over %d; the release reached the program after %.1f ms)%s\n",
                    name.c_str(), median, low, high, n, key, beside);
    }
    std::printf("  target: at most 50 ms on every backend beyond the recogniser's own time (none runs here)\n");
    return 0;
}
