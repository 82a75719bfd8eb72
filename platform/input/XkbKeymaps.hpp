#pragma once

// Internal to platform/input: the keymaps a virtual keyboard uploads, made
// with libxkbcommon. A keyboard that types text gets a keymap of its own
// that holds exactly the characters of the text, one key each, beside
// Shift, Control and V for the paste; the keys the program sends are read
// with it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::input::detail {

// The V key's evdev code (KEY_V), for the paste chord.
inline constexpr int kEvdevKeyV = 47;

// The text as code points (malformed bytes are skipped).
std::vector<char32_t> codePoints(const std::string& utf8);

// The keysym a character is typed with: Return for a line feed, Tab, the
// Latin-1 keysym where there is one, else the Unicode keysym.
std::uint32_t keysymFor(char32_t cp);

// The keysym presses and releases (true: pressed) that type UTF8, a press
// and a release a character, for desktops that take keysyms.
std::vector<std::pair<std::uint32_t, bool>> keysymStrokes(const std::string& utf8);

struct Keymap {
    std::string text;  // the XKB keymap, as a virtual keyboard uploads it
    // The evdev code of each keysym's key.
    std::map<std::uint32_t, int> keys;
    int shift = 0;  // evdev codes of the modifiers and V
    int control = 0;
    int v = 0;
    std::uint32_t shiftMask = 0;  // their modifier masks
    std::uint32_t controlMask = 0;
};

// Keys enough for this many keysyms besides the modifiers (a keymap's
// keycodes stop at 255).
inline constexpr std::size_t keymapCapacity = 200;

// A keymap with a key for every keysym of KEYSYMS (at most keymapCapacity),
// checked by compiling it; none when libxkbcommon refuses it.
std::optional<Keymap> keymapFor(const std::vector<std::uint32_t>& keysyms);

}  // namespace vd::input::detail
