#pragma once

// The desktop's own four screenshot shortcuts, which answer before the
// program's global keys while the desktop holds them: a combination counts
// as on while another client holds its grab. Where the desktop's keyboard
// settings are, to switch them off.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::app::shots {

struct DesktopShortcut {
    std::string id;     // "28" … "31", the order the guide lists them in
    std::string label;  // what the guide calls it
    std::string keys;   // "Shift+Super+3"
    unsigned long keysym = 0;
    unsigned modifiers = 0;  // X11 masks
};

const std::array<DesktopShortcut, 4>& desktopShortcuts();

// True for each shortcut the desktop still holds, in list order, asking
// HELD_ELSEWHERE about each combination.
std::vector<bool> desktopShortcutStates(
    const std::function<bool(unsigned long keysym, unsigned modifiers)>& heldElsewhere);
bool anyDesktopShortcutOn(const std::vector<bool>& states);

// The command that opens the desktop's keyboard shortcut settings, from
// the programs on PATH (GNOME's, else KDE's); none when neither is there.
std::optional<std::vector<std::string>> keyboardSettingsCommand(
    const std::function<bool(const std::string& program)>& installed);

}  // namespace vd::app::shots
