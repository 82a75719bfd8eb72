// Global keys are passive grabs on the root window. The server ignores no
// modifier, so each combination is grabbed four times: plain, with Num Lock
// (Mod2), with Caps Lock, and with both, or a press would not reach us
// while either is on. A grab another client holds already fails with
// BadAccess, reported asynchronously, hence the error trap.
//
// The probe for a key held elsewhere grabs it from a connection of its own,
// so it meets the program's own grabs as BadAccess too. Every grab of this
// process is therefore noted below: a key we hold is, by X's rule of one
// passive grab per combination, held by no one else, and it is not probed.

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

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

// The combinations this process holds, one entry per registered key (the
// same key twice on one connection is one grab). The lock is held across
// every grab and release, ours and the probe's, so the probe's instant
// grab never refuses one of our registrations, and never finds one of our
// grabs before it is noted or after it is forgotten.
struct OwnGrabs {
    std::mutex mutex;
    std::multiset<std::pair<int, unsigned>> held;

    bool holds(int keycode, unsigned modifiers) const { return held.count({keycode, modifiers}) > 0; }
    void forget(int keycode, unsigned modifiers) {
        const auto it = held.find({keycode, modifiers});
        if (it != held.end()) held.erase(it);
    }
};

// Never destroyed: a HotKeys of static lifetime may end after it.
OwnGrabs& ownGrabs() {
    static auto* grabs = new OwnGrabs;
    return *grabs;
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
        }, "the global keys");
    }
};

HotKeys::HotKeys() : impl_(std::make_unique<Impl>()) {}

HotKeys::~HotKeys() {
    std::lock_guard guard(impl_->mutex);
    OwnGrabs& own = ownGrabs();
    // Released before they are forgotten (the connection's end would drop
    // them too, but not by the time a probe may look).
    const bool released = impl_->loop.run([&](Display* d) {
        std::lock_guard held(own.mutex);
        for (const auto& [id, key] : impl_->keys) {
            ungrabAll(d, key.keycode, key.modifiers);
            own.forget(key.keycode, key.modifiers);
        }
        impl_->keys.clear();
    });
    impl_->loop.stop();
    if (!released) {
        // The server went away first: its grabs went with it.
        std::lock_guard held(own.mutex);
        for (const auto& [id, key] : impl_->keys) own.forget(key.keycode, key.modifiers);
    }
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
        OwnGrabs& own = ownGrabs();
        std::lock_guard held(own.mutex);
        result.status = grabAll(d, keycode, modifiers);
        if (result.status == 0) {
            own.held.insert({keycode, modifiers});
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
        OwnGrabs& own = ownGrabs();
        std::lock_guard held(own.mutex);
        own.forget(keycode, modifiers);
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
    OwnGrabs& own = ownGrabs();
    std::lock_guard held(own.mutex);
    if (own.holds(keycode, modifiers)) return false;
    const int error = grabAll(display.get(), keycode, modifiers);
    if (error == 0) ungrabAll(display.get(), keycode, modifiers);
    return error == BadAccess;
}

}  // namespace vd::input
