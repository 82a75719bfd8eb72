// XInput 2 raw key events on the root window arrive whichever window has
// focus. The watcher owns its display connection and one event thread; a
// pipe wakes the thread to stop.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/input/Input.hpp"
#include "platform/input/X11Support.hpp"

namespace vd::input {

struct KeyWatcher::Impl {
    std::mutex mutex;  // serialises start and stop
    std::thread thread;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> running{false};

    void close() {
        if (thread.joinable()) {
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write(wakeWrite, &byte, 1);
            thread.join();
        }
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
        wakeRead = wakeWrite = -1;
        running = false;
    }

    static void loop(detail::DisplayPtr display, int xiOpcode, int wake, Callback onKey) {
        Display* dpy = display.get();
        std::map<int, Key> keys = detail::modifierKeycodes(dpy);
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    keys = detail::modifierKeycodes(dpy);
                    continue;
                }
                if (event.type != GenericEvent || event.xcookie.extension != xiOpcode) continue;
                if (!XGetEventData(dpy, &event.xcookie)) continue;
                const int type = event.xcookie.evtype;
                if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
                    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                    const auto it = keys.find(raw->detail);
                    if (it != keys.end() && onKey) {
                        try {
                            onKey(it->second, type == XI_RawKeyPress);
                        } catch (...) {
                            // A receiver's failure must not end the watch.
                        }
                    }
                }
                XFreeEventData(dpy, &event.xcookie);
            }
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the server went away
        }
    }
};

KeyWatcher::KeyWatcher() : impl_(std::make_unique<Impl>()) {}

KeyWatcher::~KeyWatcher() { stop(); }

void KeyWatcher::start(Callback onKey) {
    std::lock_guard guard(impl_->mutex);
    impl_->close();
    detail::DisplayPtr display = detail::openDisplay();
    if (!display) throw InputError(InputError::Code::noDisplay, "no X display could be opened");
    Display* dpy = display.get();
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
        throw InputError(InputError::Code::missingExtension, "the X server lacks XInput");
    }
    int major = 2, minor = 0;
    if (XIQueryVersion(dpy, &major, &minor) != Success) {
        throw InputError(InputError::Code::missingExtension, "the X server lacks XInput 2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    if (XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1) != Success) {
        throw InputError(InputError::Code::failed, "the X server refused raw key events");
    }
    XSync(dpy, False);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw InputError(InputError::Code::failed, "cannot create the wake-up pipe");
    impl_->wakeRead = pipeEnds[0];
    impl_->wakeWrite = pipeEnds[1];
    impl_->running = true;
    impl_->thread = std::thread([display = std::move(display), opcode, wake = pipeEnds[0], onKey = std::move(onKey),
                                 impl = impl_.get()]() mutable {
        Impl::loop(std::move(display), opcode, wake, std::move(onKey));
        impl->running = false;
    });
}

void KeyWatcher::stop() {
    std::lock_guard guard(impl_->mutex);
    impl_->close();
}

bool KeyWatcher::running() const { return impl_->running.load(); }

}  // namespace vd::input
