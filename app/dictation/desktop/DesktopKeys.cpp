/*
 * Turns what the desktop session can do with keys into the answers the key pickers need. of()
 * reads the session's traits once as plain values and wraps its calls in functions, and the
 * answers are then worked out from those Facts. usable() is the test that notice(), instead() and
 * addShortcuts() share. pickerChoices() packs the results for the settings page as texts and
 * callbacks.
 */
#include "app/dictation/desktop/DesktopKeys.hpp"

#include <glib.h>
#include <unistd.h>

#include <QCoreApplication>

#include "app/core/Log.hpp"
#include "app/dictation/desktop/HotKeyMonitor.hpp"
#include "app/dictation/desktop/HotkeyCatalog.hpp"
#include "platform/input/Desktop.hpp"

namespace vd::app {
namespace {

constexpr std::uint16_t kF9 = 101;
constexpr std::uint16_t kF8 = 100;

// TEXT as one word of a shell command line, as GLib's launcher (which runs
// GNOME's custom shortcuts) reads it back: a quote, a space, a ";" or a
// "$(…)" in a folder name stays part of the path.
std::string shellQuoted(const std::string& text) {
    // GLib allocates the result, so it is copied and then released with g_free(). A path such as
    // /opt/my app comes back as '/opt/my app', one word.
    gchar* quoted = g_shell_quote(text.c_str());
    std::string out(quoted);
    g_free(quoted);
    return out;
}

}  // namespace

// The functions stored here hold a reference to DESKTOP, which must outlive the Facts and every
// copy of them. The traits and the kind are read once and do not follow later changes.
DesktopKeys::Facts DesktopKeys::of(vd::input::DesktopInput& desktop) {
    Facts facts;
    const auto traits = desktop.keyTraits();
    facts.modifierAlone = traits.modifierAlone;
    facts.reportsRelease = traits.reportsRelease;
    facts.usesDesktopShortcuts = desktop.usesDesktopShortcuts();
    facts.label = [&desktop](vd::input::Key key) { return desktop.keyLabel(key); };
    facts.shortcut = [&desktop](const std::string& role) { return desktop.desktopShortcut(role); };
    facts.setShortcut = [&desktop](const std::string& role, vd::input::Key key, const std::string& name,
                                   const std::string& command) {
        return desktop.setDesktopShortcut(role, key, name, command);
    };
    facts.removeShortcut = [&desktop](const std::string& role) { return desktop.removeDesktopShortcut(role); };
    // applicationFilePath() needs an application object. Without one the program stays empty and
    // toggleCommand() falls back to a bare name.
    if (QCoreApplication::instance()) facts.program = QCoreApplication::applicationFilePath().toStdString();
    switch (desktop.kind()) {
        case vd::input::BackendKind::x11: facts.keysWay = "XInput2"; break;
        case vd::input::BackendKind::portals: facts.keysWay = "the GlobalShortcuts portal"; break;
        case vd::input::BackendKind::wlroots: facts.keysWay = "sway's IPC"; break;
        case vd::input::BackendKind::gnome: facts.keysWay = "GNOME's keyboard shortcut"; break;
        case vd::input::BackendKind::none: break;
    }
    return facts;
}

DesktopKeys::DesktopKeys(Facts facts) : facts_(std::move(facts)) {}

DesktopKeys DesktopKeys::current() { return DesktopKeys(of(vd::input::desktop())); }

KeyDesktop DesktopKeys::keyDesktop() const {
    KeyDesktop desktop;
    desktop.reportsRelease = facts_.reportsRelease;
    desktop.label = facts_.label;
    return desktop;
}

KeyWords DesktopKeys::words(std::uint16_t code, bool handsFree) const {
    return keyWords(code, keyDesktop(), handsFree);
}

std::string DesktopKeys::label(std::uint16_t code) const { return words(code, false).key; }

std::vector<std::pair<std::string, std::uint16_t>> DesktopKeys::choices() const {
    std::vector<std::pair<std::string, std::uint16_t>> out;
    for (const auto& [name, code] : HotkeyCatalog::choices()) {
        // Fn has no physical key, so it keeps the catalogue's text, which says so; the other
        // entries take the desktop's name.
        out.emplace_back(HotKeyMonitor::physicalKey(code) ? label(code) : name, code);
    }
    // The modifiers stay listed beside the function keys: choosing one here brings up notice().
    if (!facts_.modifierAlone) {
        for (const auto& [name, code] : HotkeyCatalog::functionKeys()) out.emplace_back(label(code), code);
    }
    return out;
}

// With modifierAlone false, 61 (right Alt) fails and 101 (F9) passes; 63 (Fn) has no physical key
// and fails on every desktop.
bool DesktopKeys::usable(std::uint16_t code) const {
    const auto key = HotKeyMonitor::physicalKey(code);
    if (!key) return false;
    return facts_.modifierAlone || !vd::input::isModifier(*key);
}

std::string DesktopKeys::notice(std::uint16_t code) const {
    if (usable(code)) return {};
    const auto key = HotKeyMonitor::physicalKey(code);
    // Tested before the other message, which blames the desktop. Past this line the key can only
    // be a modifier alone.
    if (!key) return HotkeyCatalog::label(code) + " sends no key event on Linux: choose another key.";
    // The key to use instead is the button's: the dictation key and the
    // action key are offered different ones, which a text of its own here
    // could contradict.
    return "This desktop needs a key or a combination: " + label(code) + " alone cannot be a shortcut here.";
}

// With modifierAlone false, instead(61, 101) skips F9 as the key to avoid and gives 100, F8. A
// code that already works gets no proposal.
std::optional<std::uint16_t> DesktopKeys::instead(std::uint16_t code, std::uint16_t avoid) const {
    if (usable(code)) return std::nullopt;
    for (const std::uint16_t candidate : {kF9, kF8}) {
        if (candidate != avoid && usable(candidate)) return candidate;
    }
    return std::nullopt;
}

// Asks only whether the dictation role has some key; it is not compared with the code chosen in
// the settings.
bool DesktopKeys::shortcutAdded() const {
    return facts_.usesDesktopShortcuts && facts_.shortcut && facts_.shortcut("dictation").has_value();
}

std::string DesktopKeys::toggleCommand() const {
    const std::string program = facts_.program.empty() ? "vellumox-dadez" : facts_.program;
    // The small client installed beside the program starts in a millisecond
    // or two, the whole program in some tens: the tap lands that much sooner.
    const auto slash = program.rfind('/');
    if (slash != std::string::npos) {
        const std::string client = program.substr(0, slash + 1) + "vellumox-dadez-toggle";
        if (::access(client.c_str(), X_OK) == 0) return shellQuoted(client);
    }
    return shellQuoted(program) + " --dictation-toggle";
}

std::string DesktopKeys::refusedText() const {
    return "GNOME's settings did not take the shortcut. Add it yourself in GNOME's Settings (Keyboard, Custom "
           "Shortcuts) with the command " +
           toggleCommand() + ".";
}

bool DesktopKeys::addShortcuts(std::uint16_t dictation, std::uint16_t action) const {
    if (!facts_.usesDesktopShortcuts || !facts_.setShortcut) return false;
    // The command runs through GNOME's shell-less launcher, which splits it
    // as a shell would: the path is quoted as one word.
    const std::string command = toggleCommand();
    const auto dictationKey = HotKeyMonitor::physicalKey(dictation);
    // Returns before anything is written, so an unusable dictation key leaves the existing
    // shortcuts as they were.
    if (!dictationKey || !usable(dictation)) return false;
    bool ok = facts_.setShortcut("dictation", *dictationKey, "Vellumox Dadez: start or stop dictation", command);
    const auto actionKey = HotKeyMonitor::physicalKey(action);
    if (actionKey && usable(action) && action != dictation) {
        // The call stands before "&& ok" so that the action key is still tried after the dictation
        // key failed; either failure makes the result false.
        ok = facts_.setShortcut("action", *actionKey, "Vellumox Dadez: speak a to-do", command + " action") && ok;
    } else if (facts_.removeShortcut) {
        // The action key is unusable or the same as the dictation key: a shortcut left from an
        // earlier choice is taken away, or its old key would stay bound. The outcome does not
        // change the result.
        facts_.removeShortcut("action");
    }
    Log::line(std::string("desktop shortcut ") + (ok ? "added" : "could not be added") + " for " + label(dictation));
    return ok;
}

void DesktopKeys::removeShortcuts() const {
    if (!facts_.removeShortcut) return;
    facts_.removeShortcut("dictation");
    facts_.removeShortcut("action");
    Log::line("desktop shortcut removed");
}

DictationKeyChoices DesktopKeys::pickerChoices() const {
    DictationKeyChoices out;
    out.choices = choices();
    // The callbacks share one copy of this object, so they stay valid after it is gone and keep
    // the Facts of this moment.
    auto self = std::make_shared<DesktopKeys>(*this);
    out.notice = [self](std::uint16_t code) { return self->notice(code); };
    out.instead = [self](std::uint16_t code, std::uint16_t avoid) { return self->instead(code, avoid); };
    if (tapsOnly()) {
        out.tapsOnly =
            "This desktop reports no key release, so every press is a tap: tap the key to start and "
            "again to stop.";
    }
    if (usesDesktopShortcuts()) {
        out.shortcutAdded = [self] { return self->shortcutAdded(); };
        out.addShortcut = [self](std::uint16_t d, std::uint16_t a) { return self->addShortcuts(d, a); };
        out.removeShortcut = [self] { self->removeShortcuts(); };
        out.shortcutRefused = refusedText();
        out.shortcutExplanation =
            "GNOME lets no app watch a held key. Dadez adds a shortcut to GNOME's keyboard settings that starts and "
            "stops dictation.";
    }
    return out;
}

}  // namespace vd::app
