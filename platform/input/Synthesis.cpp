// Synthesized keystrokes (XTest), the active window and keyboard grabs.
// Each call opens its own short-lived display connection.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/Input.hpp"
#include "platform/input/X11Support.hpp"
#include "platform/input/XkbKeymaps.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace vd::input {
namespace {

void tap(Display* dpy, KeyCode kc, bool down) { XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime); }

// Releases every modifier key the server sees held.
void releaseModifiers(Display* dpy) {
    char keymap[32] = {};
    XQueryKeymap(dpy, keymap);
    XModifierKeymap* mods = XGetModifierMapping(dpy);
    if (!mods) return;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        const KeyCode kc = mods->modifiermap[i];
        if (kc != 0 && (keymap[kc / 8] & (1 << (kc % 8)))) tap(dpy, kc, false);
    }
    XFreeModifiermap(mods);
}

// A keycode with no symbols, to lend to characters the map lacks.
std::optional<KeyCode> spareKeycode(Display* dpy) {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!map) return std::nullopt;
    std::optional<KeyCode> found;
    for (int kc = maxCode; kc >= minCode && !found; --kc) {
        bool empty = true;
        for (int j = 0; j < perCode; ++j) {
            if (map[(kc - minCode) * perCode + j] != NoSymbol) empty = false;
        }
        if (empty) found = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return found;
}

void mapSpare(Display* dpy, KeyCode kc, KeySym sym) {
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, kc, 2, both, 1);
    XSync(dpy, False);
    // Clients reread the map when told it changed; give them a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

}  // namespace

bool syntheticInputAvailable() {
    // A server does not lose an extension: asked once per display.
    static std::mutex lock;
    static std::map<std::string, bool> known;
    const char* name = std::getenv("DISPLAY");
    const std::string key = name ? name : "";
    std::lock_guard guard(lock);
    if (const auto it = known.find(key); it != known.end()) return it->second;
    auto display = detail::openDisplay();
    if (!display) return false;  // no answer yet: ask again next time
    return known[key] = detail::hasXTest(display.get());
}

bool postPaste(PasteChord chord) {
    auto display = detail::openDisplay();
    if (!display || !detail::hasXTest(display.get())) return false;
    Display* dpy = display.get();
    releaseModifiers(dpy);
    if (chord == PasteChord::shiftInsert) {
        const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        const KeyCode insert = XKeysymToKeycode(dpy, XK_Insert);
        if (shift == 0 || insert == 0) return false;
        tap(dpy, shift, true);
        tap(dpy, insert, true);
        tap(dpy, insert, false);
        tap(dpy, shift, false);
        XSync(dpy, False);
        return true;
    }
    KeyCode v = XKeysymToKeycode(dpy, XK_v);
    if (v == 0) {
        if (auto at = detail::keycodeAt(dpy, "AB04")) v = static_cast<KeyCode>(*at);
    }
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (v == 0 || control == 0 || (chord == PasteChord::controlShift && shift == 0)) return false;
    tap(dpy, control, true);
    if (chord == PasteChord::controlShift) tap(dpy, shift, true);
    tap(dpy, v, true);
    tap(dpy, v, false);
    if (chord == PasteChord::controlShift) tap(dpy, shift, false);
    tap(dpy, control, false);
    XSync(dpy, False);
    return true;
}

bool maskLoneModifier() {
    auto display = detail::openDisplay();
    if (!display || !detail::hasXTest(display.get())) return false;
    Display* dpy = display.get();
    const auto spare = spareKeycode(dpy);
    if (!spare) return false;
    tap(dpy, *spare, true);
    tap(dpy, *spare, false);
    XSync(dpy, False);
    return true;
}

bool typeText(const std::string& utf8) {
    auto display = detail::openDisplay();
    if (!display || !detail::hasXTest(display.get())) return false;
    Display* dpy = display.get();
    releaseModifiers(dpy);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    std::optional<KeyCode> spare;
    bool spareUsed = false;
    for (const char32_t cp : detail::codePoints(utf8)) {
        const KeySym sym = detail::keysymFor(cp);
        KeyCode kc = XKeysymToKeycode(dpy, sym);
        bool shifted = false;
        bool direct = false;
        if (kc != 0) {
            if (XkbKeycodeToKeysym(dpy, kc, 0, 0) == sym) {
                direct = true;
            } else if (XkbKeycodeToKeysym(dpy, kc, 0, 1) == sym && shift != 0) {
                direct = shifted = true;
            }
        }
        if (!direct) {
            if (!spare) spare = spareKeycode(dpy);
            if (!spare) continue;  // nowhere to put it
            kc = *spare;
            mapSpare(dpy, kc, sym);
            spareUsed = true;
        }
        if (shifted) tap(dpy, shift, true);
        tap(dpy, kc, true);
        tap(dpy, kc, false);
        if (shifted) tap(dpy, shift, false);
        XSync(dpy, False);
    }
    if (spareUsed) {
        // Let the last borrowed character arrive before the key is cleared.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        mapSpare(dpy, *spare, NoSymbol);
    }
    return true;
}

namespace {

// The root window's _NET_ACTIVE_WINDOW; 0 when the window manager does not
// set it.
Window netActiveWindow(Display* dpy) {
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
    if (active == None) return 0;
    Window window = 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return window;
}

}  // namespace

std::optional<unsigned long> activeWindowId() {
    auto display = detail::openDisplay();
    if (!display) return std::nullopt;
    const Window window = netActiveWindow(display.get());
    return window != 0 ? std::optional<unsigned long>(window) : std::nullopt;
}

bool requestActivation(unsigned long window) {
    auto display = detail::openDisplay();
    if (!display) return false;
    Display* dpy = display.get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from a pager, which window managers honour
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(dpy, False);
    return true;
}

namespace {

// WINDOW's parent; 0 when the server cannot say.
Window parentOf(Display* dpy, Window window) {
    Window parent = 0, rootReturn = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, window, &rootReturn, &parent, &kids, &count)) return 0;
    if (kids) XFree(kids);
    return parent;
}

// The process that _NET_WM_PID names on WINDOW, or on its nearest ancestor
// that names one; 0 when none does, or when WM_CLIENT_MACHINE there names
// another machine (its number would name some unrelated process here).
long localProcessOf(Display* dpy, Window window) {
    const Window root = DefaultRootWindow(dpy);
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    if (pidAtom == None) return 0;
    for (int depth = 0; window != 0 && window != root && depth < 32; ++depth) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = 0;
        bool said = false;
        if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (type == XA_CARDINAL && format == 32 && count == 1) {
                said = true;
                pid = *reinterpret_cast<long*>(data);
            }
            XFree(data);
        }
        if (said) {
            if (pid <= 0 || pid > std::numeric_limits<int>::max()) return 0;
            XTextProperty machine{};
            if (XGetWMClientMachine(dpy, window, &machine)) {
                const std::string named(reinterpret_cast<const char*>(machine.value), machine.nitems);
                if (machine.value) XFree(machine.value);
                char host[256] = {};
                if (::gethostname(host, sizeof host - 1) != 0 || named != host) return 0;
            }
            return pid;
        }
        window = parentOf(dpy, window);
    }
    return 0;
}

// What WINDOW's class hint, or its nearest ancestor's, says; none for no
// window. A hint that names no application (a GTK 4 window without an
// application id has an empty one, or none) leaves the name to the
// window's process.
std::optional<WindowInfo> describeWindow(Display* dpy, Window window) {
    const Window root = DefaultRootWindow(dpy);
    if (window == 0 || window == root) return std::nullopt;
    WindowInfo info;
    // The class hint sits on the top-level window; climb to it.
    Window w = window;
    for (int depth = 0; w != 0 && w != root && depth < 32; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(dpy, w, &hint)) {
            info.id = w;
            if (hint.res_class && *hint.res_class) info.applicationName = hint.res_class;
            if (hint.res_name) info.instanceName = hint.res_name;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            break;
        }
        w = parentOf(dpy, w);
    }
    if (!info.applicationName && info.instanceName.empty()) {
        if (const long pid = localProcessOf(dpy, window)) info.applicationName = vd::sys::processName(pid);
    }
    return info;
}

}  // namespace

std::optional<WindowInfo> activeWindow() {
    auto display = detail::openDisplay();
    if (!display) return std::nullopt;
    Display* dpy = display.get();
    Window window = netActiveWindow(dpy);
    if (window == 0) {
        // No window manager says: the window with input focus.
        int revert = 0;
        XGetInputFocus(dpy, &window, &revert);
        if (window == PointerRoot || window == None) window = 0;
    }
    return describeWindow(dpy, window);
}

std::optional<WindowInfo> managedActiveWindow() {
    auto display = detail::openDisplay();
    if (!display) return std::nullopt;
    return describeWindow(display.get(), netActiveWindow(display.get()));
}

bool keyboardGrabbedElsewhere() {
    auto display = detail::openDisplay();
    if (!display) return false;
    Display* dpy = display.get();
    const int status = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        XUngrabKeyboard(dpy, CurrentTime);
        XSync(dpy, False);
        return false;
    }
    return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace vd::input
