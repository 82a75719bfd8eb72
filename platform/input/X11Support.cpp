#include "platform/input/X11Support.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace vd::input {

const char* keyName(Key key) {
    switch (key) {
        case Key::leftAlt: return "left Alt";
        case Key::rightAlt: return "right Alt";
        case Key::leftSuper: return "left Super";
        case Key::rightSuper: return "right Super";
        case Key::leftShift: return "left Shift";
        case Key::rightShift: return "right Shift";
        case Key::leftControl: return "left Control";
        case Key::rightControl: return "right Control";
    }
    return "key";
}

namespace detail {

void DisplayCloser::operator()(_XDisplay* display) const {
    if (display) XCloseDisplay(display);
}

DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

namespace {

// Reads the XKB key names once per call; empty when XKB does not answer.
std::map<std::string, int> keyNames(Display* display) {
    std::map<std::string, int> out;
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!desc) return out;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
            char name[XkbKeyNameLength + 1] = {};
            std::memcpy(name, desc->names->keys[kc].name, XkbKeyNameLength);
            if (name[0]) out.emplace(name, kc);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return out;
}

}  // namespace

std::map<int, Key> modifierKeycodes(_XDisplay* display) {
    std::map<int, Key> out;
    const auto names = keyNames(display);
    const std::pair<const char*, Key> places[] = {
        {"LALT", Key::leftAlt},   {"RALT", Key::rightAlt},   {"LWIN", Key::leftSuper},   {"RWIN", Key::rightSuper},
        {"LFSH", Key::leftShift}, {"RTSH", Key::rightShift}, {"LCTL", Key::leftControl}, {"RCTL", Key::rightControl},
    };
    for (const auto& [name, key] : places) {
        if (auto it = names.find(name); it != names.end()) out.emplace(it->second, key);
    }
    if (!out.empty()) return out;
    const std::pair<KeySym, Key> symbols[] = {
        {XK_Alt_L, Key::leftAlt},         {XK_Alt_R, Key::rightAlt},         {XK_Super_L, Key::leftSuper},
        {XK_Super_R, Key::rightSuper},    {XK_Shift_L, Key::leftShift},      {XK_Shift_R, Key::rightShift},
        {XK_Control_L, Key::leftControl}, {XK_Control_R, Key::rightControl},
    };
    for (const auto& [sym, key] : symbols) {
        const KeyCode kc = XKeysymToKeycode(display, sym);
        if (kc != 0) out.emplace(kc, key);
    }
    return out;
}

std::optional<int> keycodeAt(_XDisplay* display, const std::string& name) {
    const auto names = keyNames(display);
    if (auto it = names.find(name); it != names.end()) return it->second;
    return std::nullopt;
}

}  // namespace detail
}  // namespace vd::input
