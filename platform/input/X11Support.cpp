/*
 * Answers questions about a key from one constant table, and asks an X server where those keys sit
 * and which input extensions it has. Lookups by Key go through factsOf, while lookups of keycodes
 * go through keyNames, which reads the server's XKB names anew. No result is kept between calls,
 * so each answer reflects the server at that moment and costs requests to it.
 */
#include "platform/input/X11Support.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>

#include "platform/x11/X11Connection.hpp"

namespace vd::input {

namespace {

struct KeyFacts {
    Key key;
    const char* name;
    const char* keysym;
    int evdev;
    const char* xkbName;  // the key's XKB position name
};

// evdev codes from linux/input-event-codes.h; XKB names from the evdev keycodes.
constexpr KeyFacts kKeys[] = {
    {Key::leftAlt, "left Alt", "Alt_L", 56, "LALT"},
    {Key::rightAlt, "right Alt", "Alt_R", 100, "RALT"},
    {Key::leftSuper, "left Super", "Super_L", 125, "LWIN"},
    {Key::rightSuper, "right Super", "Super_R", 126, "RWIN"},
    {Key::leftShift, "left Shift", "Shift_L", 42, "LFSH"},
    {Key::rightShift, "right Shift", "Shift_R", 54, "RTSH"},
    {Key::leftControl, "left Control", "Control_L", 29, "LCTL"},
    {Key::rightControl, "right Control", "Control_R", 97, "RCTL"},
    {Key::f1, "F1", "F1", 59, "FK01"},
    {Key::f2, "F2", "F2", 60, "FK02"},
    {Key::f3, "F3", "F3", 61, "FK03"},
    {Key::f4, "F4", "F4", 62, "FK04"},
    {Key::f5, "F5", "F5", 63, "FK05"},
    {Key::f6, "F6", "F6", 64, "FK06"},
    {Key::f7, "F7", "F7", 65, "FK07"},
    {Key::f8, "F8", "F8", 66, "FK08"},
    {Key::f9, "F9", "F9", 67, "FK09"},
    {Key::f10, "F10", "F10", 68, "FK10"},
    {Key::f11, "F11", "F11", 87, "FK11"},
    {Key::f12, "F12", "F12", 88, "FK12"},
};

// A key without a row gets the first one, so a Key added without a row would pass for left Alt in
// every lookup.
const KeyFacts& factsOf(Key key) {
    for (const auto& facts : kKeys) {
        if (facts.key == key) return facts;
    }
    return kKeys[0];
}

}  // namespace

const char* keyName(Key key) { return factsOf(key).name; }

// Rests on the order of Key's values: whatever comes before f1 counts as a modifier.
bool isModifier(Key key) { return key < Key::f1; }

int evdevCode(Key key) { return factsOf(key).evdev; }

const char* keysymName(Key key) { return factsOf(key).keysym; }

namespace detail {

void DisplayCloser::operator()(_XDisplay* display) const {
    x11::closeDisplay(display);
}

DisplayPtr openDisplay() { return DisplayPtr(x11::openDisplay()); }

namespace {

// Reads the XKB key names once per call; empty when XKB does not answer.
std::map<std::string, int> keyNames(Display* display) {
    std::map<std::string, int> out;
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!desc) return out;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
            // An XKB name such as "RALT" fills all its bytes with no terminator; the extra zeroed
            // byte ends the string.
            char name[XkbKeyNameLength + 1] = {};
            std::memcpy(name, desc->names->keys[kc].name, XkbKeyNameLength);
            // Unnamed keycodes are skipped, and of two keycodes with one name the lower is kept.
            if (name[0]) out.emplace(name, kc);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return out;
}

}  // namespace

// Covers the function keys too. Matching by position finds right Alt at "RALT" even where the
// layout gives that key another keysym.
std::map<int, Key> modifierKeycodes(_XDisplay* display) {
    std::map<int, Key> out;
    const auto names = keyNames(display);
    for (const auto& facts : kKeys) {
        if (auto it = names.find(facts.xkbName); it != names.end()) out.emplace(it->second, facts.key);
    }
    // Keysyms are tried only when no position matched; a partial match is returned as it is.
    if (!out.empty()) return out;
    for (const auto& facts : kKeys) {
        const KeyCode kc = XKeysymToKeycode(display, XStringToKeysym(facts.keysym));
        if (kc != 0) out.emplace(kc, facts.key);
    }
    return out;
}

bool hasXInput2(_XDisplay* display) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    // XIQueryVersion reads the version the client supports from these and overwrites them with the
    // server's, so they must be set first.
    int major = 2, minor = 0;
    return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

bool hasXTest(_XDisplay* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
}

// Gives nullopt both for an unknown name and when XKB does not answer.
std::optional<int> keycodeAt(_XDisplay* display, const std::string& name) {
    const auto names = keyNames(display);
    if (auto it = names.find(name); it != names.end()) return it->second;
    return std::nullopt;
}

}  // namespace detail
}  // namespace vd::input
