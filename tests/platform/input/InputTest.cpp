// The X11 input layer against a private Xvfb server, driven by xdotool and
// by a plain Xlib window of the test's own.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/input/Input.hpp"
#include "tests/support/LogCapture.hpp"
#include "platform/x11/X11ErrorTrap.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

// Xlib's macro would rename the Status enums of the tests that share this
// unit in a unity build.
#undef Status

namespace {

using vd::input::Key;

class InputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (vd::test::XvfbServer::installed() && !vd::test::findProgram("xdotool").empty())
            server_ = std::make_unique<vd::test::XvfbServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    static void xdotool(const std::string& args) { vd::test::runCommand("xdotool " + args); }
    static std::unique_ptr<vd::test::XvfbServer> server_;
};
std::unique_ptr<vd::test::XvfbServer> InputTest::server_;

// A focused top-level window that records the keys it receives.
class TestWindow {
public:
    TestWindow() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) throw std::runtime_error("no display");
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>("vd-test"), const_cast<char*>("VdTestClass")};
        XSetClassHint(dpy_, window_, &hint);
        XSelectInput(dpy_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(dpy_, window_);
        for (XEvent e;;) {
            XNextEvent(dpy_, &e);
            if (e.type == MapNotify) break;
        }
        XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    ~TestWindow() {
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
    }
    Display* display() const { return dpy_; }

    struct Press {
        KeySym sym;
        unsigned int state;
        std::string text;
    };
    // The key presses that arrived so far.
    std::vector<Press> presses() {
        XSync(dpy_, False);
        std::vector<Press> out;
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type != KeyPress) continue;
            char buffer[16] = {};
            KeySym sym = NoSymbol;
            const int n = XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
            out.push_back({XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(e.xkey.keycode), 0, 0), e.xkey.state,
                           std::string(buffer, static_cast<std::size_t>(n))});
        }
        return out;
    }

private:
    Display* dpy_;
    Window window_;
};

TEST_F(InputTest, TheWatcherSeesModifierKeysByTheirPlace) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<Key, bool>> seen;
    vd::input::KeyWatcher watcher;
    watcher.start([&](Key key, bool down) {
        std::lock_guard g(m);
        seen.emplace_back(key, down);
        changed.notify_all();
    });
    EXPECT_TRUE(watcher.running());
    // Keycodes, not keysym names: for a modifier keysym xdotool also presses
    // the keys it believes the keysym needs. 108 right Alt, 38 A, 133 left
    // Super, 105 right Control on the server's evdev map.
    xdotool("keydown 108 keydown 38 keyup 38 keyup 108 keydown 133 keyup 133 keydown 105 keyup 105");
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 6; }));
    const std::vector<std::pair<Key, bool>> expected{{Key::rightAlt, true},     {Key::rightAlt, false},
                                                     {Key::leftSuper, true},    {Key::leftSuper, false},
                                                     {Key::rightControl, true}, {Key::rightControl, false}};
    EXPECT_EQ(seen, expected);
    lock.unlock();

    watcher.stop();
    EXPECT_FALSE(watcher.running());
    xdotool("keydown 64 keyup 64");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock.lock();
    EXPECT_EQ(seen.size(), 6u) << "a stopped watcher reported a key";
}

TEST_F(InputTest, PasteReleasesHeldModifiersAndPostsTheChord) {
    TestWindow window;
    xdotool("keydown 64");  // left Alt, held
    ASSERT_TRUE(vd::input::postPaste(vd::input::PasteChord::control));
    auto presses = window.presses();
    ASSERT_FALSE(presses.empty());
    const auto& v = presses.back();
    EXPECT_EQ(v.sym, static_cast<KeySym>(XK_v));
    EXPECT_TRUE(v.state & ControlMask);
    EXPECT_FALSE(v.state & Mod1Mask) << "the held Alt was not released";
    EXPECT_FALSE(v.state & ShiftMask);

    ASSERT_TRUE(vd::input::postPaste(vd::input::PasteChord::controlShift));
    presses = window.presses();
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back().sym, static_cast<KeySym>(XK_v));
    EXPECT_TRUE(presses.back().state & ControlMask);
    EXPECT_TRUE(presses.back().state & ShiftMask);
}

TEST_F(InputTest, TypingSendsEachCharacterWithItsShiftState) {
    TestWindow window;
    ASSERT_TRUE(vd::input::typeText("Hi, you!\nok"));
    std::string typed;
    for (const auto& p : window.presses()) typed += p.text;
    EXPECT_EQ(typed, "Hi, you!\rok");
}

TEST_F(InputTest, TheActiveWindowIsNamedByItsClass) {
    TestWindow window;
    const auto active = vd::input::activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->applicationName, "VdTestClass");
    EXPECT_EQ(active->instanceName, "vd-test");
    EXPECT_TRUE(vd::input::syntheticInputAvailable());
}

// Gives window W the input focus once the server shows it (a window not
// yet viewable cannot take it).
void focusOnceMapped(Display* dpy, Window w) {
    for (int i = 0; i < 200; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
}

// A window whose class hint names no application (a GTK 4 window without an
// application id) is named by its process, where _NET_WM_PID names one on
// this machine.
TEST_F(InputTest, AWindowWithoutAClassIsNamedByItsProcess) {
    std::string ownName;
    std::getline(std::ifstream("/proc/self/comm"), ownName);
    ASSERT_FALSE(ownName.empty());
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // A process number no process holds any more.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);

    struct Case {
        const char* what;
        std::optional<std::pair<std::string, std::string>> hint;  // instance, class
        long pid;
        std::optional<std::string> machine;
        std::optional<std::string> named;
        std::string instance;
    };
    const std::vector<Case> cases = {
        {"an empty class hint", std::pair<std::string, std::string>{"", ""}, ::getpid(), std::string(host), ownName, ""},
        {"no class hint, no machine", std::nullopt, ::getpid(), std::nullopt, ownName, ""},
        {"the class comes first", std::pair<std::string, std::string>{"gtk-app", "GtkApp"}, ::getpid(),
         std::string(host), "GtkApp", "gtk-app"},
        {"an instance alone", std::pair<std::string, std::string>{"gtk-app", ""}, ::getpid(), std::string(host),
         std::nullopt, "gtk-app"},
        {"a process on another machine", std::pair<std::string, std::string>{"", ""}, ::getpid(),
         std::string("elsewhere.invalid"), std::nullopt, ""},
        {"a process that has gone", std::pair<std::string, std::string>{"", ""}, gone, std::string(host), std::nullopt,
         ""},
        {"no process named", std::pair<std::string, std::string>{"", ""}, 0, std::string(host), std::nullopt, ""},
    };
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
        if (c.hint) {
            XClassHint hint{const_cast<char*>(c.hint->first.c_str()), const_cast<char*>(c.hint->second.c_str())};
            XSetClassHint(dpy, w, &hint);
        }
        if (c.pid != 0) {
            const unsigned long pid = static_cast<unsigned long>(c.pid);
            XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (c.machine) {
            XChangeProperty(dpy, w, XInternAtom(dpy, "WM_CLIENT_MACHINE", False), XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(c.machine->data()),
                            static_cast<int>(c.machine->size()));
        }
        XMapWindow(dpy, w);
        XSync(dpy, False);
        focusOnceMapped(dpy, w);
        const auto active = vd::input::activeWindow();
        ASSERT_TRUE(active);
        EXPECT_EQ(active->applicationName, c.named);
        EXPECT_EQ(active->instanceName, c.instance);
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
}

// The active window is named as itself: two windows of one app are told
// apart, and a field inside a window is that window.
TEST_F(InputTest, TheActiveWindowIsNamedAsItselfNotOnlyByItsApp) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    auto makeWindow = [dpy] {
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>("gedit"), const_cast<char*>("Gedit")};
        XSetClassHint(dpy, w, &hint);
        XMapWindow(dpy, w);
        return w;
    };
    const Window first = makeWindow(), second = makeWindow();
    const Window field = XCreateSimpleWindow(dpy, second, 10, 10, 50, 20, 0, 0, 0);
    XMapWindow(dpy, field);
    XSync(dpy, False);
    auto focus = [dpy](Window w) {
        focusOnceMapped(dpy, w);
        return vd::input::activeWindow();
    };
    const auto inFirst = focus(first), inSecond = focus(second), inField = focus(field);
    ASSERT_TRUE(inFirst && inSecond && inField);
    EXPECT_EQ(inFirst->applicationName, inSecond->applicationName);
    EXPECT_EQ(inFirst->id, first);
    EXPECT_EQ(inSecond->id, second);
    EXPECT_EQ(inField->id, second);
    XDestroyWindow(dpy, first);
    XDestroyWindow(dpy, second);
    XCloseDisplay(dpy);
}

TEST_F(InputTest, AKeyboardGrabOfAnotherClientIsSeen) {
    EXPECT_FALSE(vd::input::keyboardGrabbedElsewhere());
    TestWindow window;
    ASSERT_EQ(XGrabKeyboard(window.display(), DefaultRootWindow(window.display()), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(window.display(), False);
    EXPECT_TRUE(vd::input::keyboardGrabbedElsewhere());
    XUngrabKeyboard(window.display(), CurrentTime);
    XSync(window.display(), False);
    EXPECT_FALSE(vd::input::keyboardGrabbedElsewhere());
    const auto read = vd::input::readClipboard("image/png", 1024, std::chrono::milliseconds(500));
    EXPECT_FALSE(read.data);
    EXPECT_EQ(read.error, "");
}

TEST(InputNoDisplay, EveryCallDegradesQuietly) {
    vd::test::ScopedEnv display("DISPLAY", ":9999");
    vd::input::KeyWatcher watcher;
    try {
        watcher.start([](Key, bool) {});
        FAIL() << "watched keys without a display";
    } catch (const vd::input::InputError& e) {
        EXPECT_EQ(e.code(), vd::input::InputError::Code::noDisplay);
    }
    EXPECT_FALSE(vd::input::postPaste(vd::input::PasteChord::control));
    EXPECT_FALSE(vd::input::typeText("x"));
    EXPECT_FALSE(vd::input::activeWindow());
    EXPECT_FALSE(vd::input::keyboardGrabbedElsewhere());
    const auto read = vd::input::readClipboard("image/png", 1024, std::chrono::milliseconds(500));
    EXPECT_FALSE(read.data);
    EXPECT_EQ(read.error, "");
}

// A Wayland clipboard that cannot bind is missing, and says why once
// however often the program asks for it (the screenshots at every start
// of their tool, the dictation at every desktop).
TEST(InputNoDisplay, AWaylandClipboardThatCannotBindSaysSoOnce) {
    vd::test::LogCapture log;
    const std::string display = "/nonexistent/vd-wayland-0";
    EXPECT_FALSE(vd::input::WaylandClipboard::open(display));
    EXPECT_FALSE(vd::input::WaylandClipboard::open(display));
    std::size_t said = 0;
    for (const auto& line : log.lines()) {
        if (line.find("clipboard: no Wayland display \"/nonexistent/vd-wayland-0\" could be opened") !=
            std::string::npos)
            ++said;
    }
    EXPECT_EQ(said, 1u);
}

// Waits up to five seconds for CONDITION.
template <typename F>
bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(InputTest, GlobalKeysArriveWithLocksOnAndATakenOneIsRefused) {
    using vd::input::Modifier;
    std::atomic<int> four{0}, three{0};
    vd::input::HotKeys keys;
    const auto area = keys.add(XK_4, Modifier::shiftMask | Modifier::superMask, [&] { ++four; });
    const auto screen = keys.add(XK_3, Modifier::shiftMask | Modifier::superMask, [&] { ++three; });
    ASSERT_TRUE(area.id);
    ASSERT_TRUE(screen.id);
    EXPECT_NE(*area.id, *screen.id);
    // Keycodes: 50 left Shift, 133 left Super, 13 the 4 key, 77 Num Lock.
    xdotool("keydown 50 keydown 133 key 13 keyup 133 keyup 50");
    EXPECT_TRUE(eventually([&] { return four == 1; }));
    xdotool("key 77 keydown 50 keydown 133 key 13 keyup 133 keyup 50 key 77");
    EXPECT_TRUE(eventually([&] { return four == 2; }));
    EXPECT_EQ(three, 0);

    // Held by us: another client cannot take it, yet the probe does not
    // take our own grab for the desktop's (twice: probing leaves it ours).
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_TRUE(probe);
    {
        vd::x11::ErrorTrap trap(probe);
        XGrabKey(probe, XKeysymToKeycode(probe, XK_4), ShiftMask | Mod4Mask, DefaultRootWindow(probe), False,
                 GrabModeAsync, GrabModeAsync);
        EXPECT_EQ(trap.errorCode(), BadAccess);
    }
    XCloseDisplay(probe);
    EXPECT_FALSE(vd::input::hotKeyHeldElsewhere(XK_4, Modifier::shiftMask | Modifier::superMask));
    EXPECT_FALSE(vd::input::hotKeyHeldElsewhere(XK_4, Modifier::shiftMask | Modifier::superMask));
    xdotool("keydown 50 keydown 133 key 13 keyup 133 keyup 50");
    EXPECT_TRUE(eventually([&] { return four == 3; }));
    keys.remove(*area.id);
    EXPECT_FALSE(vd::input::hotKeyHeldElsewhere(XK_4, Modifier::shiftMask | Modifier::superMask));
    xdotool("keydown 50 keydown 133 key 13 keyup 133 keyup 50");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(four, 3);

    // Another client holding Shift+Super+4: refused with BadAccess, and
    // the other keys stay ours.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    XGrabKey(other, XKeysymToKeycode(other, XK_4), ShiftMask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    const auto refused = keys.add(XK_4, Modifier::shiftMask | Modifier::superMask, [] {});
    EXPECT_FALSE(refused.id);
    EXPECT_EQ(refused.status, BadAccess);
    EXPECT_TRUE(vd::input::hotKeyHeldElsewhere(XK_4, Modifier::shiftMask | Modifier::superMask));
    XCloseDisplay(other);
    xdotool("keydown 50 keydown 133 key 12 keyup 133 keyup 50");  // 12: the 3 key
    EXPECT_TRUE(eventually([&] { return three == 1; }));
}

TEST_F(InputTest, ClipboardChangesCountOthersAndOurOwnWriteOnce) {
    vd::input::ClipboardChanges changes;
    ASSERT_TRUE(changes.start());
    EXPECT_EQ(changes.count(), 0);
    vd::test::runCommand("echo one | xclip -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(eventually([&] { return changes.count() == 1; }));

    // Our own write, from a connection of this process (as the toolkit's).
    Display* ours = XOpenDisplay(nullptr);
    ASSERT_TRUE(ours);
    const Window owner = XCreateSimpleWindow(ours, DefaultRootWindow(ours), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(ours, "CLIPBOARD", False);
    XSetSelectionOwner(ours, clipboard, owner, CurrentTime);
    XSync(ours, False);
    changes.noteOwnWrite(static_cast<std::uint32_t>(owner));
    EXPECT_EQ(changes.count(), 2);
    XSetSelectionOwner(ours, clipboard, owner, CurrentTime);  // a second write of ours
    XSync(ours, False);
    changes.noteOwnWrite(static_cast<std::uint32_t>(owner));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(changes.count(), 3) << "the server's notice of our own write was counted";

    vd::test::runCommand("echo two | xclip -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(eventually([&] { return changes.count() == 4; }));
    XDestroyWindow(ours, owner);
    XCloseDisplay(ours);
    changes.stop();
}

}  // namespace
