// From the release of the dictation key to the last character in another
// application's text field, per input backend: X11 (a private Xvfb, the
// reference), sway, KWin and mutter (headless, as the tests start them,
// each with the session's accessibility bus running); with the program's
// own process on Wayland itself and on Xwayland; into a Qt, a GTK 3 and a
// GTK 4 field. The program's own dictation controller runs, as the
// program runs it (hot-key monitor, recording, the focused element's
// look-up begun at the press, text passes, injector), over a recogniser
// that answers at once: the figure is what the key and the text add beyond
// the recogniser's own time (targets: 50 ms for the median, 100 ms for the
// first dictation into a field). The key is held and released through each
// desktop's own means (XTEST, a virtual keyboard, RemoteDesktop portal
// keycodes, GNOME's shortcut command). Each field is started fresh: its
// first dictation is timed alone, then ten more give the median. Run by
// hand (built with -DVD_BUILD_BENCHMARKS=ON), all backends or the one
// named (input_latency_bench mutter), with the clipboard held by another
// client or empty ("input_latency_bench mutter empty"); each backend and
// platform runs in a child process of its own.

// GLib's headers before Qt's, whose "signals" macro they would trip over.
#include "platform/input/Desktop.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/PortalSupport.hpp"
#include "platform/input/WaylandSeat.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/Settings.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "app/shell/SingleInstance.hpp"
#include "tests/app/dictation/wayland/Sessions.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

// Xlib last: its macros (Status, None, True) would rename what follows.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vd::test::wayland;

using vd::test::median;

namespace {

constexpr int kRounds = 10;
const std::string kSentence = "The quick brown fox jumps over the lazy dog, then naps in the sun.";

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The sentence, at once; how long it took is kept.
class InstantRecognizer : public vd::app::SpeechRecognizer {
public:
    vd::app::Transcriber::PrepareResult prepare(const std::string&, const std::function<void(double)>&) override {
        return vd::app::Transcriber::PrepareResult::ready();
    }
    std::string transcribe(const std::vector<float>&) override {
        const long long start = nowNs();
        std::string text = kSentence;
        std::lock_guard guard(mutex);
        took.push_back(static_cast<double>(nowNs() - start) / 1e6);
        return text;
    }
    void setVocabulary(const std::string&) override {}
    std::mutex mutex;
    std::vector<double> took;
};

// When the field first reached LENGTH characters; none before.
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

// Runs the event loop until CONDITION holds (false after TIMEOUT_MS), as
// the program's own loop runs: waking for each event at once. QTest's
// qWaitFor sleeps 10 ms between its looks, and every hand-off to the UI
// thread would wait out that sleep, which the program never does.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return condition();
}

// An X11 field on the private X server, focused by xdotool (no window
// manager gives it the focus there).
pid_t startX11Field(FieldKind kind, const fs::path& file) {
    auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "GDK_BACKEND", "WAYLAND_DISPLAY"});
    pid_t pid = -1;
    if (kind == FieldKind::qt) {
        env.push_back("QT_QPA_PLATFORM=xcb");
        pid = vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-wayland-field", file.string()},
                                   env, "/dev/null", file.string() + ".log");
    } else {
        env.push_back("GDK_BACKEND=x11");
        const char* version = kind == FieldKind::gtk3 ? "3.0" : "4.0";
        pid = vd::test::spawnChild(
            {"/usr/bin/python3", (fs::path(VD_WAYLAND_TEST_DIR) / "gtk_field.py").string(), version, file.string()},
            env, "/dev/null", file.string() + ".log");
    }
    waitUntil([&] { return readAll(file).rfind("ready", 0) == 0; }, 20s);
    const std::string title = kind == FieldKind::qt     ? "vd-wayland-field"
                              : kind == FieldKind::gtk3 ? "vd-field-gtk3"
                                                        : "vd-field-gtk4";
    vd::test::runCommand("xdotool search --name " + title + " windowfocus --sync >/dev/null 2>&1 || true");
    return pid;
}

// One backend's rounds on one platform, in this process: a line per field,
// "RESULT <field> <first> <median> <low> <high> <n> <recogniser>", or why
// it could not run.
int runBackend(const std::string& name, const std::string& platform, int argc, char** argv) {
    std::unique_ptr<vd::test::XvfbServer> xvfb;
    std::unique_ptr<Compositor> session;
    if (name == "x11") {
        if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xdotool").empty()) {
            std::printf("SKIP Xvfb or xdotool is not installed\n");
            return 0;
        }
        xvfb = std::make_unique<vd::test::XvfbServer>();
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_SESSION_TYPE", "x11", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        session = std::make_unique<Compositor>();
        const auto why = name == "sway"   ? startSway(*session)
                         : name == "kwin" ? startKwin(*session)
                                          : startMutter(*session);
        if (why) {
            std::printf("SKIP %s\n", why->c_str());
            return 0;
        }
        exportEnvironment(session->environment(platform == "xwayland"));
        setenv("QT_QPA_PLATFORM", platform == "xwayland" ? "xcb" : "wayland", 1);
    }
    vd::test::PulseTestServer pulse;
    const auto mic = pulse.addMicrophone();
    QApplication app(argc, argv);

    using namespace vd::app;
    const bool modifiers = vd::input::desktop().keyTraits().modifierAlone;
    const std::uint16_t code = modifiers ? 61 : 101;
    const vd::input::Key key = modifiers ? vd::input::Key::rightAlt : vd::input::Key::f9;
    Settings::update([code](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.soundCues = false;
        s.dictationKeyCode = code;
        s.actionKeyCode = code;
    });
    auto recognizer = std::make_shared<InstantRecognizer>();
    auto services = DictationControllerImpl::Services::defaults();
    services.recognizer = recognizer;
    services.isDownloaded = [](const std::string&) { return true; };
    DictationControllerImpl controller(services);
    controller.start();
    if (!QTest::qWaitFor([&] { return controller.modelState().kind == ModelPrepareState::Kind::ready; }, 10000)) {
        std::printf("SKIP the controller did not get ready\n");
        return 0;
    }
    // The binding is made off the UI thread: let it stand first.
    QTest::qWait(500);

    std::unique_ptr<vd::input::detail::GLibLoop> loop;
    std::unique_ptr<vd::input::detail::WaylandSeat> keyboard;
    std::unique_ptr<vd::input::detail::PortalKeyboard> remote;
    std::unique_ptr<SingleInstance> instance;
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
        // GNOME: a tap of its shortcut runs the toggle's small client, which
        // hands the tap to the running instance, as the program's shell
        // does; the second tap ends the dictation.
        instance = std::make_unique<SingleInstance>();
        if (instance->claim() != SingleInstance::Role::primary) {
            std::printf("SKIP no single-instance socket for the shortcut's command\n");
            return 0;
        }
        QObject::connect(instance.get(), &SingleInstance::dictationToggleRequested, [&](bool) {
            const DictationState state = controller.state();
            if (state.kind == DictationState::Kind::recording) {
                controller.finishRecording(state.mode);
            } else {
                controller.handlePress(code);
            }
        });
        const QString client =
            QString::fromStdString((fs::path(VD_PROGRAM_PATH).parent_path() / "vellumox-dadez-toggle").string());
        hold = [client](bool) { QProcess::startDetached(client, {}); };
    }

    // What the clipboard holds as the user dictates, owned by another
    // client of the session (a user's clipboard is seldom empty).
    pid_t owner = -1;
    if (name != "x11" && !std::getenv("VD_BENCH_EMPTY_CLIPBOARD")) {
        owner = vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-clipboard-owner"},
                                     vd::test::environmentWithout({}), "/dev/null", "/dev/null");
    }
    QTest::qWait(1000);

    vd::test::TempDir fieldDir;
    const int sentence = static_cast<int>(QString::fromStdString(kSentence).size());
    for (const FieldKind kind : {FieldKind::qt, FieldKind::gtk3, FieldKind::gtk4}) {
        const fs::path field = fieldDir / (std::string("field-") + std::to_string(static_cast<int>(kind)) + ".txt");
        std::string why;
        const pid_t fieldPid =
            name == "x11" ? startX11Field(kind, field)
                          : startField(*session, kind, field, fs::read_symlink("/proc/self/exe").string(), &why);
        if (fieldPid < 0 || !waitUntil([&] { return readAll(field) == "focus"; }, 20s)) {
            std::printf("FIELD %s %s\n", fieldName(kind), why.empty() ? "got no focus" : why.c_str());
            vd::test::stopChild(fieldPid);
            continue;
        }
        std::vector<double> figures;
        const std::size_t heardBefore = recognizer->took.size();
        for (int round = 0; round <= kRounds; ++round) {
            hold(true);
            if (!spinUntil([&] { return controller.state().kind == DictationState::Kind::recording; }, 10000)) {
                std::printf("FIELD %s the key's press did not arrive\n", fieldName(kind));
                break;
            }
            QTest::qWait(300);  // speaking
            const long long released = nowNs();
            hold(false);
            std::optional<long long> landed;
            if (!spinUntil([&] { return (landed = changeAt(field, sentence * (round + 1))).has_value(); }, 10000)) {
                std::printf("FIELD %s the text did not arrive\n", fieldName(kind));
                break;
            }
            figures.push_back(static_cast<double>(*landed - released) / 1e6);
            spinUntil([&] { return controller.state().kind == DictationState::Kind::idle; }, 5000);
            // The clipboard goes back before the next round.
            QTest::qWait(TextInjector::restoreDelayMs + 250);
        }
        vd::test::stopChild(fieldPid);
        if (figures.empty()) continue;
        std::vector<double> rest(figures.begin() + 1, figures.end());
        std::vector<double> took;
        {
            std::lock_guard guard(recognizer->mutex);
            took.assign(recognizer->took.begin() + static_cast<std::ptrdiff_t>(heardBefore), recognizer->took.end());
        }
        const auto [low, high] = rest.empty() ? std::pair{figures[0], figures[0]}
                                              : std::pair{*std::min_element(rest.begin(), rest.end()),
                                                          *std::max_element(rest.begin(), rest.end())};
        std::printf("RESULT %s|%.1f %.1f %.1f %.1f %zu %.3f\n", fieldName(kind), figures[0], median(rest), low, high,
                    rest.size(), median(took));
    }
    if (x) XCloseDisplay(x);
    vd::test::stopChild(owner);
    remote.reset();
    keyboard.reset();
    if (bus) g_object_unref(bus);
    loop.reset();
    pulse.unloadModule(mic);
    return 0;
}

std::string processor() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::string(argv[1]) == "--vd-wayland-field") return runTextField(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--backend") return runBackend(argv[2], argv[3], argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--vd-clipboard-owner") {
        vd::test::TempDir state;
        auto desktop = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state.path());
        const auto board = desktop->clipboard();
        if (!board || !board->write(vd::input::ClipboardContents::text("previous clip"))) return 1;
        for (;;) ::pause();
    }
    vd::test::ProcessTempRoot temporaryRoot;
    vd::test::TempHome home;
    const double load = vd::test::loadAverage();
    std::printf(
        "dictation input, key release to the last character in another app's field, the recogniser answering at "
        "once\n(%s, %d cores, load %.1f; the first dictation into a fresh field, then the median of %d more):\n",
        processor().c_str(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), load, kRounds);
    const std::vector<std::pair<std::string, std::string>> runs{
        {"x11", "x11"},      {"sway", "xwayland"},   {"sway", "wayland"},  {"kwin", "xwayland"},
        {"kwin", "wayland"}, {"mutter", "xwayland"}, {"mutter", "wayland"}};
    // "input_latency_bench mutter" runs one backend alone; "… mutter
    // empty" with nothing on the clipboard.
    const std::string only = argc >= 2 ? argv[1] : "";
    if (argc >= 3 && std::string(argv[2]) == "empty") setenv("VD_BENCH_EMPTY_CLIPBOARD", "1", 1);
    for (const auto& [name, platform] : runs) {
        if (!only.empty() && name != only) continue;
        vd::test::TempDir out;
        const pid_t child =
            vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--backend", name, platform},
                                 vd::test::environmentWithout({}), "/dev/null", (out / "out").string());
        int status = 0;
        waitpid(child, &status, 0);
        const std::string text = readAll(out / "out");
        const std::string where = name + (name == "x11" ? "" : ", the program on " + platform);
        const auto skip = text.find("SKIP ");
        if (skip != std::string::npos) {
            std::printf("  %-32s skipped: %s\n", where.c_str(),
                        text.substr(skip + 5, text.find('\n', skip) - skip - 5).c_str());
            continue;
        }
        std::istringstream lines(text);
        bool any = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("FIELD ", 0) == 0) {
                std::printf("  %-32s %s\n", where.c_str(), line.substr(6).c_str());
                continue;
            }
            if (line.rfind("RESULT ", 0) != 0) continue;
            const auto bar = line.find('|');
            const std::string field = line.substr(7, bar - 7);
            double first = 0, mid = 0, low = 0, high = 0, recogniser = 0;
            int n = 0;
            std::sscanf(line.c_str() + bar + 1, "%lf %lf %lf %lf %d %lf", &first, &mid, &low, &high, &n, &recogniser);
            std::printf("  %-32s %-6s first %7.1f ms, median %7.1f ms (%.1f to %.1f over %d); recogniser %.3f ms\n",
                        where.c_str(), field.c_str(), first, mid, low, high, n, recogniser);
            any = true;
        }
        if (!any && text.find("FIELD ") == std::string::npos) {
            std::printf("  %-32s no figures (exit %d)\n", where.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }
    std::printf("  targets beyond the recogniser: 50 ms for the median, 100 ms for the first dictation\n");
    return 0;
}
