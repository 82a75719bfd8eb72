#include "tests/support/XvfbServer.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vd::test {

namespace {
constexpr const char* program = "/usr/bin/Xvfb";
}

bool XvfbServer::installed() { return access(program, X_OK) == 0; }

XvfbServer::XvfbServer(int width, int height) {
    if (!installed()) throw std::runtime_error("Xvfb is not installed");
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("cannot create a pipe");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // -noreset: a server that resets after its last client refuses the
        // next connection for a moment.
        execl(program, "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (hadPrevious_) {
        setenv("DISPLAY", previous_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

void XvfbServer::movePointer(int x, int y) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return;
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
}

TestWindow::TestWindow(const Options& o) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no display for a test window");
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = o.rgb;
    window_ = XCreateWindow(d, root, o.x, o.y, static_cast<unsigned>(o.width), static_cast<unsigned>(o.height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XStoreName(d, window_, o.title.c_str());
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
    std::string klass = "app";
    klass.push_back('\0');
    klass += o.applicationClass;
    klass.push_back('\0');
    XChangeProperty(d, window_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(klass.data()), static_cast<int>(klass.size()));
    if (o.pid > 0) {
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
    if (o.withIcon) {
        // A 16 × 16 and a 48 × 48 icon, opaque red and opaque green.
        std::vector<long> icon = {16, 16};
        icon.insert(icon.end(), 16 * 16, static_cast<long>(0xFFFF0000));
        icon.push_back(48);
        icon.push_back(48);
        icon.insert(icon.end(), 48 * 48, static_cast<long>(0xFF00FF00));
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    }
    if (o.mapped) XMapWindow(d, window_);
    XSync(d, False);
}

TestWindow::~TestWindow() {
    if (window_) destroy();
    XCloseDisplay(display_);
}

void TestWindow::paint(std::uint32_t rgb) {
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

void TestWindow::publishClientList(const std::vector<const TestWindow*>& windows) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    std::vector<long> ids;
    for (const auto* w : windows) ids.push_back(static_cast<long>(w->id()));
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace vd::test
