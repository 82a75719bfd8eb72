#pragma once

// What the desktop session lets the dictation keys be, for the key pickers
// of the setup wizard and the settings page: the desktop's names for the
// keys, the function keys where a modifier alone cannot be a shortcut (KDE
// Plasma, GNOME), what to say when the chosen key cannot work here and
// which key to offer instead, whether presses are taps (GNOME), and the
// desktop's own shortcut where the key lives in its settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/KeyWording.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "platform/input/Input.hpp"

namespace vd::input {
class DesktopInput;
}

namespace vd::app {

class DesktopKeys {
public:
    // What is known of the desktop; tests make their own.
    struct Facts {
        bool modifierAlone = true;
        bool reportsRelease = true;
        bool usesDesktopShortcuts = false;
        // The desktop's name for a key; unset: the program's own labels.
        std::function<std::string(vd::input::Key)> label;
        // GNOME's shortcut of a role ("dictation", "action"), added, set,
        // removed.
        std::function<std::optional<vd::input::Key>(const std::string& role)> shortcut;
        std::function<bool(const std::string& role, vd::input::Key key, const std::string& name,
                           const std::string& command)>
            setShortcut;
        std::function<bool(const std::string& role)> removeShortcut;
        // The command a shortcut runs to reach the running program.
        std::string program;
        // How this desktop lets the program see its key, in a few words
        // ("XInput2", "the GlobalShortcuts portal"); empty where nothing does.
        std::string keysWay;
    };
    static Facts of(vd::input::DesktopInput& desktop);

    explicit DesktopKeys(Facts facts);
    // The session's own.
    static DesktopKeys current();

    // The desktop's label of CODE ("Right Meta" on KDE), the catalogue's
    // "Key <code>" for a code it does not know.
    std::string label(std::uint16_t code) const;
    // The pickers' entries: the catalogue's keys under the desktop's labels,
    // the function keys added where a modifier alone cannot be one.
    std::vector<std::pair<std::string, std::uint16_t>> choices() const;
    bool usable(std::uint16_t code) const;
    // Empty when CODE works here; otherwise what to tell the user. It names
    // no other key: the button beside it offers one (instead()).
    std::string notice(std::uint16_t code) const;
    // A key that works here in place of CODE, not AVOID (F9, else F8).
    std::optional<std::uint16_t> instead(std::uint16_t code, std::uint16_t avoid) const;
    // Whether each press is a tap (no release is reported).
    bool tapsOnly() const { return !facts_.reportsRelease; }
    // How the texts that tell the user what to do name the key of CODE and
    // what to do with it, with hands-free on or off.
    KeyWords words(std::uint16_t code, bool handsFree) const;
    // What the wording needs of this desktop.
    KeyDesktop keyDesktop() const;
    // How the key reaches the program here, for the texts that say what
    // it needs; empty where nothing does.
    const std::string& keysWay() const { return facts_.keysWay; }
    bool usesDesktopShortcuts() const { return facts_.usesDesktopShortcuts; }

    // GNOME's shortcuts of both keys: whether the dictation key's is there,
    // adding (or updating) them, removing them.
    bool shortcutAdded() const;
    bool addShortcuts(std::uint16_t dictation, std::uint16_t action) const;
    void removeShortcuts() const;
    // What the shortcuts run: the toggle's small client beside the program
    // where it is installed, else the program with --dictation-toggle.
    std::string toggleCommand() const;
    // What to say when GNOME's settings refuse the shortcuts: the way to add
    // it by hand, with the command.
    std::string refusedText() const;

    // Everything above as the settings page takes it.
    DictationKeyChoices pickerChoices() const;

private:
    Facts facts_;
};

}  // namespace vd::app
