// The choice of a backend per session, and the X11 one over the XInput 2
// and XTest calls of Input.hpp.

#include "platform/input/Desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/input/Backends.hpp"
#include "platform/input/DBusSupport.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "platform/input/X11Support.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/Logger.hpp"

namespace vd::input {

const char* backendKindName(BackendKind kind) {
    switch (kind) {
        case BackendKind::x11: return "x11";
        case BackendKind::portals: return "portals";
        case BackendKind::wlroots: return "wlroots";
        case BackendKind::gnome: return "gnome";
        case BackendKind::none: return "none";
    }
    return "none";
}

std::string DesktopInput::keyLabel(Key key) const {
    switch (key) {
        case Key::leftAlt: return "Left Alt";
        case Key::rightAlt: return "Right Alt";
        case Key::leftSuper: return "Left Super";
        case Key::rightSuper: return "Right Super";
        case Key::leftShift: return "Left Shift";
        case Key::rightShift: return "Right Shift";
        case Key::leftControl: return "Left Control";
        case Key::rightControl: return "Right Control";
        default: return keyName(key);
    }
}

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool contains(const std::string& desktops, const std::string& name) {
    // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
    std::size_t start = 0;
    while (start <= desktops.size()) {
        const std::size_t end = std::min(desktops.find(':', start), desktops.size());
        std::string part = desktops.substr(start, end - start);
        std::transform(part.begin(), part.end(), part.begin(), [](unsigned char c) { return std::toupper(c); });
        if (part == name) return true;
        start = end + 1;
    }
    return false;
}

const vd::sys::Logger& logger() {
    static const vd::sys::Logger log("input", "desktop");
    return log;
}

}  // namespace

SessionEnvironment SessionEnvironment::fromProcess() {
    SessionEnvironment e;
    e.sessionType = env("XDG_SESSION_TYPE");
    e.currentDesktop = env("XDG_CURRENT_DESKTOP");
    e.waylandDisplay = env("WAYLAND_DISPLAY");
    e.x11Display = env("DISPLAY");
    e.swaySocket = env("SWAYSOCK");
    return e;
}

bool SessionEnvironment::wayland() const {
    if (sessionType == "x11") return false;
    return sessionType == "wayland" || !waylandDisplay.empty();
}

BackendKind chooseBackend(const SessionEnvironment& e, const SessionOffers& offers) {
    if (!e.wayland()) return e.x11Display.empty() ? BackendKind::none : BackendKind::x11;
    if (offers.swayIpc && offers.virtualKeyboard && offers.dataControl) return BackendKind::wlroots;
    // Mutter's own session types without a dialog; a portal backend found
    // there may be another desktop's, installed beside GNOME's.
    if (offers.mutterRemoteDesktop) return BackendKind::gnome;
    if (offers.globalShortcutsPortal && offers.remoteDesktopPortal) return BackendKind::portals;
    // What is missing is told in the terms of the desktop the user has.
    if (contains(e.currentDesktop, "GNOME")) return BackendKind::gnome;
    if (contains(e.currentDesktop, "KDE")) return BackendKind::portals;
    if (offers.virtualKeyboard || offers.dataControl || offers.swayIpc) return BackendKind::wlroots;
    if (offers.globalShortcutsPortal || offers.remoteDesktopPortal) return BackendKind::portals;
    return BackendKind::none;
}

namespace detail {
namespace {

// The modifiers that mean something pressed and released alone.
bool isLoneTapKey(Key key) {
    return key == Key::leftAlt || key == Key::rightAlt || key == Key::leftSuper || key == Key::rightSuper;
}

class X11Binding : public KeyBinding {
public:
    explicit X11Binding(std::unique_ptr<KeyWatcher> watcher) : watcher_(std::move(watcher)) {}
    ~X11Binding() override { watcher_->stop(); }

private:
    std::unique_ptr<KeyWatcher> watcher_;
};

class X11Desktop : public DesktopInput {
public:
    BackendKind kind() const override { return BackendKind::x11; }
    std::string description() const override {
        return "X11: the key through XInput 2 raw events, the text through XTest";
    }
    KeyTraits keyTraits() const override { return {true, true}; }
    Readiness keys() override { return answers().keys; }
    Readiness text() override { return answers().text; }
    std::unique_ptr<KeyBinding> bindKeys(const std::vector<KeyRequest>& requests,
                                         std::function<void(Key, bool)> onKey) override {
        std::vector<Key> keys;
        for (const auto& r : requests) keys.push_back(r.key);
        auto watcher = std::make_unique<KeyWatcher>();
        watcher->start([keys, onKey = std::move(onKey)](Key key, bool down) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) return;
            // The focused app sees the key too: held for dictation, a lone
            // Alt or Super must not open its menu bar or the launcher as it
            // is let go (the paste would then go to the menu).
            if (down && isLoneTapKey(key)) maskLoneModifier();
            if (onKey) onKey(key, down);
        });
        return std::make_unique<X11Binding>(std::move(watcher));
    }
    bool paste(PasteChord chord) override { return postPaste(chord); }
    bool type(const std::string& utf8) override { return typeText(utf8); }
    bool usesToolkitClipboard() const override { return true; }
    std::shared_ptr<Clipboard> clipboard() override { return nullptr; }
    std::optional<WindowInfo> activeWindow() override { return vd::input::activeWindow(); }
    bool keyboardGrabbedElsewhere() override { return vd::input::keyboardGrabbedElsewhere(); }

private:
    struct Answers {
        Readiness keys, text;
    };
    // A server does not lose an extension: once the display has answered,
    // its answers hold, and the permission checklist's poll opens no new
    // connection. Without a display it is asked again next time.
    Answers answers() {
        std::lock_guard guard(lock_);
        if (known_) return *known_;
        auto display = detail::openDisplay();
        if (!display) {
            const auto none = Readiness::missing("No X display could be opened.");
            return {none, none};
        }
        Answers found{Readiness::ok(), Readiness::ok()};
        if (!detail::hasXInput2(display.get())) {
            found.keys = Readiness::missing(
                "The X server lacks the XInput 2 extension, so the dictation key cannot "
                "be seen in other apps.");
        }
        if (!detail::hasXTest(display.get())) {
            found.text = Readiness::missing(
                "The X server lacks the XTEST extension, so Dadez cannot paste into other "
                "apps.");
        }
        known_ = found;
        return found;
    }

    std::mutex lock_;
    std::optional<Answers> known_;
};

class MissingDesktop : public DesktopInput {
public:
    MissingDesktop(std::string description, std::string keys, std::string text)
        : description_(std::move(description)), keys_(std::move(keys)), text_(std::move(text)) {}
    BackendKind kind() const override { return BackendKind::none; }
    std::string description() const override { return description_; }
    KeyTraits keyTraits() const override { return {true, true}; }
    Readiness keys() override { return Readiness::missing(keys_); }
    Readiness text() override { return Readiness::missing(text_); }
    std::unique_ptr<KeyBinding> bindKeys(const std::vector<KeyRequest>&, std::function<void(Key, bool)>) override {
        throw InputError(InputError::Code::missingExtension, keys_);
    }
    bool paste(PasteChord) override { return false; }
    bool type(const std::string&) override { return false; }
    std::shared_ptr<Clipboard> clipboard() override { return nullptr; }
    std::optional<WindowInfo> activeWindow() override { return std::nullopt; }

private:
    std::string description_, keys_, text_;
};

// Whether the portal at the desktop's portal object offers INTERFACE (its
// "version" property answers). The first call may start the portal.
bool portalOffers(GDBusConnection* bus, const char* interface) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace

std::unique_ptr<DesktopInput> makeX11Desktop() { return std::make_unique<X11Desktop>(); }

std::unique_ptr<DesktopInput> makeMissingDesktop(std::string description, std::string keysProblem,
                                                 std::string textProblem) {
    return std::make_unique<MissingDesktop>(std::move(description), std::move(keysProblem), std::move(textProblem));
}

}  // namespace detail

std::unique_ptr<DesktopInput> openDesktop(const SessionEnvironment& e, const std::filesystem::path& state) {
    if (!e.wayland()) {
        if (e.x11Display.empty()) {
            return detail::makeMissingDesktop("no desktop session",
                                              "No desktop session was found (neither "
                                              "WAYLAND_DISPLAY nor DISPLAY is set).",
                                              "No desktop session was found (neither WAYLAND_DISPLAY nor DISPLAY is "
                                              "set).");
        }
        return detail::makeX11Desktop();
    }
    auto loop = std::make_unique<detail::GLibLoop>();
    SessionOffers offers;
    std::unique_ptr<detail::WaylandSeat> seat;
    try {
        seat = std::make_unique<detail::WaylandSeat>(*loop, e.waylandDisplay);
        offers.virtualKeyboard = seat->hasVirtualKeyboard();
        offers.dataControl = seat->hasDataControl();
    } catch (const InputError& error) {
        logger().write(vd::sys::LogType::error, std::string("input: ") + error.what());
    }
    if (!e.swaySocket.empty()) {
        try {
            detail::SwayIpc probe(e.swaySocket);
            offers.swayIpc = true;
        } catch (const InputError&) {
        }
    }
    GDBusConnection* bus = loop->call([] { return detail::openSessionBus(); });
    if (bus) {
        offers.mutterRemoteDesktop = detail::nameHasOwner(bus, "org.gnome.Mutter.RemoteDesktop");
        if (!offers.swayIpc && !offers.mutterRemoteDesktop) {
            offers.globalShortcutsPortal = detail::portalOffers(bus, "org.freedesktop.portal.GlobalShortcuts");
            offers.remoteDesktopPortal = detail::portalOffers(bus, "org.freedesktop.portal.RemoteDesktop");
        }
    }
    const BackendKind kind = chooseBackend(e, offers);
    switch (kind) {
        case BackendKind::wlroots:
            if (bus) g_object_unref(bus);
            if (seat) return detail::makeWlrootsDesktop(std::move(loop), std::move(seat), e.swaySocket, state);
            break;
        case BackendKind::portals: return detail::makePortalDesktop(std::move(loop), std::move(seat), bus, e, state);
        case BackendKind::gnome: return detail::makeGnomeDesktop(std::move(loop), std::move(seat), bus);
        default: break;
    }
    if (bus) g_object_unref(bus);
    const std::string why =
        "This Wayland desktop offers none of the ways Dadez reaches other apps: the desktop portals "
        "GlobalShortcuts and RemoteDesktop (install xdg-desktop-portal and your desktop's portal backend), "
        "a wlroots compositor's virtual keyboard and clipboard, or GNOME's remote desktop.";
    return detail::makeMissingDesktop("Wayland: no way to reach other apps", why, why);
}

DesktopInput& desktop() {
    static std::once_flag once;
    static std::unique_ptr<DesktopInput> chosen;
    std::call_once(once, [] {
        chosen = openDesktop(SessionEnvironment::fromProcess(), vd::paths::settingsDirectory());
        logger().write(vd::sys::LogType::info, std::string("input backend: ") + backendKindName(chosen->kind()) +
                                                   " \u2014 " + chosen->description());
    });
    return *chosen;
}

}  // namespace vd::input
