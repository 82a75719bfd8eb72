#pragma once

// A private X server (Xvfb) for one test executable: it picks a free display
// number itself (VD_TEST_XVFB_DISPLAY, such as ":341", names one instead),
// and DISPLAY names it while the object lives. The server
// dies with the test process even when that crashes. Tests of screen
// capture also create top-level windows on it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempHome.hpp"

struct _XDisplay;

namespace vd::test {

class XvfbServer {
public:
    // Starts Xvfb (24-bit) and waits until it accepts clients; throws on
    // failure.
    explicit XvfbServer(int width = 1280, int height = 800, const std::vector<std::string>& extraArguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool installed();
    // ":N"
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // What the server wrote to its standard error so far (with "-audit 2"
    // among the extra arguments, a line per client connecting).
    std::string log() const;

    // Moves the pointer to (X, Y) on the root window.
    void movePointer(int x, int y) const;

private:
    std::string display_;
    std::optional<ScopedEnv> displayVariable_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

// Starts a window manager (openbox) on the current display and returns its
// process id once it manages windows; throws when it is not installed or
// does not start. End it with stopChild(). Windows mapped before it is ready
// could be left unmanaged, so a test starts it before any window.
pid_t startWindowManager();

// Gives the keyboard focus to the top-level window titled TITLE, activating
// it first where a window manager runs. xdotool walks every window on the
// display and gives up when one closes under it, so the walk is tried again
// for a few seconds; throws with xdotool's last words when it never succeeds.
void focusWindowNamed(const std::string& title);

// A top-level window on the current display, filled with one colour, that
// describes itself the way applications do (title, class, process id,
// window type, icon). There is no window manager: the test publishes the
// client list itself.
class TestWindow {
public:
    struct Options {
        std::string title;
        std::string applicationClass = "Notes";
        std::int64_t pid = 0;  // 0: no _NET_WM_PID
        int x = 50;
        int y = 50;
        int width = 240;
        int height = 160;
        std::uint32_t rgb = 0x3366CC;
        std::string type = "_NET_WM_WINDOW_TYPE_NORMAL";  // empty: none
        bool skipTaskbar = false;
        bool hidden = false;  // _NET_WM_STATE_HIDDEN
        bool mapped = true;
        bool withIcon = false;
        std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP (0xFFFFFFFF: every desktop)
        static Options defaults() { return Options(); }
    };

    explicit TestWindow(const Options& options);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    unsigned long id() const { return window_; }
    void paint(std::uint32_t rgb);
    void map();
    void unmap();
    void raise();
    void destroy();

    // Sets the root window's _NET_CLIENT_LIST to WINDOWS, as a window
    // manager would.
    static void publishClientList(const std::vector<const TestWindow*>& windows);
    // The desktop the (absent) window manager says is shown.
    static void publishCurrentDesktop(std::uint32_t desktop);

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace vd::test
