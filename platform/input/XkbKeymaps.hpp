#pragma once

// Internal to platform/input: the keymaps a virtual keyboard uploads, made
// with libxkbcommon. Every keymap is a whole keyboard, the user's layout as
// the compositor hands it to its clients (or US English where none can be
// read): toolkits look a shortcut's key up in the keymap, and GTK takes no
// Ctrl+V from a keymap that holds nothing but Control and V. A character
// the layout lacks is put on one of its spare keys for the text that needs
// it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::input::detail {

// The V key's evdev code (KEY_V), for the paste chord of the desktops that
// take evdev codes in their own layout.
inline constexpr int kEvdevKeyV = 47;

// The text as code points (malformed bytes are skipped).
std::vector<char32_t> codePoints(const std::string& utf8);

// The keysym a character is typed with: Return for a line feed, Tab, the
// Latin-1 keysym where there is one, else the Unicode keysym.
std::uint32_t keysymFor(char32_t cp);

// The keysym presses and releases (true: pressed) that type UTF8, a press
// and a release a character, for desktops that take keysyms.
std::vector<std::pair<std::uint32_t, bool>> keysymStrokes(const std::string& utf8);

// A key and the modifiers that give the wanted keysym on it.
struct Stroke {
    int code = 0;            // evdev code
    std::uint32_t mods = 0;  // depressed modifiers, in the keymap's own mask
    bool operator==(const Stroke&) const = default;
};

struct Keymap {
    std::string text;  // the XKB keymap, as a virtual keyboard uploads it
    // The stroke of each keysym asked for, and of the paste's keys.
    std::map<std::uint32_t, Stroke> keys;
    Stroke shift, control, v;
    std::uint32_t shiftMask = 0;  // the modifier masks of Shift and Control
    std::uint32_t controlMask = 0;
};

// The keymap of the US English layout (evdev rules, pc105), as text; empty
// when libxkbcommon finds no keyboard data.
std::string usKeymapText();

// A whole keymap (BASE) read once, from which the keymaps of texts are made.
class KeymapBase {
public:
    // None when libxkbcommon refuses BASE.
    static std::optional<KeymapBase> from(const std::string& base);

    // Whether a key of the layout's first group gives KEYSYM.
    bool has(std::uint32_t keysym) const;
    // How many keysyms the layout lacks a keymap can carry (its spare keys
    // that an X11 client can receive too).
    std::size_t spare() const;
    // The keymap with a key for every keysym of KEYSYMS: the layout's own
    // where it has one, a spare key otherwise. None when more than spare()
    // are missing, or libxkbcommon refuses the result.
    std::optional<Keymap> with(const std::vector<std::uint32_t>& keysyms) const;
    const std::string& text() const;

    struct Data;

private:
    explicit KeymapBase(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

}  // namespace vd::input::detail
