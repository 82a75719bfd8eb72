// Dictation for real on Wayland desktops, end to end, under headless
// compositors: sway (run as an unprivileged user of the test's own, as sway
// refuses root), KWin (--virtual, with KDE's portals) and mutter
// (--headless), each with the session's accessibility bus running. The
// program runs on each twice, on Wayland itself (QT_QPA_PLATFORM=wayland)
// and on Xwayland, with a tiny speech model this test builds and a fake
// microphone; each time it dictates into a Qt, a GTK 3 and a GTK 4 field of
// the test's own, native Wayland clients, a real Chromium's page field
// (read back through the page's posts to a loopback server; on Wayland,
// and with the program on Wayland on Xwayland too), and real terminals
// (foot on Wayland, xterm on Xwayland) running a script that writes down
// what they receive, each started fresh so that it has the focus (and so
// that every dictation is the first into its app). On GNOME, which names
// no Wayland window, foot (no accessibility either) takes no paste: the
// program must say so.
// The key is held through the compositor's own means (a virtual keyboard
// on sway, RemoteDesktop portal keycodes on KWin, and on GNOME the
// commands its keyboard shortcut runs, tapped twice: the small toggle
// client to start, the program's --dictation-toggle to stop).
//
// The text must arrive whole in every field (no window of the program may
// have taken the focus it was meant for), offered on the clipboard marked
// for history tools as not to be kept, the clipboard must hold what it
// held before (also after a GTK 3 field slow to paste, beside a clipboard
// manager on sway and KWin that reads each new selection before the field
// does),
// and the log must name the backend. The time from the
// release to the text of each first dictation is printed, not judged. On
// sway, a run that is killed leaves bindings that the next run removes. A
// compositor that cannot start here is reported as skipped, in one line.
// On sway, the injector's restore over the data-control clipboard also
// leaves alone a copy another app made during the wait. On KWin, a paste
// whose target was unknown, or had gone, when the dictation was offered
// is still told from a clipboard manager's fetch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

// GLib's headers before Qt's, whose "signals" macro they would trip over.
#include <gio/gunixfdlist.h>

#include "platform/input/DataControl.hpp"
#include "platform/input/Desktop.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/PortalSupport.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "platform/input/wlr-data-control-unstable-v1-client-protocol.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <atomic>
#include <sstream>
#include <optional>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/core/Settings.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "tests/app/dictation/wayland/Sessions.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyUnifiedModels.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A floating panel that takes clicks, as the program's cards and notices
// are: FILE gets "shown" once it is ordered front, then "clicked" at each
// click of its one button.
int runFloatingPanel(int argc, char** argv) {
    const std::string file = argv[2];
    QApplication app(argc, argv);
    vd::app::FloatingPanel panel(vd::app::FloatingPanel::Input::clicks);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    auto* button = new QPushButton(QStringLiteral("Add"), content);
    button->setGeometry(0, 0, 200, 60);
    panel.setContent(content);
    QObject::connect(button, &QPushButton::clicked, [&] { std::ofstream(file, std::ios::app) << "clicked\n"; });
    panel.placeBottomCentre({200, 60});
    panel.orderFront();
    panel.fadeTo(1.0, 10);
    std::ofstream(file) << (panel.presentation() == vd::app::FloatingPanel::Presentation::desktopSurface
                                ? "shown on a desktop surface\n"
                                : "shown as a window\n");
    return QApplication::exec();
}

}  // namespace

// The test starts this program again as the native Qt text field and as a
// floating panel.
extern "C" int vd_test_helper_program(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--vd-floating-panel") return runFloatingPanel(argc, argv);
    if (argc < 3 || std::string(argv[1]) != "--vd-wayland-field") return -1;
    return vd::test::wayland::runTextField(argc, argv);
}

namespace vd::app {
namespace {

using namespace vd::test::wayland;

struct Case {
    const char* name;
    std::optional<std::string> (*start)(Compositor&);
    const char* backend;  // the log line's backend
    std::uint16_t key;    // the stored dictation key
};

constexpr const char* kSpoken = "Run kubectl now.";
// What a user's fix rule makes of "cube control" in the dictation of every
// field: text beyond ASCII (accents, typographic quotes and dash, CJK, an
// emoji outside the BMP, a decomposed accent) arrives as it was made.
constexpr const char* kFixedTo = "k\u00fcbectl \u201cok\u201d \u2014 \u6771\u4eac \U0001F600 e\u0301";
const std::string kDictated = std::string("Run ") + kFixedTo + " now.";
// A fresh field (a Python GTK app among them) takes a few hundred
// milliseconds to start and take the focus, and on a machine loaded past
// 30 over half a minute: the wait ends as soon as it has it.
constexpr auto kFieldFocusWait = 120s;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// This process joins SESSION (its display, bus and desktop) while the
// result lives.
std::vector<std::unique_ptr<vd::test::ScopedEnv>> joinSession(const Compositor& session) {
    std::vector<std::unique_ptr<vd::test::ScopedEnv>> scoped;
    for (const auto& v : session.environment(false)) {
        const auto eq = v.find('=');
        scoped.push_back(std::make_unique<vd::test::ScopedEnv>(v.substr(0, eq), v.substr(eq + 1).c_str()));
    }
    return scoped;
}

// TEXT with its control characters shown (a terminal's field gets them).
// The program's environment: the session's display, home and sound server;
// no network beyond a closed loopback port; on Wayland itself or, with
// QT_QPA_PLATFORM unset, on Xwayland as the program picks it.
std::vector<std::string> programEnvironment(const Compositor& session, bool onWayland) {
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
    if (onWayland) appEnv.push_back("QT_QPA_PLATFORM=wayland");
    return appEnv;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// GNOME: what the keyboard shortcut runs, once to start (the small client)
// and once to stop (the program's own mode); either reaches the running
// program. What the command said on failure names the cause (no answer
// within its wait, or nobody serving the socket).
void tapGnomeShortcut(bool down) {
    const std::string program = VD_PROGRAM_PATH;
    const std::string client = (fs::path(program).parent_path() / "vellumox-dadez-toggle").string();
    const std::string command = down ? client : program + " --dictation-toggle";
    const std::string said = vd::test::runCommand(command + " 2>&1 >/dev/null; echo \"exit $?\"");
    EXPECT_TRUE(said.ends_with("exit 0\n")) << command << ": " << said;
}

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

TEST_P(WaylandDictationTest, DictationLandsInToolkitBrowserAndTerminalFieldsWithTheProgramOnWaylandAndOnXwayland) {
    if (skipped_) GTEST_SKIP() << *skipped_;
    const Case& c = GetParam();
    const std::string name = c.name;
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
    DictionaryStore::save({{}, {{"1", "cube control", kFixedTo}}});
    const fs::path log = Settings::directory() / "dadez.log";

    // What the clipboard holds before, set by a client of the test's own
    // through the session's own clipboard; it keeps serving it.
    const auto scoped = joinSession(session);
    vd::test::TempDir testState;
    auto mine = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), testState.path());
    auto board = mine->clipboard();
    ASSERT_TRUE(board) << "the test reaches no clipboard on " << c.name;
    ASSERT_TRUE(board->write(vd::input::ClipboardContents::text("previous clip")));

    // The key, held through the compositor's own means.
    std::unique_ptr<vd::input::detail::GLibLoop> loop;
    std::unique_ptr<vd::input::detail::WaylandSeat> keyboard;
    std::unique_ptr<vd::input::detail::PortalKeyboard> remote;
    GDBusConnection* bus = nullptr;
    std::function<void(bool)> hold;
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
        hold = tapGnomeShortcut;
    }

    // The program, on the session's display, home and sound server; no
    // network beyond a closed loopback port.
    auto startProgram = [&](bool onWayland) {
        const auto appEnv = programEnvironment(session, onWayland);
        const std::size_t before = count(readAll(log), "model ready.");
        app_ = vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
        const bool ready = waitUntil([&] { return count(readAll(log), "model ready.") > before; }, 60s);
        EXPECT_TRUE(ready) << readAll(log) << readAll(session.dir / "app.log");
        return ready;
    };

    struct Figure {
        std::string where;
        double ms;
    };
    std::vector<Figure> figures;
    std::size_t presses = 0;
    const std::string press = "press key=" + std::to_string(c.key) + " mode=dictate";
    // One dictation into a fresh field of KIND, its text read back.
    std::size_t fields = 0;
    // ARRIVES false: no paste can reach the field, and the program must say
    // so (and keep the words in Recent) rather than call them delivered.
    auto dictateInto = [&](FieldKind kind, const std::string& where, int pasteDelayMs = 0, bool arrives = true) {
        SCOPED_TRACE(where);
        const fs::path fieldFile = session.dir / (std::string("field-") + std::to_string(fields++) + ".txt");
        std::string why;
        field_ = startField(session, kind, fieldFile, fs::read_symlink("/proc/self/exe").string(), &why, pasteDelayMs);
        if (field_ < 0) {
            ADD_FAILURE() << why;
            return;
        }
        ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, kFieldFocusWait))
            << "the field: " << readAll(fieldFile) << readAll(fs::path(fieldFile.string() + ".log"))
            << "\nthe field's program: " << childState(field_);
        // The test's own clip (a run killed earlier took what it had put
        // back with it, as a Wayland clipboard goes with its owner).
        ASSERT_TRUE(board->write(vd::input::ClipboardContents::text("previous clip")));
        // With the slow field, a clipboard manager of the test's own (a
        // second data-control client) reads each new selection 0.1 s after
        // it appears, once the paste keys have gone out and long before the
        // field fetches: its read is no paste, as the compositor names the
        // focused app's process (sway in its tree, KWin to a script of the
        // program's, whose report may come after the key: the field's is
        // taken at the release). On GNOME Mutter fetches for every reader
        // alike.
        std::atomic<bool> managerRead{false};
        std::optional<std::jthread> manager;
        if (pasteDelayMs > 0 && name != "mutter") {
            manager.emplace([&](std::stop_token stop) {
                while (!stop.stop_requested() && board->holdsLastWrite()) std::this_thread::sleep_for(2ms);
                std::this_thread::sleep_for(100ms);
                if (stop.stop_requested()) return;
                board->read();
                managerRead = true;
            });
        }
        // Where a key or its text was lost: whether the program still
        // runs (and the last it printed: a library's abort says why), on
        // sway which bindings sway ran and whom it told, and on GNOME the
        // last mutter printed (its Xwayland, which the program on Xwayland
        // and the X fields go with, has been seen to end under load).
        auto lost = [&] {
            return "\nthe program: " + childState(app_) + "; the last it printed:\n" +
                   lastLines(session.dir / "app.log", 12) +
                   (name == "sway" ? "sway's log of keys and bindings:\n" + swayBindingLog(session) : "") +
                   (name == "mutter" ? "mutter's log:\n" + lastLines(session.dir / "mutter.log", 20) : "");
        };
        const std::size_t undelivered = count(readAll(log), "text not delivered");
        hold(true);
        ++presses;
        // The program's state first: a long log is cut short in the middle.
        ASSERT_TRUE(waitUntil([&] { return count(readAll(log), press) == presses; }, 10s))
            << lost() << "\nthe log's end:\n" << lastLines(log, 40);
        vd::test::sharedPulse().play(vd::test::sineTone(330, 0.5, 0.4f));
        const long long released = nowNs();
        hold(false);
        if (!arrives) {
            ASSERT_TRUE(waitUntil([&] { return count(readAll(log), "text not delivered") > undelivered; }, 30s))
                << "never said the text was not delivered; the field: " << escaped(readAll(fieldFile))
                << "\nlog: " << readAll(log) << lost();
            EXPECT_EQ(readAll(fieldFile).find(kDictated), std::string::npos)
                << "said not delivered, yet the field holds: " << escaped(readAll(fieldFile));
            EXPECT_TRUE(waitUntil([&] { return HistoryStore::load().size() == fields; }, 5s)) << "not kept in Recent";
            vd::test::stopChild(field_);
            field_ = -1;
            // The pill tells of the words not pasted for 2.5 s, and takes no
            // press while it does: the next dictation comes after it.
            std::this_thread::sleep_for(3s);
            return;
        }
        ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == std::string("text:") + kDictated; }, 30s))
            << "field: " << escaped(readAll(fieldFile)) << "\nthe field's own log:\n"
            << lastLines(fs::path(fieldFile.string() + ".log"), 20) << "\nthe clipboard types it was offered: "
            << readAll(fs::path(fieldFile.string() + ".types"))
            << "\nwhat a browser's page saw (ns, focus and keys):\n" << readAll(fs::path(fieldFile.string() + ".seen"))
            << "\nthe dictation key was released at " << released << " ns\nlog: " << readAll(log) << lost();
        EXPECT_EQ(count(readAll(log), "text not delivered"), undelivered) << "a text that arrived was said lost";
        if (manager) {
            EXPECT_TRUE(waitUntil([&] { return managerRead.load(); }, 10s)) << "the clipboard manager never read";
            manager.reset();
        }
        if (const auto landed = lastChange(fieldFile); landed && pasteDelayMs == 0)
            figures.push_back({where, (*landed - released) / 1e6});
        // The paste read a clipboard marked for history tools. A page sees
        // only the web's own types of it, and a terminal no types at all.
        const std::string types = readAll(fs::path(fieldFile.string() + ".types"));
        if (kind == FieldKind::browser || kind == FieldKind::browserOnXwayland) {
            EXPECT_NE(types.find("text/plain"), std::string::npos) << "offered: " << types;
        } else if (kind != FieldKind::terminal && kind != FieldKind::xterm) {
            EXPECT_NE(types.find(vd::input::kSecretHintType), std::string::npos) << "offered: " << types;
        }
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
        vd::test::stopChild(field_);
        field_ = -1;
    };

    const std::string backendLine = std::string("input backend: ") + c.backend + " \u2014 Wayland";
    for (const bool onWayland : {false, true}) {
        const std::string platform = onWayland ? "on Wayland" : "on Xwayland";
        if (onWayland && name == "sway") {
            // The run on Xwayland was killed: its action key's bindings
            // stay in sway. This run binds only the dictation key.
            Settings::update([&](Settings& s) { s.actionKeyCode = c.key; });
        }
        if (!startProgram(onWayland)) return;
        ASSERT_TRUE(waitUntil([&] { return readAll(log).find(backendLine) != std::string::npos; }, 10s))
            << "the log did not name the backend:\n"
            << readAll(log);
        std::vector<FieldKind> kinds{FieldKind::qt, FieldKind::gtk3, FieldKind::gtk4, FieldKind::browser,
                                     FieldKind::terminal};
        // The program on Wayland into Chromium on Xwayland too, as a user
        // whose browser runs there has it.
        if (onWayland) kinds.push_back(FieldKind::browserOnXwayland);
        kinds.push_back(FieldKind::xterm);
        for (const FieldKind kind : kinds) {
            if (kind == FieldKind::terminal && name == "kwin") {
                // foot 1.13 works out each output's pixels per inch in whole
                // inches and divides by them: KWin's virtual output, under
                // an inch across, kills it with SIGFPE as it starts.
                if (!onWayland) std::cerr << "wayland dictation: foot on kwin skipped: foot dies on KWin's virtual output\n";
                continue;
            }
            // GNOME names no window to the program, and foot offers no
            // accessibility: nothing tells the program the focused app is a
            // terminal, and the Ctrl+V it sends reaches foot's program as a
            // control character.
            // xterm pastes no clipboard from its keys, so the text is typed;
            // KWin's portal and Mutter type only what the user's layout has
            // keys for, and drop the rest: a text beyond it is not typed at
            // all, and said so, rather than arriving with holes.
            const bool arrives = !(kind == FieldKind::terminal && name == "mutter") &&
                                 !(kind == FieldKind::xterm && name != "sway");
            dictateInto(kind, std::string(fieldName(kind)) + " field, the program " + platform, 0, arrives);
            if (HasFatalFailure()) return;
        }
        if (onWayland) {
            // The clipboard goes back only once the paste has fetched the
            // text, however long the app takes past the 0.2 s: a fetch of
            // the compositor's own (Mutter copies every text selection) or
            // of a clipboard manager is no paste.
            dictateInto(FieldKind::gtk3, "a GTK 3 field slow to paste, the program " + platform, 600);
            if (HasFatalFailure()) return;
            // An app busy for longer than the wait for a paste to fetch
            // used to take (2 s), on each desktop: only once its fetch has
            // come does the old clip go back.
            dictateInto(FieldKind::gtk3, "a GTK 3 field busy for 2.5 s, the program " + platform, 2500);
            if (HasFatalFailure()) return;
            if (name != "mutter") {
                // The accessibility bus names no process for the Qt field:
                // only the compositor does.
                dictateInto(FieldKind::qt, "a Qt field slow to paste, the program " + platform, 600);
                if (HasFatalFailure()) return;
            }
        }
        if (name == "sway") {
            vd::input::detail::SwayIpc ipc(session.swaySocket);
            std::string error;
            if (!onWayland) {
                // Its history written first: a run killed with a save on
                // its way loses that dictation's entry.
                ASSERT_TRUE(waitUntil([&] { return HistoryStore::load().size() == fields; }, 10s));
                // Killed: nothing takes its bindings away.
                ::kill(app_, SIGKILL);
                vd::test::stopChild(app_);
            } else {
                // The left-Alt binding of the killed run went at this run's
                // start, though this run never bound the key.
                EXPECT_FALSE(ipc.run("unbindsym Alt_L", &error)) << "a dead run's binding outlived the next start";
                // Quitting (the session's SIGTERM) takes the key's bindings
                // away: sway has none left to remove.
                vd::test::stopChild(app_);
                EXPECT_FALSE(ipc.run("unbindsym Alt_R", &error)) << "the press binding outlived the program";
                EXPECT_FALSE(ipc.run("unbindsym --release Alt_R", &error))
                    << "the release binding outlived the program";
            }
        } else {
            vd::test::stopChild(app_);
        }
        app_ = -1;
        // Quiet: the pill's fades and the rest of the run left no warning
        // of the toolkit's (natively on Wayland each try at a window's
        // opacity was one).
        const std::string stderrText = readAll(session.dir / "app.log");
        EXPECT_EQ(stderrText.find("opacity"), std::string::npos) << stderrText.substr(0, 3000);
        // Where the compositor offers no surface that leaves the focus alone,
        // the program on Wayland shows no pill; elsewhere the pill is a
        // surface of the layer shell.
        if (onWayland) {
            const bool layerShell = name != "mutter";
            EXPECT_EQ(readAll(log).find("floating panels: on the compositor's layer shell") != std::string::npos,
                      layerShell)
                << readAll(log);
            EXPECT_EQ(readAll(log).find("the dictation pill is not shown") != std::string::npos, !layerShell)
                << readAll(log);
        }
    }
    if (name == "sway") {
        // A card or notice of the program's floats over the focused field
        // without taking the focus, and its button takes a click, whether
        // the program runs on Wayland or on Xwayland.
        const fs::path fieldFile = session.dir / "field-panel.txt";
        std::string why;
        field_ = startField(session, FieldKind::qt, fieldFile, fs::read_symlink("/proc/self/exe").string(), &why);
        ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, kFieldFocusWait)) << readAll(fieldFile);
        vd::input::detail::SwayIpc ipc(session.swaySocket);
        auto focusedApp = [&] {
            const auto window = vd::input::detail::focusedWindowIn(ipc.query(4).value_or("{}"));
            return window ? window->applicationName.value_or("") : std::string();
        };
        const std::string fieldApp = focusedApp();
        ASSERT_FALSE(fieldApp.empty());
        // The seat has no pointer of its own here.
        VirtualPointer pointer(session.socket);
        for (const bool onWayland : {false, true}) {
            SCOPED_TRACE(onWayland ? "the panel on Wayland" : "the panel on Xwayland");
            const fs::path panelFile = session.dir / (onWayland ? "panel-wayland.txt" : "panel-xwayland.txt");
            auto env = session.environment(!onWayland);
            env.push_back(std::string("QT_QPA_PLATFORM=") + (onWayland ? "wayland" : "xcb"));
            const pid_t panel = vd::test::spawnChild(
                {fs::read_symlink("/proc/self/exe").string(), "--vd-floating-panel", panelFile.string()}, env,
                "/dev/null", panelFile.string() + ".log");
            ASSERT_TRUE(waitUntil([&] { return readAll(panelFile).rfind("shown", 0) == 0; }, 20s))
                << readAll(fs::path(panelFile.string() + ".log"));
            EXPECT_EQ(readAll(panelFile), "shown on a desktop surface\n");
            // Inside it: the output is 1280 by 800, the panel 200 by 60, its
            // bottom 80 above the output's.
            ASSERT_TRUE(waitUntil(
                [&] {
                    pointer.click(640, 690, 1280, 800);
                    return readAll(panelFile).find("clicked") != std::string::npos;
                },
                10s))
                << "the panel's button took no click: " << readAll(panelFile);
            EXPECT_EQ(focusedApp(), fieldApp) << "the panel took the keyboard focus";
            vd::test::stopChild(panel);
        }
        vd::test::stopChild(field_);
        field_ = -1;
    }
    ASSERT_TRUE(waitUntil([&] { return HistoryStore::load().size() == fields; }, 5s));
    for (const auto& entry : HistoryStore::load()) EXPECT_EQ(entry.text, kDictated);

    const double load = vd::test::loadAverage();
    std::cout << "wayland dictation on " << c.name << ", release to the text of the first dictation into each field "
              << "(the tiny recogniser's time included; load " << load << "):\n";
    for (const auto& f : figures) std::cout << "  " << f.where << ": " << f.ms << " ms\n";

    remote.reset();
    keyboard.reset();
    if (bus) g_object_unref(bus);
    loop.reset();
    board.reset();
    mine.reset();
    vd::test::sharedPulse().unloadModule(mic);
}

// Waits until CONDITION holds, running this thread's Qt events meanwhile
// (the injector's restore runs on them); false after TIMEOUT.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count()) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Another app's data-control clipboard: a client apart from the
// program's, which all of the program's desktops share.
std::shared_ptr<vd::input::Clipboard> anotherApp(const Compositor& session) {
    return vd::input::detail::clipboardOf(vd::input::detail::DataControlClient::open(session.socket));
}

class WaylandClipboardRestore : public ::testing::TestWithParam<Case> {};

TEST_P(WaylandClipboardRestore, TheOldClipGoesBackUnlessAnotherAppCopiedDuringTheWait) {
    const Case& c = GetParam();
    Compositor session;
    if (auto why = c.start(session)) {
        std::cerr << "wayland clipboard restore: " << c.name << " skipped: " << *why << std::endl;
        GTEST_SKIP() << *why;
    }
    const auto scoped = joinSession(session);
    // Three clients of the desktop's clipboard: the program's, the app
    // pasted into (it only reads), and another app that copies. Through
    // data-control the program has one client for all its desktops, so the
    // apps' are clients apart; on GNOME each is a remote desktop session of
    // Mutter's.
    vd::test::TempDir state;
    std::vector<std::unique_ptr<vd::input::DesktopInput>> desktops;
    desktops.push_back(vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state / "program"));
    std::shared_ptr<vd::input::Clipboard> reader, theirs;
    if (desktops[0]->kind() == vd::input::BackendKind::gnome) {
        for (const char* who : {"app", "other"})
            desktops.push_back(vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state / who));
        reader = desktops[1]->clipboard();
        theirs = desktops[2]->clipboard();
    } else {
        reader = anotherApp(session);
        theirs = anotherApp(session);
    }
    const auto ours = desktops[0]->clipboard();
    ASSERT_TRUE(ours && reader && theirs) << c.name << " offers the test no clipboard";
    auto text = [&] {
        const auto now = reader->read();
        return now && !now->empty() ? now->formats.front().second : std::string("(empty)");
    };
    // The program reads the clipboard ahead at the key press; a copy made
    // after that and before the paste is what goes back.
    enum class Copy { none, duringWait, whileSpeaking };
    for (const Copy when : {Copy::none, Copy::duringWait, Copy::whileSpeaking}) {
        const bool copy = when == Copy::duringWait;
        SCOPED_TRACE(copy                          ? "another app copies during the wait"
                     : when == Copy::whileSpeaking ? "another app copies while the user speaks"
                                                   : "nobody copies");
        ASSERT_TRUE(theirs->write(vd::input::ClipboardContents::text("previous clip")));
        ASSERT_TRUE(pumpUntil([&] { return text() == "previous clip"; }, 5s));
        ours->readAhead();
        if (when == Copy::whileSpeaking) {
            ASSERT_TRUE(theirs->write(vd::input::ClipboardContents::text("newer copy")));
            ASSERT_TRUE(pumpUntil([&] { return text() == "newer copy"; }, 5s));
        }
        vd::test::LogCapture log;
        TextInjector::Keystrokes keys;
        keys.trusted = [] { return true; };
        keys.type = [](const std::string&) { return true; };
        keys.frontmostApplication = [] { return std::optional<std::string>(); };
        keys.toolkitClipboard = [] { return false; };
        keys.clipboard = [&] { return ours; };
        std::string pasted;
        keys.paste = [&](bool) {
            // The app's paste fetches the dictation, once the compositor has
            // told it of the new selection.
            pumpUntil([&] { return (pasted = text()) == "dictated"; }, 5s);
            if (copy) theirs->write(vd::input::ClipboardContents::text("newer copy"));
            return true;
        };
        TextInjector::insert("dictated", false, keys);
        EXPECT_EQ(pasted, "dictated");
        // The restore has happened, or has been given up.
        const std::string restored = when == Copy::whileSpeaking ? "newer copy" : "previous clip";
        ASSERT_TRUE(pumpUntil([&] { return log.contains("not restoring it") || text() == restored; }, 5s))
            << "clipboard: " << text();
        const std::string expected = when == Copy::none ? "previous clip" : "newer copy";
        EXPECT_TRUE(pumpUntil([&] { return text() == expected; }, 2s)) << "clipboard: " << text();
    }
}

// A reader of GNOME's clipboard of its own, through a remote desktop session
// of Mutter's on a connection apart from the program's: it asks for a type
// and is handed the pipe, which it then reads as it likes (or not at all).
class MutterReader {
public:
    explicit MutterReader(const std::string& address) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_error_free(error);
        if (!bus_) return;
        GVariant* reply = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                               nullptr, G_VARIANT_TYPE("(o)"));
        if (!reply) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        path_ = path;
        g_variant_unref(reply);
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
        for (GVariant* r : {call(path_.c_str(), kSession, "Start", nullptr, nullptr),
                            call(path_.c_str(), kSession, "EnableClipboard", g_variant_new("(a{sv})", &none), nullptr)}) {
            if (!r) path_.clear();
            if (r) g_variant_unref(r);
        }
    }
    ~MutterReader() {
        if (!path_.empty()) {
            if (GVariant* r = call(path_.c_str(), kSession, "Stop", nullptr, nullptr)) g_variant_unref(r);
        }
        if (bus_) g_object_unref(bus_);
    }
    bool ready() const { return !path_.empty(); }
    // The pipe the clipboard's TYPE comes through; -1 (ERROR said) when
    // Mutter hands none.
    int ask(const std::string& type, std::string* error) {
        GUnixFDList* fds = nullptr;
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus_, "org.gnome.Mutter.RemoteDesktop", path_.c_str(), kSession, "SelectionRead",
            g_variant_new("(s)", type.c_str()), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds,
            nullptr, &e);
        if (e) {
            if (error) *error = e->message;
            g_error_free(e);
        }
        int fd = -1;
        if (reply && fds) {
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            fd = g_unix_fd_list_get(fds, index, nullptr);
        }
        if (reply) g_variant_unref(reply);
        if (fds) g_object_unref(fds);
        return fd;
    }

private:
    static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   const GVariantType* type) {
        return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                                           type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    GDBusConnection* bus_ = nullptr;
    std::string path_;
};

// On GNOME the program serves its copy to Mutter from the loop its
// remote-desktop session runs on, which the dictation's paste and restore
// run on too. A reader that stops reading a large image must hold up
// neither that loop nor the readers after it, and its pipe ends short once
// it has taken nothing for a while.
// A headless mutter this test's process has joined, and a desktop of its
// own for each side, as two programs would have.
class WaylandMutterClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = startMutter(session)) {
            std::cerr << "wayland mutter clipboard: mutter skipped: " << *why << std::endl;
            GTEST_SKIP() << *why;
        }
        joined = joinSession(session);
    }
    std::unique_ptr<vd::input::DesktopInput> desktop(const char* name) {
        return vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state / name);
    }
    // What BOARD holds first, or "(empty)".
    static std::string text(const std::shared_ptr<vd::input::Clipboard>& board) {
        const auto now = board->read();
        return now && !now->empty() ? now->formats.front().second : std::string("(empty)");
    }
    // The program's clipboard and another app's, the program's dictated
    // text on it as the other app reads it.
    void dictate() {
        vd::test::LogCapture log;
        programDesktop = desktop("program");
        otherDesktop = desktop("other");
        ours = programDesktop->clipboard();
        theirs = otherDesktop->clipboard();
        ASSERT_TRUE(ours && theirs) << "mutter offers the test no clipboard: " << programDesktop->text().problem
                                    << (log.lines().empty() ? std::string() : " " + log.lines().back());
        ASSERT_TRUE(ours->write(vd::input::ClipboardContents::text("dictated")));
        ASSERT_TRUE(waitUntil([&] { return text(theirs) == "dictated"; }, 5s)) << text(theirs);
    }

    Compositor session;
    std::vector<std::unique_ptr<vd::test::ScopedEnv>> joined;
    vd::test::TempDir state;
    // Gone before the compositor.
    std::unique_ptr<vd::input::DesktopInput> programDesktop, otherDesktop;
    std::shared_ptr<vd::input::Clipboard> ours, theirs;
};

TEST_F(WaylandMutterClipboard, AReaderThatStopsReadingHoldsUpNeitherTheLoopNorTheNextReader) {
    auto program = desktop("program");
    auto app = desktop("app");
    ASSERT_EQ(program->kind(), vd::input::BackendKind::gnome);
    const auto ours = program->clipboard();
    const auto next = app->clipboard();
    ASSERT_TRUE(ours && next) << "mutter offers the test no clipboard: " << program->text().problem;
    MutterReader stopped(session.bus);
    ASSERT_TRUE(stopped.ready()) << "mutter gave the test no remote desktop session";

    std::string png(8 << 20, '\0');
    for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>((i * 131 + i / 4099) % 251);
    vd::input::ClipboardContents image;
    image.formats.emplace_back("image/png", png);
    ASSERT_TRUE(ours->write(image));
    // The other sessions have heard of the new selection.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto now = next->read();
            return now && !now->empty() && now->formats.front().first == "image/png";
        },
        5s));

    vd::test::LogCapture log;
    std::string why;
    const int unread = stopped.ask("image/png", &why);
    ASSERT_GE(unread, 0) << "mutter handed no pipe: " << why;
    const auto asked = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);  // its fetch has reached the program

    // The next reader and another call on the loop, both while it stalls.
    const auto started = std::chrono::steady_clock::now();
    auto nextRead = std::async(std::launch::async, [&] {
        auto got = next->read();
        return std::make_pair(std::move(got), std::chrono::steady_clock::now() - started);
    });
    const auto mine = ours->read();  // a call on the session's loop
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "the loop waited for the reader that stopped";
    ASSERT_TRUE(mine && !mine->empty());
    EXPECT_TRUE(mine->formats.front().second == png);
    const auto [back, took] = nextRead.get();
    EXPECT_LT(took, 1000ms) << "the next reader waited for the one that stopped";
    ASSERT_TRUE(back);
    ASSERT_EQ(back->formats.size(), 1u) << "the next reader got no image";
    EXPECT_TRUE(back->formats.front().second == png) << back->formats.front().second.size() << " bytes read";

    // What it had not taken after 2 s is not sent: its pipe ends short.
    std::this_thread::sleep_until(asked + 2600ms);
    const auto rest = vd::input::detail::readPipe(unread, 64 << 20, std::chrono::steady_clock::now() + 3s);
    ::close(unread);
    ASSERT_TRUE(rest) << "the pipe of the reader that stopped was left open";
    EXPECT_LT(rest->size(), png.size());
    EXPECT_TRUE(log.contains("stopped reading")) << "the program did not say it cut the reader off";
}

// A dictation over a clip that could not be read gives up the clipboard
// (Mutter takes no selection without a type; its own clipboard manager may
// keep the text). The program must go on hearing of other apps' copies
// after that: the next dictation reads the clip to put back, and one it
// does not see is lost.
TEST_F(WaylandMutterClipboard, AfterTheProgramEmptiesTheClipboardItStillSeesAnotherAppsCopy) {
    ASSERT_NO_FATAL_FAILURE(dictate());
    vd::test::LogCapture log;
    ASSERT_TRUE(ours->write({})) << (log.lines().empty() ? std::string() : log.lines().back());
    // Their copies of other types than ours: a read of the types the
    // program last heard of would not find them.
    vd::input::ClipboardContents image;
    image.formats.emplace_back("image/png", std::string(300000, '\x5a'));
    vd::input::ClipboardContents html;
    html.formats.emplace_back("text/html", "<b>their copy</b>");
    for (const auto* copy : {&image, &html}) {
        const auto& [type, bytes] = copy->formats.front();
        SCOPED_TRACE(type);
        ASSERT_TRUE(theirs->write(*copy));
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto now = ours->read();
                return now && now->formats.size() == 1 && now->formats.front().first == type &&
                       now->formats.front().second == bytes;
            },
            5s))
            << "the program did not see their copy";
        EXPECT_FALSE(ours->holdsLastWrite());
    }
}

// A dictation over an empty clipboard leaves it empty: the dictated text
// must not stay behind in Mutter's own clipboard manager, which keeps a
// text selection once its owner gives it up.
TEST_F(WaylandMutterClipboard, ADictationOverAnEmptyClipboardLeavesNoTextBehind) {
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(ours->write({}));
    // Read by an app that was there and by one that comes later, for a
    // while: the manager puts its copy back as the owner goes.
    auto later = desktop("later");
    const auto fresh = later->clipboard();
    ASSERT_TRUE(fresh);
    const auto until = std::chrono::steady_clock::now() + 1s;
    do {
        ASSERT_EQ(text(theirs), "(empty)");
        ASSERT_EQ(text(fresh), "(empty)");
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < until);
}

// On KWin the program hears which window is active from KWin's own report,
// which can come after the key's release: the paste's target is then a
// field that has gone since, or none. A clipboard manager that fetches the
// dictation after the paste keys must still not count as the paste: the
// old clip goes back only once the field KWin names has fetched it.
TEST(WaylandPasteTarget, OnKwinATargetUnknownOrGoneAtTheWriteIsTheFieldKwinNamesNotAClipboardManager) {
    Compositor session;
    if (auto why = startKwin(session)) {
        std::cerr << "wayland paste target: kwin skipped: " << *why << std::endl;
        GTEST_SKIP() << *why;
    }
    const auto scoped = joinSession(session);
    vd::test::TempDir state;
    auto ours = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state.path());
    const auto board = ours->clipboard();
    ASSERT_TRUE(board) << "KWin offers the test no clipboard";
    ASSERT_TRUE(pumpUntil([&] { return ours->text().ready; }, 20s)) << ours->text().problem;
    // The manager: a second data-control client, of the test's own.
    const auto manager = anotherApp(session);
    ASSERT_TRUE(manager);
    auto clip = [&] {
        const auto now = manager->read();
        return now && !now->empty() ? now->formats.front().second : std::string("(empty)");
    };
    // A process that has ended: the field of a report that came late.
    const pid_t gone = vd::test::spawnChild({"/bin/true"}, {}, "/dev/null", "/dev/null");
    vd::test::stopChild(gone);

    int round = 0;
    for (const int target : {0, static_cast<int>(gone)}) {
        SCOPED_TRACE(target == 0 ? "no target named" : "a target that has gone");
        ASSERT_TRUE(board->write(vd::input::ClipboardContents::text("previous clip")));
        const fs::path fieldFile = session.dir / ("field-late-" + std::to_string(round++) + ".txt");
        std::string why;
        const pid_t field =
            startField(session, FieldKind::gtk3, fieldFile, fs::read_symlink("/proc/self/exe").string(), &why, 600);
        ASSERT_GT(field, 0) << why;
        ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, kFieldFocusWait)) << readAll(fieldFile);
        ASSERT_TRUE(pumpUntil(
            [&] {
                const auto window = ours->activeWindow();
                return window && window->processId == field;
            },
            20s))
            << "KWin never named the field";
        std::atomic<bool> managerRead{false};
        std::optional<std::jthread> fetch;
        vd::test::LogCapture log;
        TextInjector::Keystrokes keys;
        keys.trusted = [] { return true; };
        keys.type = [](const std::string&) { return false; };
        keys.toolkitClipboard = [] { return false; };
        keys.clipboard = [&] { return board; };
        keys.paste = [&](bool) {
            const bool sent = ours->paste(vd::input::PasteChord::control);
            // Well after the keys and well before the field's own fetch.
            fetch.emplace([&] {
                std::this_thread::sleep_for(100ms);
                managerRead = clip() == "dictated";
            });
            return sent;
        };
        TextInjector::insert("dictated", false, keys, {}, {target, true, std::nullopt, false});
        EXPECT_TRUE(pumpUntil([&] { return readAll(fieldFile) == "text:dictated"; }, 20s))
            << "field: " << readAll(fieldFile) << "\nlog:\n" << [&] {
                   std::string all;
                   for (const auto& line : log.lines()) all += line + "\n";
                   return all;
               }();
        fetch.reset();
        EXPECT_TRUE(managerRead) << "the manager did not fetch the dictation";
        EXPECT_TRUE(pumpUntil([&] { return clip() == "previous clip"; }, 10s)) << "clipboard: " << clip();
        vd::test::stopChild(field);
    }
}

// A data-control client of the test's own that asks for the selection and
// then holds its end of the pipe for as long as the test says, as an app
// whose main loop is busy does.
class SlowReader {
public:
    explicit SlowReader(const std::string& socket) {
        display_ = wl_display_connect(socket.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &registryListener, this);
        wl_display_roundtrip(display_);
        if (!seat_ || !manager_) return;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
        zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
        wl_display_roundtrip(display_);
    }
    ~SlowReader() {
        if (display_) wl_display_disconnect(display_);
    }
    bool ready() const { return device_ != nullptr; }
    // Asks for the selection in TYPE and returns the pipe's reading end,
    // unread; -1 when there is no selection.
    int receive(const char* type) {
        wl_display_roundtrip(display_);
        if (!selection_) return -1;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(selection_, type, ends[1]);
        wl_display_flush(display_);
        ::close(ends[1]);
        return ends[0];
    }

private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<SlowReader*>(data);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat_) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (which == zwlr_data_control_manager_v1_interface.name) {
            self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};
    static void offered(void*, zwlr_data_control_offer_v1*, const char*) {}
    static constexpr zwlr_data_control_offer_v1_listener offerListener{offered};
    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, data);
    }
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<SlowReader*>(data);
        if (self->selection_ && self->selection_ != offer) zwlr_data_control_offer_v1_destroy(self->selection_);
        self->selection_ = offer;
    }
    static void finished(void*, zwlr_data_control_device_v1*) {}
    static constexpr zwlr_data_control_device_v1_listener deviceListener{dataOffer, selection, finished, nullptr};

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_offer_v1* selection_ = nullptr;
};

std::string readToEnd(int fd) {
    std::string all;
    char chunk[256];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
    return all;
}

// The app pasted into has its text only once it has read the pipe: GTK
// drops a read still under way when the selection changes, and pastes
// whatever came back instead. So the paste counts as fetched once the app
// has let go of the pipe, not as soon as its bytes are written; an app
// that holds the pipe on and on counts in the end all the same.
TEST(WaylandPasteTarget, APasteCountsAsFetchedOnceTheAppHasReadItNotAsItsFetchBegins) {
    Compositor session;
    if (auto why = startSway(session)) {
        std::cerr << "wayland paste fetch: sway skipped: " << *why << std::endl;
        GTEST_SKIP() << *why;
    }
    const auto scoped = joinSession(session);
    vd::input::detail::GLibLoop loop;
    vd::input::detail::WaylandSeat seat(loop, session.socket);
    const auto board = seat.clipboard();
    ASSERT_TRUE(board) << "sway offers the test no clipboard";
    SlowReader app(session.socket);
    ASSERT_TRUE(app.ready());
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "the app reads the text and lets go" : "the app holds the pipe on");
        board->expectPasteFrom(static_cast<int>(::getpid()));
        ASSERT_TRUE(board->write(vd::input::ClipboardContents::text("dictated")));
        const int pipe = app.receive("text/plain;charset=utf-8");
        ASSERT_GE(pipe, 0);
        // The program has written the whole text once the pipe's end comes.
        pollfd ready{pipe, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the program never wrote the text";
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(board->readsOfLastWrite(), 0u) << "counted while the app has not read it";
        if (letsGo) {
            EXPECT_EQ(readToEnd(pipe), "dictated");
            ::close(pipe);
            EXPECT_TRUE(waitUntil([&] { return board->readsOfLastWrite() == 1; }, 2s));
        } else {
            EXPECT_TRUE(waitUntil([&] { return board->readsOfLastWrite() == 1; }, 5s));
            ::close(pipe);
        }
    }
}

// KWin with no desktop portal running: nothing lets the program send keys
// into another app there. A dictation (started and stopped as GNOME's
// shortcut does, by the commands the key runs) then never reaches the
// field, and the program says so: it never logs a text that did not
// arrive as delivered, and the words are kept in Recent.
TEST(WaylandNoPortal, OnKwinWithoutPortalsATextThatCannotArriveIsSaidNotDelivered) {
    try {
        vd::test::sharedPulse();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    fs::remove_all(Settings::directory());
    Compositor session;
    if (auto why = startKwinWithoutPortals(session)) {
        std::cerr << "wayland no portal: kwin skipped: " << *why << std::endl;
        GTEST_SKIP() << *why;
    }
    // The toggle commands reach the program through the session's runtime
    // folder.
    const auto scoped = joinSession(session);
    const auto mic = vd::test::sharedPulse().addMicrophone("fakemic", "FakeMic");
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                      vd::ml::test::TinyForm::torchScript, {"run", "cube", "control", "now"});
    Settings::update([&](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = 101;
        s.soundCues = false;
    });
    DictionaryStore::save({{}, {{"1", "cube control", "kubectl"}}});
    const fs::path log = Settings::directory() / "dadez.log";
    const auto appEnv = programEnvironment(session, true);
    pid_t app = vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
    const bool ready = waitUntil([&] { return readAll(log).find("model ready.") != std::string::npos; }, 60s);
    pid_t field = -1;
    auto stop = [&] {
        vd::test::stopChild(field);
        vd::test::stopChild(app);
        fs::remove_all(Settings::directory());
        fs::remove_all(ModelCatalog::corvelAudioRoot());
        vd::test::sharedPulse().unloadModule(mic);
    };
    if (!ready) {
        ADD_FAILURE() << readAll(log) << readAll(session.dir / "app.log");
        stop();
        return;
    }
    const fs::path fieldFile = session.dir / "field.txt";
    std::string why;
    field = startField(session, FieldKind::qt, fieldFile, fs::read_symlink("/proc/self/exe").string(), &why);
    EXPECT_GT(field, 0) << why;
    EXPECT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, kFieldFocusWait)) << readAll(fieldFile);
    const std::string program = VD_PROGRAM_PATH;
    const std::string client = (fs::path(program).parent_path() / "vellumox-dadez-toggle").string();
    EXPECT_EQ(vd::test::runCommand(client + " >/dev/null 2>&1; echo $?"), "0\n");
    EXPECT_TRUE(waitUntil([&] { return readAll(log).find("press key=101 mode=dictate") != std::string::npos; }, 10s))
        << readAll(log);
    vd::test::sharedPulse().play(vd::test::sineTone(330, 0.5, 0.4f));
    EXPECT_EQ(vd::test::runCommand(program + " --dictation-toggle >/dev/null 2>&1; echo $?"), "0\n");
    // The program has done with the dictation: it says what became of it.
    EXPECT_TRUE(waitUntil([&] { return readAll(log).find("text not delivered") != std::string::npos; }, 30s))
        << "never said: " << readAll(log);
    EXPECT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    if (!HistoryStore::load().empty()) {
        EXPECT_EQ(HistoryStore::load()[0].text, kSpoken) << "kept in Recent";
    }
    // What the field shows: nothing arrived, as the program said.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(readAll(fieldFile), "focus");
    EXPECT_EQ(readAll(log).find("paste did not fetch the clipboard"), std::string::npos)
        << "waited on a paste that was never sent";
    stop();
}

// On KDE the portal tells the user of each remote control session it
// starts: one start of the program and its first dictation bring one such
// notification at most, whether it runs on Wayland or on Xwayland.
TEST(WaylandQuiet, OnKdeAStartOfTheProgramSendsOneNotificationAtMost) {
    try {
        vd::test::sharedPulse();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    if (vd::test::findProgram("dbus-monitor").empty()) GTEST_SKIP() << "dbus-monitor is not installed";
    fs::remove_all(Settings::directory());
    Compositor session;
    if (auto why = startKwin(session)) {
        std::cerr << "wayland quiet: kwin skipped: " << *why << std::endl;
        GTEST_SKIP() << *why;
    }
    const auto scoped = joinSession(session);
    const auto mic = vd::test::sharedPulse().addMicrophone("fakemic", "FakeMic");
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                      vd::ml::test::TinyForm::torchScript, {"run", "cube", "control", "now"});
    Settings::update([&](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = 101;
        s.soundCues = false;
    });
    DictionaryStore::save({{}, {{"1", "cube control", "kubectl"}}});
    const fs::path log = Settings::directory() / "dadez.log";
    for (const bool onWayland : {true, false}) {
        SCOPED_TRACE(onWayland ? "on Wayland" : "on Xwayland");
        const fs::path watched = session.dir / (onWayland ? "notify-wayland.txt" : "notify-xwayland.txt");
        const pid_t monitor = vd::test::spawnChild(
            {vd::test::findProgram("dbus-monitor"), "--address", session.bus,
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
            {}, "/dev/null", watched.string());
        std::this_thread::sleep_for(500ms);
        const auto appEnv = programEnvironment(session, onWayland);
        const std::size_t before = count(readAll(log), "model ready.");
        const pid_t app =
            vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
        EXPECT_TRUE(waitUntil([&] { return count(readAll(log), "model ready.") > before; }, 60s)) << readAll(log);
        // The keyboard session has started (or failed) by now.
        EXPECT_TRUE(waitUntil([&] { return readAll(watched).find("Remote") != std::string::npos; }, 10s));
        // A dictation into a field, started and stopped by the commands a
        // shortcut runs: the paste goes through the keyboard session.
        const fs::path fieldFile = session.dir / (onWayland ? "quiet-field-wayland.txt" : "quiet-field-xwayland.txt");
        std::string why;
        const pid_t field =
            startField(session, FieldKind::qt, fieldFile, fs::read_symlink("/proc/self/exe").string(), &why);
        EXPECT_GT(field, 0) << why;
        EXPECT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, kFieldFocusWait)) << readAll(fieldFile);
        const std::string program = VD_PROGRAM_PATH;
        const std::string client = (fs::path(program).parent_path() / "vellumox-dadez-toggle").string();
        const std::size_t injected = count(readAll(log), "inject ");
        const std::size_t presses = count(readAll(log), "press key=101 mode=dictate");
        EXPECT_EQ(vd::test::runCommand(client + " >/dev/null 2>&1; echo $?"), "0\n");
        EXPECT_TRUE(waitUntil([&] { return count(readAll(log), "press key=101 mode=dictate") > presses; }, 10s));
        vd::test::sharedPulse().play(vd::test::sineTone(330, 0.5, 0.4f));
        EXPECT_EQ(vd::test::runCommand(program + " --dictation-toggle >/dev/null 2>&1; echo $?"), "0\n");
        EXPECT_TRUE(waitUntil([&] { return count(readAll(log), "inject ") > injected; }, 20s)) << readAll(log);
        EXPECT_TRUE(waitUntil([&] { return readAll(fieldFile) == std::string("text:") + kSpoken; }, 20s))
            << "field: " << readAll(fieldFile);
        std::this_thread::sleep_for(2s);
        vd::test::stopChild(field);
        vd::test::stopChild(app);
        std::this_thread::sleep_for(300ms);
        vd::test::stopChild(monitor);
        const std::string told = readAll(watched);
        EXPECT_LE(count(told, "Remote control session started"), 1u) << told;
    }
    fs::remove_all(Settings::directory());
    fs::remove_all(ModelCatalog::corvelAudioRoot());
    vd::test::sharedPulse().unloadModule(mic);
}

// sway: a key the user's own config binds is not taken. The program says
// so and offers a free key; a free key it binds goes when it ends; and the
// user's binding still runs its command after the program has quit.
TEST(WaylandSwayKeys, AKeyTheUsersSwayConfigBindsIsNotTakenAndTheirBindingStays) {
    Compositor session;
    // The user's binding leaves a mark in sway's runtime folder (its user's).
    const std::string markName = "users-f9-ran";
    if (auto why = startSwayWithConfig(session, "bindsym F9 exec sh -c 'echo ran >> \"$XDG_RUNTIME_DIR/" + markName +
                                                    "\"'\n")) {
        std::cerr << "wayland sway keys: sway skipped: " << *why << std::endl;
        GTEST_SKIP() << *why;
    }
    const auto scoped = joinSession(session);
    const fs::path mark = session.runtime / markName;
    vd::input::detail::GLibLoop loop;
    vd::input::detail::WaylandSeat keyboard(loop, session.socket);
    auto tap = [&](vd::input::Key key) {
        ASSERT_TRUE(keyboard.sendKey(key, true));
        ASSERT_TRUE(keyboard.sendKey(key, false));
    };
    auto marks = [&] { return count(readAll(mark), "ran"); };
    tap(vd::input::Key::f9);
    ASSERT_TRUE(waitUntil([&] { return marks() == 1; }, 10s)) << "the user's binding did not run";

    vd::test::TempDir state;
    {
        auto desktop = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), state.path());
        ASSERT_EQ(desktop->kind(), vd::input::BackendKind::wlroots);
        try {
            desktop->bindKeys({{"dictation", vd::input::Key::f9, "Dictation"}}, [](vd::input::Key, bool) {});
            ADD_FAILURE() << "bound over the user's F9";
        } catch (const vd::input::InputError& e) {
            const std::string said = e.what();
            EXPECT_NE(said.find("Your sway config binds F9 already"), std::string::npos) << said;
            EXPECT_NE(said.find("F10 is free"), std::string::npos) << said;
        }
        // The key offered is one sway lets the program have, and it goes
        // with the binding.
        std::atomic<int> heard{0};
        {
            auto binding = desktop->bindKeys({{"dictation", vd::input::Key::f10, "Dictation"}},
                                             [&](vd::input::Key key, bool) { heard += key == vd::input::Key::f10; });
            tap(vd::input::Key::f10);
            EXPECT_TRUE(waitUntil([&] { return heard.load() == 2; }, 10s)) << "F10's press and release";
        }
        vd::input::detail::SwayIpc ipc(session.swaySocket);
        std::string error;
        EXPECT_FALSE(ipc.run("unbindsym F10", &error)) << "the program's F10 outlived its binding";
    }

    // The program itself, its dictation key F9: it starts, says why the key
    // is not its own, and quits.
    try {
        vd::test::sharedPulse();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    fs::remove_all(Settings::directory());
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                      vd::ml::test::TinyForm::torchScript, {"run", "cube", "control", "now"});
    Settings::update([&](Settings& s) {
        s.hasChosenModel = true;
        s.dictationKeyCode = 101;  // F9
        s.soundCues = false;
    });
    const fs::path log = Settings::directory() / "dadez.log";
    const auto appEnv = programEnvironment(session, true);
    const pid_t app = vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
    EXPECT_TRUE(waitUntil([&] { return readAll(log).find("binds F9 already") != std::string::npos; }, 60s))
        << readAll(log);
    vd::test::stopChild(app);
    tap(vd::input::Key::f9);
    EXPECT_TRUE(waitUntil([&] { return marks() == 2; }, 10s)) << "the user's F9 is gone after the program quit";
    fs::remove_all(Settings::directory());
    fs::remove_all(ModelCatalog::corvelAudioRoot());
}

// The words of TEXT, lower case, without punctuation: what a spoken
// sentence and its transcript must share.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Dictation with real trained Whisper weights on Wayland: a recorded
// sentence played into the microphone comes back in every kind of field,
// with the program on Xwayland and on native Wayland. Run with
// VD_REAL_WHISPER_MODEL (a converted folder of the catalogue model
// VD_REAL_WHISPER_ID names), VD_REAL_SENTENCE_WAV and VD_REAL_SENTENCE_TEXT,
// as the X11 case of the whole-path test is.
TEST_P(WaylandDictationTest, ARealSentenceWithRealWeightsComesBackInEachField) {
    const char* model = std::getenv("VD_REAL_WHISPER_MODEL");
    const char* id = std::getenv("VD_REAL_WHISPER_ID");
    const char* wav = std::getenv("VD_REAL_SENTENCE_WAV");
    const char* said = std::getenv("VD_REAL_SENTENCE_TEXT");
    if (!model || !id || !wav || !said) GTEST_SKIP() << "run with a converted real model and a recorded sentence";
    if (skipped_) GTEST_SKIP() << *skipped_;
    const Case& c = GetParam();
    const std::string name = c.name;
    ASSERT_TRUE(ModelCatalog::entry(id)) << id << " is not a model the app offers";
    Compositor session;
    if (auto why = c.start(session)) GTEST_SKIP() << *why;
    [[maybe_unused]] const auto mic = vd::test::sharedPulse().addMicrophone("fakemic", "FakeMic");
    const fs::path folder = ModelCatalog::folder(id);
    fs::create_directories(folder.parent_path());
    fs::remove_all(folder);
    fs::create_directory_symlink(model, folder);
    struct Unlink {
        fs::path folder;
        ~Unlink() { fs::remove(folder); }
    } unlink{folder};
    ASSERT_TRUE(ModelCatalog::isDownloaded(id));
    Settings::update([&](Settings& s) {
        s.model = id;
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = c.key;
        s.actionKeyCode = c.key;  // only the dictation key is bound
        s.soundCues = false;
    });
    const fs::path log = Settings::directory() / "dadez.log";
    const auto scoped = joinSession(session);

    std::unique_ptr<vd::input::detail::GLibLoop> loop;
    std::unique_ptr<vd::input::detail::WaylandSeat> keyboard;
    std::unique_ptr<vd::input::detail::PortalKeyboard> remote;
    std::function<void(bool)> hold;
    if (name == "sway") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        keyboard = std::make_unique<vd::input::detail::WaylandSeat>(*loop, session.socket);
        hold = [&](bool down) { ASSERT_TRUE(keyboard->sendKey(vd::input::Key::rightAlt, down)); };
    } else if (name == "kwin") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        GDBusConnection* bus = loop->call([] { return vd::input::detail::openSessionBus(); });
        ASSERT_NE(bus, nullptr);
        remote = std::make_unique<vd::input::detail::PortalKeyboard>(*loop, bus, 2, fs::path());
        remote->start();
        hold = [&](bool down) { ASSERT_TRUE(remote->keycodes({{vd::input::evdevCode(vd::input::Key::f9), down}})); };
    } else {
        hold = tapGnomeShortcut;
    }
    const std::string play =
        "PULSE_SERVER=" + vd::test::sharedPulse().address() + " paplay --device=call '" + std::string(wav) + "'";

    std::size_t fields = 0, presses = 0;
    const std::string press = "press key=" + std::to_string(c.key) + " mode=dictate";
    for (const bool onWayland : {false, true}) {
        const auto appEnv = programEnvironment(session, onWayland);
        const std::size_t before = count(readAll(log), "model ready.");
        app_ = vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
        ASSERT_TRUE(waitUntil([&] { return count(readAll(log), "model ready.") > before; }, 120s))
            << readAll(log) << readAll(session.dir / "app.log");
        std::vector<FieldKind> kinds{FieldKind::qt, FieldKind::gtk3, FieldKind::gtk4, FieldKind::browser,
                                     FieldKind::xterm};
        // And Chromium on Xwayland, from the program on Wayland.
        if (onWayland) kinds.push_back(FieldKind::browserOnXwayland);
        if (name == "sway") kinds.push_back(FieldKind::terminal);
        for (const FieldKind kind : kinds) {
            const std::string where = std::string(fieldName(kind)) + (onWayland ? ", the program on Wayland"
                                                                                : ", the program on Xwayland");
            SCOPED_TRACE(where);
            const fs::path fieldFile = session.dir / ("real-field-" + std::to_string(fields++) + ".txt");
            std::string why;
            field_ = startField(session, kind, fieldFile, fs::read_symlink("/proc/self/exe").string(), &why);
            ASSERT_GE(field_, 0) << why;
            ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, kFieldFocusWait))
                << readAll(fieldFile);
            hold(true);
            ++presses;
            ASSERT_TRUE(waitUntil([&] { return count(readAll(log), press) == presses; }, 10s)) << readAll(log);
            vd::test::runCommand(play);
            hold(false);
            ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile).rfind("text:", 0) == 0; }, 60s))
                << "field: " << readAll(fieldFile) << "\nlog: " << lastLines(log, 20);
            // The field holds what the program heard, all of it (a field may
            // take a paste in more than one change), and that is the sentence.
            ASSERT_TRUE(waitUntil([&] { return HistoryStore::load().size() == presses; }, 10s));
            const std::string heard = HistoryStore::load()[0].text;
            std::string typed;
            EXPECT_TRUE(waitUntil(
                [&] {
                    typed = readAll(fieldFile).substr(5);
                    return typed == heard;
                },
                5s))
                << "the field holds: " << typed << "\nthe program heard: " << heard;
            EXPECT_EQ(wordsOf(typed), wordsOf(said)) << "the field holds: " << typed;
            std::cerr << "real dictation on " << name << ", " << where << ": \"" << typed << "\"\n";
            vd::test::stopChild(field_);
            field_ = -1;
        }
        vd::test::stopChild(app_);
        app_ = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandClipboardRestore,
                         ::testing::Values(Case{"sway", startSway, "wlroots", 61},
                                           Case{"kwin", startKwin, "portals", 101},
                                           Case{"mutter", startMutter, "gnome", 101}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandDictationTest,
                         ::testing::Values(Case{"sway", startSway, "wlroots", 61},
                                           Case{"kwin", startKwin, "portals", 101},
                                           Case{"mutter", startMutter, "gnome", 101}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vd::app
