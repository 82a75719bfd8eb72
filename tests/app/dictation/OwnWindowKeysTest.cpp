// The dictation key pressed while a window of the program has the focus:
// the window also gets the key's own events, and a lone Alt tapped in a Qt
// window with a menu bar puts the menu bar in keyboard mode, which takes the
// focus from the field the user was typing in. The dictation then finds no
// field of ours to take its words, and the user's next keys go to the menu
// bar. A real X server, a real window with a menu bar and a text field, and
// xdotool's key events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/dictation/desktop/HotKeyMonitor.hpp"
#include "platform/input/Desktop.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FieldFile.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vd::test {

// A window like the program's main window: a menu bar and a focused text
// field, with the program's hot-key monitor watching right and left Alt
// (the default keys), or right Alt alone when ARGV[3] is "right-only"; with
// "plain" it watches none and is another app, such as a KDE editor.
// FILE (ARGV[2]) gets "ready", then "text:" and the field's text at every
// change.
int runOwnFieldWindow(int argc, char** argv) {
    const std::string file = argv[2];
    const std::string mode = argc > 3 ? argv[3] : "";
    const bool rightOnly = mode == "right-only";
    QApplication app(argc, argv);
    auto write = [file](const QString& text) { vd::test::replaceFieldFile(file, text); };
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("vd-own-field"));
    window.menuBar()->addMenu(QStringLiteral("&Vellumox Dadez"))->addAction(QStringLiteral("&About"));
    window.menuBar()->addMenu(QStringLiteral("&Edit"))->addAction(QStringLiteral("&Copy"));
    auto* field = new QLineEdit(&window);
    window.setCentralWidget(field);
    std::optional<vd::app::HotKeyMonitor> monitor;
    if (mode != "plain") {
        monitor.emplace(rightOnly ? std::set<std::uint16_t>{61} : std::set<std::uint16_t>{61, 58});
        monitor->setDictationKey(61);
        if (!monitor->start()) return 2;
    }
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) { write("text:" + text); });
    window.resize(400, 120);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer::singleShot(300, [&] { write(QStringLiteral("ready")); });
    return QApplication::exec();
}

}  // namespace vd::test

namespace vd::app {
namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The user types in a field of the program, taps or holds the dictation key
// (right Alt, X keycode 108) or the action key (left Alt, 64), and types on:
// the field keeps the focus and gets every letter. An Alt key that is no hot
// key still takes the keyboard to the menu bar, as a keyboard user reaches
// the menus in any Qt program.
TEST(OwnWindowKeys, TheHotKeysLeaveTheFocusInTheFieldOfOurWindow) {
    if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xdotool").empty()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    vd::test::XvfbServer x;
    struct Case {
        const char* name;
        const char* keys;  // xdotool's command between the two words
        bool rightOnly;  // left Alt is no hot key
        const char* after;
    };
    const Case cases[] = {
        {"the dictation key tapped", "key 108", false, "text:abcd"},
        {"the dictation key held a while", "keydown 108 sleep 0.5 keyup 108", false, "text:abcd"},
        {"the action key tapped", "key 64", false, "text:abcd"},
        {"left Alt tapped where it is no hot key", "key 64", true, "text:ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::test::TempDir dir;
        const fs::path file = dir / "field.txt";
        auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "XCTestConfigurationFilePath"});
        env.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--vd-own-field", file.string()};
        if (c.rightOnly) args.push_back("right-only");
        const pid_t window = vd::test::spawnChild(args, env, "/dev/null", (dir / "window.log").string());
        ASSERT_TRUE(waitUntil([&] { return readAll(file) == "ready"; }, 20s)) << readAll(dir / "window.log");
        vd::test::focusWindowNamed("vd-own-field");
        vd::test::runCommand("xdotool type --delay 30 ab");
        ASSERT_TRUE(waitUntil([&] { return readAll(file) == "text:ab"; }, 10s)) << readAll(file);
        vd::test::runCommand(std::string("xdotool ") + c.keys + " sleep 0.3 type --delay 30 cd");
        // What the field shows once the keys have all been handled.
        waitUntil([&] { return readAll(file) == c.after; }, 5s);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(readAll(file), c.after);
        vd::test::stopChild(window);
    }
}

// Another app with a menu bar has the focus (KDE's editors and most Qt
// programs have one): holding the dictation key in it and letting go must
// not put its menu bar in keyboard mode, or the paste that follows goes to
// the menu and the text is lost. The keys are the program's X11 binding.
TEST(OwnWindowKeys, AnotherAppsMenuBarStaysShutWhileTheKeyIsHeldInIt) {
    if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xdotool").empty()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    vd::test::XvfbServer x;
    vd::test::TempDir dir;
    vd::test::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    auto desktop = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), dir.path());
    ASSERT_EQ(desktop->kind(), vd::input::BackendKind::x11);
    std::atomic<int> presses{0};
    const auto binding = desktop->bindKeys(
        {{"dictation-Alt_R", vd::input::Key::rightAlt, "dictate"}, {"action-Alt_L", vd::input::Key::leftAlt, "to-do"}},
        [&](vd::input::Key, bool down) {
            if (down) ++presses;
        });
    auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "XCTestConfigurationFilePath"});
    env.push_back("QT_QPA_PLATFORM=xcb");
    // Right Alt dictates, left Alt speaks a to-do: each in a fresh window (a
    // second lone Alt would shut a menu bar the first one opened).
    for (const char* key : {"108", "64"}) {
        SCOPED_TRACE(std::string("X keycode ") + key);
        const fs::path file = dir / (std::string("field-") + key + ".txt");
        const pid_t window =
            vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-own-field", file.string(), "plain"},
                                 env, "/dev/null", (dir / "window.log").string());
        ASSERT_TRUE(waitUntil([&] { return readAll(file) == "ready"; }, 20s)) << readAll(dir / "window.log");
        vd::test::focusWindowNamed("vd-own-field");
        vd::test::runCommand("xdotool type --delay 30 ab");
        ASSERT_TRUE(waitUntil([&] { return readAll(file) == "text:ab"; }, 10s)) << readAll(file);
        const int before = presses;
        vd::test::runCommand(std::string("xdotool keydown ") + key);
        ASSERT_TRUE(waitUntil([&] { return presses > before; }, 5s));
        vd::test::runCommand(std::string("xdotool sleep 0.3 keyup ") + key);
        // The app's own keys now: a paste's V would go to the menu as well.
        vd::test::runCommand("xdotool sleep 0.3 type --delay 30 cd");
        waitUntil([&] { return readAll(file) == "text:abcd"; }, 5s);
        EXPECT_EQ(readAll(file), "text:abcd") << "the menu bar took the keyboard";
        vd::test::stopChild(window);
    }
}

}  // namespace
}  // namespace vd::app
