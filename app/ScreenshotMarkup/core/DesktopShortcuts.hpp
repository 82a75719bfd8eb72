#pragma once

// The four key combinations the program takes for screenshots, which reach
// it only while no other client (the desktop or a key tool) holds them: a
// combination counts as taken while another client holds its grab. The
// running desktop's own screenshot shortcuts, which sit on other keys and
// stay as they are. Where the desktop's keyboard settings are, to free a key.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::app::shots {

struct DesktopShortcut {
    std::string label;  // what the program does with the keys
    std::string keys;   // "Shift+Super+3"
    unsigned long keysym = 0;
    unsigned modifiers = 0;  // X11 masks
};

// In the order the guide lists them: Shift+Super+3, then with Ctrl,
// Shift+Super+4, then with Ctrl.
const std::array<DesktopShortcut, 4>& desktopShortcuts();

// True for each combination another client still holds, in list order,
// asking HELD_ELSEWHERE about each.
std::vector<bool> desktopShortcutStates(
    const std::function<bool(unsigned long keysym, unsigned modifiers)>& heldElsewhere);
bool anyDesktopShortcutOn(const std::vector<bool>& states);

// A screenshot shortcut of the desktop itself, by its name there and its
// keys as the desktop ships them.
struct ScreenshotShortcut {
    std::string name;
    std::string keys;
};

// The screenshot shortcuts of the desktop that CURRENT_DESKTOP
// (XDG_CURRENT_DESKTOP, a colon-separated list) names, and where its
// settings show them: GNOME's and KDE's (Spectacle's); none elsewhere.
struct DesktopScreenshotShortcuts {
    std::string desktop;  // "GNOME", "KDE Plasma"
    std::string where;    // the path to them in the desktop's settings
    std::vector<ScreenshotShortcut> shortcuts;
};
std::optional<DesktopScreenshotShortcuts> desktopScreenshotShortcuts(const std::string& currentDesktop);

// The command that opens the desktop's keyboard shortcut settings, from
// the programs on PATH (GNOME's, else KDE's); none when neither is there.
std::optional<std::vector<std::string>> keyboardSettingsCommand(
    const std::function<bool(const std::string& program)>& installed);

}  // namespace vd::app::shots
