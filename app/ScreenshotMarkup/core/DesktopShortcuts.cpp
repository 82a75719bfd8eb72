#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"

#include <algorithm>

namespace vd::app::shots {

namespace {

constexpr unsigned kShift = 1u << 0;
constexpr unsigned kControl = 1u << 2;
constexpr unsigned kSuper = 1u << 6;

}  // namespace

const std::array<DesktopShortcut, 4>& desktopShortcuts() {
    static const std::array<DesktopShortcut, 4> list = {{
        {"28", "Save picture of screen as a file", "Shift+Super+3", 0x33, kShift | kSuper},
        {"29", "Copy picture of screen to the clipboard", "Ctrl+Shift+Super+3", 0x33, kControl | kShift | kSuper},
        {"30", "Save picture of selected area as a file", "Shift+Super+4", 0x34, kShift | kSuper},
        {"31", "Copy picture of selected area to the clipboard", "Ctrl+Shift+Super+4", 0x34,
         kControl | kShift | kSuper},
    }};
    return list;
}

std::vector<bool> desktopShortcutStates(const std::function<bool(unsigned long, unsigned)>& heldElsewhere) {
    std::vector<bool> states;
    for (const auto& s : desktopShortcuts()) states.push_back(heldElsewhere(s.keysym, s.modifiers));
    return states;
}

bool anyDesktopShortcutOn(const std::vector<bool>& states) {
    return std::any_of(states.begin(), states.end(), [](bool on) { return on; });
}

std::optional<std::vector<std::string>> keyboardSettingsCommand(
    const std::function<bool(const std::string&)>& installed) {
    if (installed("gnome-control-center")) return std::vector<std::string>{"gnome-control-center", "keyboard"};
    if (installed("systemsettings")) return std::vector<std::string>{"systemsettings", "kcm_keys"};
    return std::nullopt;
}

}  // namespace vd::app::shots
