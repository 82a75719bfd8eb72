/*
 * Keeps a fixed table of key combinations and answers questions about it and about the running
 * desktop. The states are built by walking the table in order, so a state's index is also its
 * combination's index. Nothing here asks the system itself: who holds a key, which desktop runs
 * and which programs are installed all come from the caller.
 */
#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"

#include <algorithm>

namespace vd::app::shots {

namespace {

// These bits match X11's ShiftMask, ControlMask and Mod4Mask, so a table entry's modifiers can be
// compared with X masks directly.
constexpr unsigned kShift = 1u << 0;
constexpr unsigned kControl = 1u << 2;
constexpr unsigned kSuper = 1u << 6;

}  // namespace

const std::array<DesktopShortcut, 4>& desktopShortcuts() {
    static const std::array<DesktopShortcut, 4> list = {{
        {"Capture the screen under the pointer", "Shift+Super+3", 0x33, kShift | kSuper},
        {"The same, with Ctrl", "Ctrl+Shift+Super+3", 0x33, kControl | kShift | kSuper},
        {"Capture an area or a window", "Shift+Super+4", 0x34, kShift | kSuper},
        {"The same, with Ctrl", "Ctrl+Shift+Super+4", 0x34, kControl | kShift | kSuper},
    }};
    return list;
}

std::vector<bool> desktopShortcutStates(const std::function<bool(unsigned long, unsigned)>& heldElsewhere) {
    std::vector<bool> states;
    // The check runs once per entry, even after one is found held, so the result has as many
    // elements as the table.
    for (const auto& s : desktopShortcuts()) states.push_back(heldElsewhere(s.keysym, s.modifiers));
    return states;
}

bool anyDesktopShortcutOn(const std::vector<bool>& states) {
    return std::any_of(states.begin(), states.end(), [](bool on) { return on; });
}

std::optional<DesktopScreenshotShortcuts> desktopScreenshotShortcuts(const std::string& currentDesktop) {
    std::vector<std::string> names;
    // An end past the last colon is clamped to the size, so the next start exceeds it and the loop
    // stops. "ubuntu:GNOME" (12 characters) gives "ubuntu" for start 0, "GNOME" for start 7, then
    // ends at 13. An empty string gives one empty name, which matches no desktop.
    for (std::size_t start = 0; start <= currentDesktop.size();) {
        const auto end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        names.push_back(currentDesktop.substr(start, end - start));
        start = end + 1;
    }
    // Compares whole entries, case included, so "GNOME-Classic" alone is not taken for "GNOME".
    const auto named = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    // The names and keys GNOME Shell 43 and Spectacle 22.12 ship.
    if (named("GNOME")) {
        return DesktopScreenshotShortcuts{"GNOME",
                                          "Settings → Keyboard → View and Customize Shortcuts → Screenshots",
                                          {{"Take a screenshot interactively", "Print"},
                                           {"Take a screenshot", "Shift+Print"},
                                           {"Take a screenshot of a window", "Alt+Print"},
                                           {"Record a screencast interactively", "Ctrl+Shift+Alt+R"}}};
    }
    if (named("KDE")) {
        return DesktopScreenshotShortcuts{"KDE Plasma",
                                          "System Settings → Shortcuts → Spectacle",
                                          {{"Launch Spectacle", "Print"},
                                           {"Capture Entire Desktop", "Shift+Print"},
                                           {"Capture Active Window", "Meta+Print"},
                                           {"Capture Rectangular Region", "Meta+Shift+Print"},
                                           {"Capture Window Under Cursor", "Meta+Ctrl+Print"}}};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> keyboardSettingsCommand(
    const std::function<bool(const std::string&)>& installed) {
    // Program and argument stay separate elements, not one shell line. With both programs
    // installed, GNOME's is chosen, whatever desktop is running.
    if (installed("gnome-control-center")) return std::vector<std::string>{"gnome-control-center", "keyboard"};
    if (installed("systemsettings")) return std::vector<std::string>{"systemsettings", "kcm_keys"};
    return std::nullopt;
}

}  // namespace vd::app::shots
