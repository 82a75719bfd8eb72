// XInput 2 raw key events on the root window arrive whichever window has
// focus. The watcher owns its display connection and one event thread.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <map>
#include <mutex>

#include "platform/input/Input.hpp"
#include "platform/input/X11Support.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11EventLoop.hpp"

namespace vd::input {

struct KeyWatcher::Impl {
    std::mutex mutex;  // serialises start and stop
    x11::EventLoop loop;

    // The handler of one watch: the modifier keys' raw presses, with the
    // keycode map renewed when the keyboard mapping changes.
    static x11::EventLoop::Handler handler(Display* display, int xiOpcode, Callback onKey) {
        return [keys = detail::modifierKeycodes(display), xiOpcode, onKey = std::move(onKey)](Display* dpy,
                                                                                              XEvent& event) mutable {
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                keys = detail::modifierKeycodes(dpy);
                return;
            }
            if (event.type != GenericEvent || event.xcookie.extension != xiOpcode) return;
            if (!XGetEventData(dpy, &event.xcookie)) return;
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
        };
    }
};

KeyWatcher::KeyWatcher() : impl_(std::make_unique<Impl>()) {}

KeyWatcher::~KeyWatcher() { stop(); }

void KeyWatcher::start(Callback onKey) {
    std::lock_guard guard(impl_->mutex);
    impl_->loop.stop();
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
    // Lost on this thread, the connection may not move to another.
    if (x11::connectionLost(dpy)) throw InputError(InputError::Code::noDisplay, "the X server went away");
    auto onEvent = Impl::handler(dpy, opcode, std::move(onKey));
    if (!impl_->loop.start(display.release(), std::move(onEvent), "the key watcher")) {
        throw InputError(InputError::Code::failed, "cannot create the wake-up pipe");
    }
}

void KeyWatcher::stop() {
    std::lock_guard guard(impl_->mutex);
    impl_->loop.stop();
}

bool KeyWatcher::running() const { return impl_->loop.running(); }

}  // namespace vd::input
