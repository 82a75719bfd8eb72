#pragma once

// Internal to platform/input: the display connection and the keyboard's
// physical key names shared by the layer's sources.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/input/Input.hpp"

struct _XDisplay;

namespace vd::input::detail {

// A display connection closed with the object; null when none opens. Its
// server's end makes its calls fail (x11::connectionLost tells) instead of
// ending the process.
struct DisplayCloser {
    void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;
DisplayPtr openDisplay();

// The keycodes of the dictation keys (modifiers and function keys), found
// by the keyboard's physical key names (XKB), else by their keysyms.
std::map<int, Key> modifierKeycodes(_XDisplay* display);

// The keycode of the key at XKB position NAME ("AB04" is the V key of a US
// keyboard); none when the server does not say.
std::optional<int> keycodeAt(_XDisplay* display, const std::string& name);

// Whether the server offers XInput 2.
bool hasXInput2(_XDisplay* display);
// Whether the server offers XTest (synthesized input).
bool hasXTest(_XDisplay* display);

}  // namespace vd::input::detail
