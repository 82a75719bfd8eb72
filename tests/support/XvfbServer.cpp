/*
 * Runs a private X server for tests and puts windows with chosen properties on it. The server's
 * constructor returns only once Xvfb has reported its display number, and its destructor stops the
 * process. The window manager and test windows open the display named by DISPLAY, so a server must
 * be up before they are used. Requests end in XSync, which waits until the server has processed
 * them, so a test can look at the result straight away. Each TestWindow holds its own connection,
 * while the root window helpers open one for each call.
 */
#include "tests/support/XvfbServer.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

bool XvfbServer::installed() { return !findProgram("Xvfb").empty(); }

XvfbServer::XvfbServer(int width, int height, const std::vector<std::string>& extraArguments) {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) throw std::runtime_error("Xvfb is not installed");
    // Xvfb writes the display number it chose to this pipe once it is ready,
    // so parallel test runs never race for a number.
    int ready[2];
    // A plain pipe has no close-on-exec flag, so the child can inherit the write end whose number
    // is passed with -displayfd.
    if (::pipe(ready) != 0) throw std::runtime_error("cannot create a pipe");
    std::string logName = (std::filesystem::temp_directory_path() / "vd-xvfb-XXXXXX").string();
    // mkstemp replaces the X's in place and creates the file, which reserves a unique name. The
    // descriptor is closed because the child is given the log by path.
    const int logFd = ::mkstemp(logName.data());
    if (logFd >= 0) ::close(logFd);
    log_ = logName;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Without -noreset the server would reset when its last client disconnects, losing root window
    // properties set over short-lived connections.
    std::vector<std::string> command{
        program, "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    // A run that must keep to given display numbers names the one to take.
    if (const char* wanted = std::getenv("VD_TEST_XVFB_DISPLAY"); wanted && *wanted)
        command.insert(command.begin() + 1, wanted);
    pid_ = spawnChild(command, environmentWithout({}), "/dev/null", log_.string());
    ::close(ready[1]);
    std::string number;
    pollfd fd{ready[0], POLLIN, 0};
    // Reads one byte at a time up to the newline, so "99\n" gives "99". The parent has closed its
    // write end, so an Xvfb that exits early causes end of file instead of a full wait. Otherwise
    // 15 seconds without a byte ends the loop.
    for (;;) {
        if (::poll(&fd, 1, 15000) <= 0) break;
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(ready[0]);
    // A destructor does not run when its constructor throws, so the child must be stopped here.
    // The log stays on disk because the message points to it.
    if (number.empty()) {
        stopChild(pid_);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start; see " + log_.string());
    }
    display_ = ":" + number;
    displayVariable_.emplace("DISPLAY", display_.c_str());
}

XvfbServer::~XvfbServer() {
    stopChild(pid_);
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(log_, ec);
}

// Reads the file afresh on each call, so it shows what Xvfb has written so far; a log that cannot
// be opened gives an empty string.
std::string XvfbServer::log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
}

void XvfbServer::movePointer(int x, int y) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return;
    // With no source window the move is unconditional, and x and y are absolute positions on the
    // root window.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
}

// Returns only when openbox has announced itself. The process id goes to the caller, and nothing
// here stops openbox after a successful start.
pid_t startWindowManager() {
    const std::string program = findProgram("openbox");
    if (program.empty()) throw std::runtime_error("openbox is not installed");
    Display* d = XOpenDisplay(nullptr);
    if (!d) throw std::runtime_error("no display for the window manager");
    const pid_t pid = spawnChild({program, "--sm-disable"}, environmentWithout({}), "/dev/null", "/dev/null");
    // A window manager names its check window on the root once it runs.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // XGetWindowProperty also reports Success for a property that does not exist, so the item
    // count decides. Whatever data it returned must be freed on each poll.
    auto ready = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                              &count, &after, &data) == Success &&
                           count == 1;
        if (data) XFree(data);
        return found;
    };
    // Polls up to 500 times with 20 ms pauses, about 10 seconds. The call after the loop is needed
    // because the last pause is not followed by a check.
    for (int i = 0; i < 500 && !ready(); ++i) ::usleep(20000);
    const bool started = ready();
    XCloseDisplay(d);
    if (!started) {
        stopChild(pid);
        throw std::runtime_error("openbox did not start");
    }
    return pid;
}

void focusWindowNamed(const std::string& title) {
    const std::string search = "xdotool search --name '" + title + "' ";
    // Activation needs a window manager's help; when it fails, the shell falls back to setting the
    // focus directly. Only the fallback keeps its output, so that is what can reach an error
    // message.
    const std::string command =
        search + "windowactivate --sync >/dev/null 2>&1 || " + search + "windowfocus --sync 2>&1";
    std::string last;
    // The window may not be there yet, so failures are retried 25 times with 200 ms pauses, about
    // 5 seconds besides the commands themselves. The last failure's text is what gets thrown.
    for (int attempt = 0; attempt < 25; ++attempt) {
        try {
            runCommand(command);
            return;
        } catch (const std::exception& e) {
            last = e.what();
        }
        ::usleep(200000);
    }
    throw std::runtime_error(last);
}

TestWindow::TestWindow(const Options& o) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no display for a test window");
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    XSetWindowAttributes attributes{};
    // The server fills the window with this colour itself, so no expose events need handling.
    attributes.background_pixel = o.rgb;
    window_ = XCreateWindow(d, root, o.x, o.y, static_cast<unsigned>(o.width), static_cast<unsigned>(o.height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XStoreName(d, window_, o.title.c_str());
    // The title is set twice: XStoreName writes the older WM_NAME, and this property holds the
    // same bytes marked as UTF-8.
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
    // WM_CLASS is two null-terminated strings, instance then class. For the class "Foo" the value
    // is "app\0Foo\0", 8 bytes, and the size passed must count both terminators.
    std::string klass = "app";
    klass.push_back('\0');
    klass += o.applicationClass;
    klass.push_back('\0');
    XChangeProperty(d, window_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(klass.data()), static_cast<int>(klass.size()));
    if (o.pid > 0) {
        // Xlib reads format 32 data as an array of long, even where long has 64 bits. Passing a
        // narrower integer's address would make it read past the value, hence the widening here
        // and for the properties below.
        const long pid = static_cast<long>(o.pid);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (!o.type.empty()) {
        const long type = static_cast<long>(XInternAtom(d, o.type.c_str(), False));
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
    }
    std::vector<long> states;
    if (o.skipTaskbar) states.push_back(static_cast<long>(XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False)));
    if (o.hidden) states.push_back(static_cast<long>(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)));
    if (!states.empty()) {
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    }
    // Tests whether a desktop was given, not its value, since desktop 0 is valid.
    if (o.desktop) {
        const long desktop = static_cast<long>(*o.desktop);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&desktop), 1);
    }
    if (o.withIcon) {
        // A 16 × 16 and a 48 × 48 icon, opaque red and opaque green.
        std::vector<long> icon = {16, 16};
        // Each image is its width, its height, then one ARGB value per pixel. The two together
        // make 2 + 256 + 2 + 2304 = 2564 items.
        icon.insert(icon.end(), 16 * 16, static_cast<long>(0xFFFF0000));
        icon.push_back(48);
        icon.push_back(48);
        icon.insert(icon.end(), 48 * 48, static_cast<long>(0xFF00FF00));
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    }
    // Mapping comes last, so a window manager finds the properties already set when the window
    // appears.
    if (o.mapped) XMapWindow(d, window_);
    XSync(d, False);
}

TestWindow::~TestWindow() {
    // destroy() sets the id to 0, so a window the test has already destroyed is not destroyed
    // twice.
    if (window_) destroy();
    XCloseDisplay(display_);
}

void TestWindow::paint(std::uint32_t rgb) {
    // Changing the background affects only later fills; clearing the window is what repaints it
    // now.
    XSetWindowBackground(display_, window_, rgb);
    XClearWindow(display_, window_);
    XSync(display_, False);
}

void TestWindow::map() {
    XMapWindow(display_, window_);
    XSync(display_, False);
}

void TestWindow::unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
}

void TestWindow::raise() {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
}

void TestWindow::destroy() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
}

namespace {

// Sets the root window's 32-bit property NAME of TYPE to ITEMS, as a window
// manager would.
void publishOnRoot(const char* name, Atom type, const std::vector<long>& items) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    // Replaces the whole property. It belongs to the root window, so it outlives the connection
    // closed below.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace

// The ids keep the order given, and an empty vector publishes an empty list.
void TestWindow::publishClientList(const std::vector<const TestWindow*>& windows) {
    std::vector<long> ids;
    for (const auto* w : windows) ids.push_back(static_cast<long>(w->id()));
    publishOnRoot("_NET_CLIENT_LIST", XA_WINDOW, ids);
}

void TestWindow::publishCurrentDesktop(std::uint32_t desktop) {
    publishOnRoot("_NET_CURRENT_DESKTOP", XA_CARDINAL, {static_cast<long>(desktop)});
}

}  // namespace vd::test
