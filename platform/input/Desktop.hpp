#pragma once

// Dictation's key and text on whatever desktop session the program runs in.
// One backend is chosen per session, on first use, from what the session
// offers:
//   x11      an X11 session: XInput 2 raw events see the key, XTest sends
//            the paste or types (Input.hpp);
//   portals  the desktop portals GlobalShortcuts (the key, press and
//            release) and RemoteDesktop (a keyboard-only session that sends
//            the paste or types), with the clipboard through the
//            data-control protocol: KDE Plasma and any desktop with both;
//   wlroots  sway and its kin: a virtual keyboard and the data-control
//            protocol for the text, bindings added through sway's IPC for
//            the key;
//   gnome    GNOME: Mutter's own remote-desktop session for the text and
//            the clipboard; the key is a custom shortcut the user lets the
//            program add, which runs the small vellumox-dadez-toggle client
//            installed beside the program (else the program with
//            --dictation-toggle), so each press is a tap (hands-free).
// Callers see only this interface. Everything runs on the backend's own
// threads; the methods may be called from any thread and block briefly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/Input.hpp"

namespace vd::input {

enum class BackendKind { x11, portals, wlroots, gnome, none };
// "x11", "portals", "wlroots", "gnome", "none".
const char* backendKindName(BackendKind kind);

// How the desktop lets a program see its dictation key.
struct KeyTraits {
    bool modifierAlone = true;   // a lone modifier (Right Alt) can be the key
    bool reportsRelease = true;  // both edges of a hold; false: each press is a tap
};

// Whether one half of dictation (the key, the text) works here; when it
// does not, what is missing in words the user can act on ("Install
// xdg-desktop-portal-kde …").
struct Readiness {
    bool ready = false;
    std::string problem;
    // What is missing is only the program's own shortcut in the desktop's
    // settings, which the program adds once the user agrees (GNOME).
    bool shortcutToAdd = false;
    static Readiness ok() { return {true, {}}; }
    static Readiness missing(std::string why) { return {false, std::move(why)}; }
    static Readiness shortcutMissing(std::string why) { return {false, std::move(why), true}; }
};

// A key the program asks the desktop to report. ID names it to the desktop
// ("dictation", "action"); DESCRIPTION is what the desktop shows the user.
struct KeyRequest {
    std::string id;
    Key key;
    std::string description;
};

// Keeps keys bound while it lives; its end unbinds them, and no callback
// runs once the destructor has returned.
class KeyBinding {
public:
    virtual ~KeyBinding() = default;
    // The desktop's own name of each bound key, by request id, where the
    // desktop says (KDE's shortcut settings); empty otherwise.
    virtual std::vector<std::pair<std::string, std::string>> triggers() const { return {}; }
};

// The type by which a clipboard's owner asks history tools (KDE's Klipper
// and those that follow it) not to keep what it offers; its data is
// "secret".
inline constexpr const char* kSecretHintType = "x-kde-passwordManagerHint";

// A clipboard's contents: the data of every format, in the owner's order.
struct ClipboardContents {
    std::vector<std::pair<std::string, std::string>> formats;  // mime type, bytes
    bool empty() const { return formats.empty(); }
    // UTF8 in the text formats every toolkit reads.
    static ClipboardContents text(const std::string& utf8);
    // The same, marked for history tools as not to be kept.
    static ClipboardContents secretText(const std::string& utf8);
    // Whether TYPE is that mark rather than data.
    static bool isHint(const std::string& type);
};

// The desktop's clipboard, where the program reaches it without a window
// of its own having the keyboard focus.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // What it holds now, every format read whole (bounded in size and time);
    // none when it cannot be read.
    virtual std::optional<ClipboardContents> read() = 0;
    // Offers CONTENTS (empty: clears); false when the desktop refuses.
    virtual bool write(const ClipboardContents& contents) = 0;
    // How many times another client has fetched what the last write()
    // offered: a paste has landed once this rises past its count as the
    // paste keys went out (a clipboard manager may have fetched it before).
    virtual std::uint64_t readsOfLastWrite() const = 0;
    // Whether the clipboard still holds what the last write() offered: false
    // once another client has copied something (or cleared it), whose copy
    // a restore must not overwrite.
    virtual bool holdsLastWrite() const = 0;
    // Whether a fetch another client has begun is still being served. Where
    // the desktop drops a fetch under way once the clipboard changes hands
    // (GNOME: Mutter cancels its transfer), putting the old clip back then
    // would take the paste's text from it.
    virtual bool fetchUnderWay() const { return false; }
    // The next write is pasted into the app of PROCESS (0: unknown): where
    // the desktop can tell who fetches, readsOfLastWrite() then counts only
    // that app's fetches and the compositor's (which fetches for an X11
    // app), not a clipboard manager's.
    virtual void expectPasteFrom(int process) { (void)process; }
    // Reads what the clipboard holds now, for the next read() to answer
    // from while no client has copied anything since: a dictation's key
    // press does it, so that the paste waits on no slow read. Reading
    // another app's clip asks that app for every format through the
    // compositor (on a loaded GNOME 0.2 to 0.7 s for five text formats); a
    // clip the program put back itself is read from memory. The clipboard
    // itself does not change.
    virtual void readAhead() {}
};

class DesktopInput {
public:
    virtual ~DesktopInput() = default;

    virtual BackendKind kind() const = 0;
    // What runs, for the log and the permission checklist ("Wayland (sway):
    // virtual keyboard and data-control, the key through sway's IPC").
    virtual std::string description() const = 0;
    virtual KeyTraits keyTraits() const = 0;

    virtual Readiness keys() = 0;
    virtual Readiness text() = 0;

    // The desktop's name for a key ("Right Alt", KDE's "Meta" for Super).
    virtual std::string keyLabel(Key key) const;

    // Reports each press and release of the requested keys (only presses
    // where keyTraits() says so) to ON_KEY, on a thread of the backend.
    // Throws InputError, its message naming what is missing, when the keys
    // cannot be bound.
    virtual std::unique_ptr<KeyBinding> bindKeys(const std::vector<KeyRequest>& keys,
                                                 std::function<void(Key key, bool down)> onKey) = 0;

    // Sends the paste keystroke to the focused window, with every modifier
    // released first; false when the keystroke cannot be sent.
    virtual bool paste(PasteChord chord) = 0;
    // Types UTF8 into the focused window key by key (line feeds are
    // Return); false when it cannot be typed.
    virtual bool type(const std::string& utf8) = 0;
    // Whether the program's own toolkit reaches the clipboard while another
    // window has the focus (an X11 session): clipboard() is null then.
    virtual bool usesToolkitClipboard() const { return false; }
    // The desktop's clipboard where this backend reaches it; null where it
    // does not (the text is then typed).
    virtual std::shared_ptr<Clipboard> clipboard() = 0;
    // The focused window's application, where the desktop says.
    virtual std::optional<WindowInfo> activeWindow() = 0;
    // Whether another client holds the keyboard (a password prompt); false
    // where the desktop cannot tell.
    virtual bool keyboardGrabbedElsewhere() { return false; }

    // Desktops whose key is a shortcut of their own settings (GNOME): the
    // program adds it there once the user agrees.
    virtual bool usesDesktopShortcuts() const { return false; }
    // Whether the shortcut ID of this program is in the desktop's settings,
    // and its key.
    virtual std::optional<Key> desktopShortcut(const std::string& /*id*/) { return std::nullopt; }
    // Adds or updates the shortcut ID: KEY runs COMMAND. False (and a log
    // line) when the desktop's settings cannot be written.
    virtual bool setDesktopShortcut(const std::string& /*id*/, Key /*key*/, const std::string& /*name*/,
                                    const std::string& /*command*/) {
        return false;
    }
    virtual bool removeDesktopShortcut(const std::string& /*id*/) { return false; }
};

// What the chooser looks at; read from the process's environment by
// fromProcess().
struct SessionEnvironment {
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string currentDesktop;  // XDG_CURRENT_DESKTOP
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string x11Display;      // DISPLAY
    std::string swaySocket;      // SWAYSOCK
    static SessionEnvironment fromProcess();
    bool wayland() const;
};

// What the session offers, as the chooser found it.
struct SessionOffers {
    bool virtualKeyboard = false;  // zwp_virtual_keyboard_manager_v1
    bool dataControl = false;      // zwlr_data_control_manager_v1
    bool swayIpc = false;          // an IPC socket that answers
    bool globalShortcutsPortal = false;
    bool remoteDesktopPortal = false;
    bool mutterRemoteDesktop = false;
};

// The backend for a session with these offers.
BackendKind chooseBackend(const SessionEnvironment& environment, const SessionOffers& offers);

// Probes what the session offers (connects to the Wayland display and the
// session bus) and opens the backend the chooser picks; every problem is
// kept in keys() and text(), never thrown. STATE is the folder for what a
// backend keeps between runs (the portal's restore token).
std::unique_ptr<DesktopInput> openDesktop(const SessionEnvironment& environment, const std::filesystem::path& state);

// The process's backend, chosen on first use from its own environment.
DesktopInput& desktop();

}  // namespace vd::input
