// Correction watching through the real accessibility bus: another
// application's focused field is found, read and compared, and a password
// field is never watched. Needs a session bus set up as the test
// environment's (the accessibility bus is started on demand through it) and
// Xvfb.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <glib.h>

#include "app/dictation/desktop/CorrectionWatcher.hpp"
#include "platform/a11y/Accessibility.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/OwnSessionBus.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::test {

// The checking side, run as a process of its own: its D-Bus library must
// see the session bus from its first look (this test program's main
// process hides it from the other tests). Waits for the focused element,
// then prints what it found, one "key=value" per line.
// How many file descriptors GLib's default main context (the one Qt's UI
// thread runs) would poll now.
int defaultContextFds() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return -1;
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(64);
    gint timeout = 0;
    const gint count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
    g_main_context_check(context, priority, fds.data(), std::min<gint>(count, static_cast<gint>(fds.size())));
    g_main_context_release(context);
    return count;
}

int runAccessibilityProbe(const std::string& inserted, const std::string& moveTo) {
    using vd::app::CorrectionWatcher;
    const int fdsBefore = defaultContextFds();
    std::optional<vd::a11y::Element> element;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!element && std::chrono::steady_clock::now() < deadline) {
        element = vd::a11y::focusedElement();
        if (!element) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!element) {
        std::cout << "focused=none" << std::endl;
        return 0;
    }
    std::cout << "password=" << (element->isPasswordField() ? "yes" : "no") << "\n";
    std::cout << "terminal=" << (element->role() == vd::a11y::Element::Role::terminal ? "yes" : "no") << "\n";
    std::cout << "watched=" << (CorrectionWatcher::focusedElement() ? "yes" : "no") << "\n";
    std::cout << "text=" << element->text().value_or("(none)") << "\n";
    const auto found = CorrectionWatcher::findCorrection(inserted, {*element});
    std::cout << "correction=" << (found ? found->heard + " -> " + found->corrected : "(none)") << "\n";
    std::cout << "default-context-fds=" << fdsBefore << " -> " << defaultContextFds() << "\n";
    std::cout << "held=" << (element->hasFocus() ? "yes" : "no") << std::endl;
    if (!moveTo.empty()) {
        // The user moves on to the window titled MOVETO.
        focusWindowNamed(moveTo);
        bool held = true;
        for (int i = 0; i < 50 && held; ++i) {
            held = element->hasFocus();
            if (held) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::cout << "held-after-moving=" << (held ? "yes" : "no") << std::endl;
    }
    return 0;
}

}  // namespace vd::test

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = vd::test::ownSessionBus();
        if (bus_.empty() || !vd::test::XvfbServer::installed()) GTEST_SKIP() << "no session bus or no Xvfb";
        x_ = std::make_unique<vd::test::XvfbServer>();
    }
    void TearDown() override {
        vd::test::stopChild(client_);
        vd::test::stopChild(windowManager_);
        x_.reset();
    }

    std::vector<std::string> environment() const {
        auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"});
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
        return env;
    }

    // Starts the other application with a focused field holding TEXT.
    // KIND is "password" or "terminal" for those, empty for a plain field.
    void startClient(const std::string& text, const std::string& kind = {}) {
        std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--vd-text-field",
                                      (dir_ / "field.txt").string(), text};
        if (!kind.empty()) args.push_back(kind);
        client_ = vd::test::spawnChild(args, environment(), "/dev/null", (dir_ / "client.log").string());
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(dir_ / "field.txt") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
    }

    // Starts a GTK application (VERSION "3.0" or "4.0") with a focused
    // field holding TEXT (the Wayland tests' field, here on the X server);
    // false when GTK's Python bindings are missing.
    bool startGtkClient(const std::string& version = "3.0", const std::string& text = {}) {
        if (vd::test::runCommand("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '" + version +
                                 "')\" 2>/dev/null && echo yes") != "yes\n")
            return false;
        // GTK's window is active, and its field focused, only under a
        // window manager.
        windowManager_ = vd::test::startWindowManager();
        auto env = environment();
        env.push_back("GDK_BACKEND=x11");
        env.push_back("GTK_A11Y=atspi");
        std::vector<std::string> args{"/usr/bin/python3", VD_GTK_FIELD_SCRIPT, version, (dir_ / "field.txt").string()};
        if (!text.empty()) args.push_back(text);
        client_ = vd::test::spawnChild(args, env, "/dev/null", (dir_ / "client.log").string());
        // Ready, then focused, then (with TEXT) holding it.
        const std::string wanted = text.empty() ? std::string() : "text:" + text;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_ / "field.txt");
            const std::string now{std::istreambuf_iterator<char>(in), {}};
            if (!now.empty() && (wanted.empty() || now == wanted)) break;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::string clientLog() const {
        std::ifstream in(dir_ / "client.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // What the probe process reports about the focused element.
    // With MOVETO, the probe then gives the focus to the window of that
    // title and reports whether the element still holds it.
    std::string probe(const std::string& inserted, const std::string& moveTo = {}) {
        const fs::path out = dir_ / "probe.txt";
        std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--vd-a11y-probe", inserted};
        if (!moveTo.empty()) args.push_back(moveTo);
        const pid_t pid = vd::test::spawnChild(args, environment(), "/dev/null", out.string());
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(out);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string bus_;
    vd::test::TempDir dir_;
    std::unique_ptr<vd::test::XvfbServer> x_;
    pid_t client_ = -1;
    pid_t windowManager_ = -1;
};

bool reported(const std::string& report, const std::string& line) {
    return report.find(line + "\n") != std::string::npos;
}

TEST_F(AccessibilityTest, TheFocusedFieldOfAnotherApplicationIsReadAndCompared) {
    startClient("deploy it with kubectl tonight");
    const std::string report = probe("deploy it with cube control tonight");
    EXPECT_TRUE(reported(report, "password=no")) << report;
    EXPECT_TRUE(reported(report, "watched=yes")) << report;
    EXPECT_TRUE(reported(report, "terminal=no")) << report;
    EXPECT_TRUE(reported(report, "text=deploy it with kubectl tonight")) << report;
    EXPECT_TRUE(reported(report, "correction=cube control -> kubectl")) << report;
}

// A GTK application answers over a connection of its own, which libatspi
// attaches to GLib's default main context: the context Qt's UI thread
// runs, which would then handle libatspi's messages while a worker used
// the connection (the program crashed so during dictations into GTK
// fields). The look leaves nothing on that context.
TEST_F(AccessibilityTest, AGtkFieldIsFoundAndReadWithNothingLeftOnTheUiThreadsMainContext) {
    if (!startGtkClient()) GTEST_SKIP() << "GTK 3's Python bindings are not installed (python3-gi, gir1.2-gtk-3.0)";
    const std::string report = probe("anything");
    EXPECT_TRUE(reported(report, "password=no")) << report << clientLog();
    EXPECT_TRUE(reported(report, "text=")) << report;
    const auto at = report.find("default-context-fds=");
    ASSERT_NE(at, std::string::npos) << report;
    const std::string fds = report.substr(at, report.find('\n', at) - at);
    const auto arrow = fds.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << fds;
    EXPECT_EQ(fds.substr(20, arrow - 20), fds.substr(arrow + 4)) << fds;
}

// What a field holds decides the space before a dictation and what a
// correction is compared with, in either GTK.
TEST_F(AccessibilityTest, AGtkFieldsTextIsReadInGtk3AndGtk4) {
    for (const char* version : {"3.0", "4.0"}) {
        SCOPED_TRACE(std::string("GTK ") + version);
        if (!startGtkClient(version, "The quick brown fox jumps over the lazy dog. Please send the report to the team before lunch.")) {
            std::cout << "GTK " << version << "'s Python bindings are not installed: not checked\n";
            continue;
        }
        const std::string report = probe("x");
        EXPECT_TRUE(reported(report, "text=The quick brown fox jumps over the lazy dog. Please send the report to "
                                     "the team before lunch.")) << report << clientLog();
        vd::test::stopChild(client_);
        vd::test::stopChild(windowManager_);
        client_ = windowManager_ = -1;
    }
}

// Whether the field of the press has the focus still decides whether the
// dictation's end looks for the field again (the user may have moved on to
// a password field).
TEST_F(AccessibilityTest, AFieldSaysItHasTheFocusUntilTheUserMovesToAnotherWindow) {
    if (vd::test::findProgram("xterm").empty()) GTEST_SKIP() << "xterm is not installed";
    startClient("hello");
    const pid_t other = vd::test::spawnChild({vd::test::findProgram("xterm"), "-title", "vd-elsewhere"},
                                             environment(), "/dev/null", (dir_ / "xterm.log").string());
    // The field's window has the focus while the other one comes up.
    for (int i = 0; i < 100 && vd::test::runCommand("xdotool search --name vd-elsewhere 2>/dev/null | head -n 1") == "";
         ++i)
        std::this_thread::sleep_for(50ms);
    vd::test::focusWindowNamed("vd-text-field");
    const std::string report = probe("x", "vd-elsewhere");
    vd::test::stopChild(other);
    EXPECT_TRUE(reported(report, "text=hello")) << report;
    EXPECT_TRUE(reported(report, "held=yes")) << report;
    EXPECT_TRUE(reported(report, "held-after-moving=no")) << report;
}

TEST_F(AccessibilityTest, APasswordFieldIsNeverWatched) {
    startClient("hunter2", "password");
    const std::string report = probe("anything at all here");
    EXPECT_TRUE(reported(report, "password=yes")) << report;
    EXPECT_TRUE(reported(report, "watched=no")) << report;
}

TEST_F(AccessibilityTest, ATerminalIsToldApartFromAField) {
    // Where the desktop names no window in time, this is what says the
    // paste needs a terminal's chord.
    startClient("", "terminal");
    const std::string report = probe("ls");
    EXPECT_TRUE(reported(report, "terminal=yes")) << report;
    EXPECT_TRUE(reported(report, "password=no")) << report;
}

}  // namespace
}  // namespace vd::app
