// Global keys are passive grabs on the root window. The server ignores no
// modifier, so each combination is grabbed four times: plain, with Num Lock
// (Mod2), with Caps Lock, and with both, or a press would not reach us
// while either is on. A grab another client holds already fails with
// BadAccess, reported asynchronously, hence the error trap.

#include <X11/Xlib.h>

#include <map>
#include <mutex>

#include "platform/input/Input.hpp"
#include "platform/input/X11Support.hpp"
#include "platform/x11/X11ErrorTrap.hpp"
#include "platform/x11/X11EventLoop.hpp"

namespace vd::input {

namespace {

constexpr unsigned kIgnored[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};

// Grabs every variant; the first error, after releasing what was taken.
int grabAll(Display* d, int keycode, unsigned modifiers) {
    x11::ErrorTrap trap(d);
    for (unsigned extra : kIgnored) {
        XGrabKey(d, keycode, modifiers | extra, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    }
    const int error = trap.errorCode();
    if (error != 0) {
        for (unsigned extra : kIgnored) XUngrabKey(d, keycode, modifiers | extra, DefaultRootWindow(d));
    }
    return error;
}

void ungrabAll(Display* d, int keycode, unsigned modifiers) {
    x11::ErrorTrap trap(d);
    for (unsigned extra : kIgnored) XUngrabKey(d, keycode, modifiers | extra, DefaultRootWindow(d));
}

}  // namespace

struct HotKeys::Impl {
    struct Key {
        int keycode;
        unsigned modifiers;
        std::function<void()> onPress;
    };
    std::mutex mutex;
    x11::EventLoop loop;
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, Key> keys;  // touched on the loop's thread only

    bool ensureLoop() {
        if (loop.running()) return true;
        detail::DisplayPtr display = detail::openDisplay();
        if (!display) return false;
        return loop.start(display.release(), [this](Display*, XEvent& event) {
            if (event.type != KeyPress) return;
            const unsigned state = event.xkey.state & ~(Mod2Mask | LockMask);
            for (const auto& [id, key] : keys) {
                if (key.keycode == static_cast<int>(event.xkey.keycode) && key.modifiers == state && key.onPress) {
                    key.onPress();
                }
            }
        });
    }
};

HotKeys::HotKeys() : impl_(std::make_unique<Impl>()) {}

HotKeys::~HotKeys() {
    // Grabs end with the connection.
    impl_->loop.stop();
}

HotKeys::Registration HotKeys::add(unsigned long keysym, unsigned modifiers, std::function<void()> onPress) {
    std::lock_guard guard(impl_->mutex);
    const std::uint32_t id = impl_->nextId++;
    if (!impl_->ensureLoop()) return {std::nullopt, -1};
    Registration result{std::nullopt, -1};
    impl_->loop.run([&](Display* d) {
        const int keycode = XKeysymToKeycode(d, keysym);
        if (keycode == 0) {
            result.status = BadValue;
            return;
        }
        result.status = grabAll(d, keycode, modifiers);
        if (result.status == 0) {
            impl_->keys[id] = {keycode, modifiers, std::move(onPress)};
            result.id = id;
        }
    });
    return result;
}

void HotKeys::remove(std::uint32_t id) {
    std::lock_guard guard(impl_->mutex);
    impl_->loop.run([&](Display* d) {
        auto it = impl_->keys.find(id);
        if (it == impl_->keys.end()) return;
        const auto [keycode, modifiers, onPress] = it->second;
        impl_->keys.erase(it);
        // Another key may use the same combination: keep its grab.
        for (const auto& [other, key] : impl_->keys) {
            if (key.keycode == keycode && key.modifiers == modifiers) return;
        }
        ungrabAll(d, keycode, modifiers);
    });
}

bool hotKeyHeldElsewhere(unsigned long keysym, unsigned modifiers) {
    detail::DisplayPtr display = detail::openDisplay();
    if (!display) return false;
    const int keycode = XKeysymToKeycode(display.get(), keysym);
    if (keycode == 0) return false;
    const int error = grabAll(display.get(), keycode, modifiers);
    if (error == 0) ungrabAll(display.get(), keycode, modifiers);
    return error == BadAccess;
}

}  // namespace vd::input
