#pragma once

// How every text that tells the user what to do names the dictation and
// action keys: by the key's own label ("F9", "Right Alt", KDE's "Right
// Meta"), with "tap" where the key is tapped and "hold" where it is held.
// The key is tapped where the desktop reports no release (GNOME's
// shortcut runs the toggle: tap to start, tap to stop) and wherever
// hands-free makes it a toggle.
//
// The stored codes (config.json) are the other platform's virtual key
// codes; each stands for one physical key here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/Input.hpp"

namespace vd::app {

struct Settings;

namespace hotkeys {
// The physical key a stored code stands for; none for Fn (which sends no
// key event on Linux) and for codes of no key the program offers.
std::optional<vd::input::Key> physicalKey(std::uint16_t code);
// The stored code of KEY.
std::uint16_t keyCode(vd::input::Key key);
// The program's own label of a stored code: "Right Alt", "Left Shift",
// "F9", "Fn (no key event on Linux)"; "Key <code>" for a code of no key.
std::string label(std::uint16_t code);

// The key a key picker lists after its CHOICES (label and code pairs), so
// that it never reads blank, nor shows another key as chosen, while a key
// beyond them is set (config.json may hold any key): SHOWN, the key the
// page has chosen, when the choices lack it; else IN_FORCE, the saved key,
// when they lack that, so the user can go back to it until a save replaces
// it. None when the choices hold both.
std::optional<std::uint16_t> beyondChoices(const std::vector<std::pair<std::string, std::uint16_t>>& choices,
                                           std::uint16_t shown, std::optional<std::uint16_t> inForce);
}  // namespace hotkeys

// What the desktop says of its keys, for the wording.
struct KeyDesktop {
    // Whether the desktop reports a key's release; false: every press is a
    // tap (GNOME's shortcut).
    bool reportsRelease = true;
    // The desktop's own name of a key ("Right Meta" on KDE); unset: the
    // program's labels.
    std::function<std::string(vd::input::Key)> label;
    // The session's own (the desktop input backend's).
    static KeyDesktop current();
};

// The words for one key, as a text puts them together.
struct KeyWords {
    std::string key;  // "F9"
    bool taps = false;

    // "Hold" or "Tap", to begin a sentence; "hold" or "tap" inside one.
    std::string verb() const { return taps ? "Tap" : "Hold"; }
    std::string lowerVerb() const { return taps ? "tap" : "hold"; }
    // What ends a dictation: "release" or "tap it again".
    std::string end() const { return taps ? "tap it again" : "release"; }
    // "Hold F9 in any app, speak, and release" / "Tap F9 in any app, speak,
    // and tap it again".
    std::string anywhere() const { return verb() + " " + key + " in any app, speak, and " + end(); }

    bool operator==(const KeyWords&) const = default;
};

// The wording of the key of CODE on DESKTOP, with hands-free on or off.
KeyWords keyWords(std::uint16_t code, const KeyDesktop& desktop, bool handsFree);
// The same for the dictation key and the action key of SETTINGS.
KeyWords dictationKeyWords(const Settings& settings, const KeyDesktop& desktop);
KeyWords actionKeyWords(const Settings& settings, const KeyDesktop& desktop);

}  // namespace vd::app
