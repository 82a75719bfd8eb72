/*
 * Turns a stored key code into the words used for that key. One table serves lookups in both
 * directions, and keyWords prefers the desktop's name for the key, then the table's label, then
 * the bare number. Whether the user taps or holds comes from the hands-free setting and the
 * desktop's release reporting.
 */
#include "app/core/KeyWording.hpp"

#include <algorithm>
#include <utility>

#include "app/core/Settings.hpp"
#include "platform/input/Desktop.hpp"

namespace vd::app {
namespace hotkeys {
namespace {

using vd::input::Key;

// An empty key marks a code that has a label but sends no key event here, as 63 does.
struct StoredKey {
    std::uint16_t code;
    std::optional<Key> key;
    const char* label;
};

// The codes name the keys of the other platform's keyboard (its virtual
// key codes, as config.json keeps them); these are the keys they stand for
// here.
constexpr StoredKey kKeys[] = {
    {61, Key::rightAlt, "Right Alt"},
    {58, Key::leftAlt, "Left Alt"},
    {54, Key::rightSuper, "Right Super"},
    {55, Key::leftSuper, "Left Super"},
    {56, Key::leftShift, "Left Shift"},
    {60, Key::rightShift, "Right Shift"},
    {59, Key::leftControl, "Left Control"},
    {62, Key::rightControl, "Right Control"},
    {63, std::nullopt, "Fn (no key event on Linux)"},
    {122, Key::f1, "F1"},
    {120, Key::f2, "F2"},
    {99, Key::f3, "F3"},
    {118, Key::f4, "F4"},
    {96, Key::f5, "F5"},
    {97, Key::f6, "F6"},
    {98, Key::f7, "F7"},
    {100, Key::f8, "F8"},
    {101, Key::f9, "F9"},
    {109, Key::f10, "F10"},
    {103, Key::f11, "F11"},
    {111, Key::f12, "F12"},
};

const StoredKey* find(std::uint16_t code) {
    for (const auto& stored : kKeys) {
        if (stored.code == code) return &stored;
    }
    return nullptr;
}

}  // namespace

std::optional<Key> physicalKey(std::uint16_t code) {
    const auto* stored = find(code);
    return stored ? stored->key : std::nullopt;
}

std::uint16_t keyCode(Key key) {
    for (const auto& stored : kKeys) {
        // An empty optional equals no key, so the row for 63 never matches. The 0 returned after
        // the loop is not a code in the table.
        if (stored.key == key) return stored.code;
    }
    return 0;
}

std::string label(std::uint16_t code) {
    const auto* stored = find(code);
    return stored ? stored->label : "Key " + std::to_string(code);
}

std::optional<std::uint16_t> beyondChoices(const std::vector<std::pair<std::string, std::uint16_t>>& choices,
                                           std::uint16_t shown, std::optional<std::uint16_t> inForce) {
    const auto listed = [&choices](std::uint16_t code) {
        return std::any_of(choices.begin(), choices.end(), [code](const auto& c) { return c.second == code; });
    };
    // The shown key wins when both are absent. With choices 61 and 58, shown 61 and in force 101
    // gives 101; shown 101 gives 101 whatever is in force.
    if (!listed(shown)) return shown;
    if (inForce && !listed(*inForce)) return inForce;
    return std::nullopt;
}

}  // namespace hotkeys

KeyDesktop KeyDesktop::current() {
    auto& desktop = vd::input::desktop();
    KeyDesktop out;
    out.reportsRelease = desktop.keyTraits().reportsRelease;
    // The lambda keeps a reference to the input backend, so the backend must outlive this value.
    // reportsRelease, by contrast, is a snapshot taken now.
    out.label = [&desktop](vd::input::Key key) { return desktop.keyLabel(key); };
    return out;
}

KeyWords keyWords(std::uint16_t code, const KeyDesktop& desktop, bool handsFree) {
    KeyWords words;
    const auto key = hotkeys::physicalKey(code);
    words.key = key && desktop.label ? desktop.label(*key) : hotkeys::label(code);
    // Holding needs both hands-free off and a desktop that reports releases; if either is lacking,
    // the wording says tap.
    words.taps = handsFree || !desktop.reportsRelease;
    return words;
}

KeyWords dictationKeyWords(const Settings& settings, const KeyDesktop& desktop) {
    return keyWords(settings.dictationKeyCode, desktop, settings.handsFreeMode);
}

KeyWords actionKeyWords(const Settings& settings, const KeyDesktop& desktop) {
    return keyWords(settings.actionKeyCode, desktop, settings.handsFreeMode);
}

}  // namespace vd::app
