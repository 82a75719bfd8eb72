#pragma once

// Keyboard input across the whole desktop on X11: watching modifier keys
// held anywhere (XInput 2 raw events on the root window), synthesizing the
// paste keystroke or typing text (XTest), the active window's application,
// and whether another client holds the keyboard. The display is the one
// DISPLAY names. X11's headers stay in the layer's .cpp files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vd::input {

class InputError : public std::runtime_error {
public:
    enum class Code {
        noDisplay,         // no X display could be opened
        missingExtension,  // the server lacks XInput 2 or XTest
        failed,            // the server refused a request
    };
    InputError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// The physical keys a dictation key can be, by their place on the keyboard
// (whatever the layout makes of them): the modifiers, and the function keys
// for desktops where a lone modifier cannot be a shortcut.
enum class Key {
    leftAlt,
    rightAlt,
    leftSuper,
    rightSuper,
    leftShift,
    rightShift,
    leftControl,
    rightControl,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};
const char* keyName(Key key);
bool isModifier(Key key);
// The key's evdev code (KEY_RIGHTALT is 100) and its keysym name ("Alt_R",
// "F9").
int evdevCode(Key key);
const char* keysymName(Key key);

// Reports every press and release of the modifier and function keys,
// whichever window has focus. Runs its own connection and event thread between start() and
// stop(); the callback runs on that thread.
class KeyWatcher {
public:
    using Callback = std::function<void(Key key, bool down)>;

    KeyWatcher();
    ~KeyWatcher();  // stops
    KeyWatcher(const KeyWatcher&) = delete;
    KeyWatcher& operator=(const KeyWatcher&) = delete;

    // Throws InputError when there is no display or no XInput 2. A running
    // watcher is stopped first.
    void start(Callback onKey);
    // Once it returns, no callback runs any more. Safe to repeat.
    void stop();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class PasteChord {
    control,       // Ctrl+V
    controlShift,  // Ctrl+Shift+V, what terminals take
    shiftInsert,   // Shift+Insert: xterm's paste of the PRIMARY selection (X11 only)
};

// Posts the paste keystroke to the focused window, after releasing every
// modifier still held (a held Alt would turn Ctrl+V into something else).
// False when there is no display or no XTest.
bool postPaste(PasteChord chord);

// Types TEXT into the focused window key by key; a character the keyboard
// map lacks is put on a spare key for the moment. Line feeds are Return.
// False when there is no display or no XTest.
bool typeText(const std::string& utf8);

// Taps a key that has no symbols at all, in the focused window: a modifier
// pressed and released alone means something of its own to many apps (a Qt
// menu bar takes the keyboard at a lone Alt's release, a desktop opens its
// launcher at a lone Super's), and a key between the press and the release
// makes it a chord, which they leave alone. Nothing is typed. False when
// there is no display, no XTest or no key without symbols.
bool maskLoneModifier();

struct WindowInfo {
    // The application's name (the window's class, e.g. "Firefox"); none when
    // the window does not say.
    std::optional<std::string> applicationName;
    std::string instanceName;  // the class hint's instance part
    // The process that owns the window, where the desktop says (0: unknown).
    int processId = 0;
    // The window itself, where the desktop names it (X11's top-level window,
    // sway's container); 0: unknown.
    std::uint64_t id = 0;
};

// The active window (the window manager's, else the one with input focus);
// none when there is no display or no such window.
std::optional<WindowInfo> activeWindow();

// The window the window manager names active, and only that: none when it
// names none (a Wayland compositor's X window manager does so while a
// Wayland window has the focus), or when there is no display.
std::optional<WindowInfo> managedActiveWindow();

// The X id of the window the window manager names active; none when there
// is no display or the window manager does not say.
std::optional<unsigned long> activeWindowId();
// Asks the window manager to bring WINDOW forward with the keyboard focus,
// as a pager or task bar asks; false when there is no display.
bool requestActivation(unsigned long window);

// Whether another client holds the keyboard grabbed right now (a password
// prompt, a lock screen). Probing takes the grab for an instant, so do not
// call it while the user may be typing.
bool keyboardGrabbedElsewhere();

// Whether the display offers XTest (synthesized input).
bool syntheticInputAvailable();

// Modifier masks of a global key, as X11 names them (Super is Mod4).
enum Modifier : unsigned { shiftMask = 1u << 0, controlMask = 1u << 2, altMask = 1u << 3, superMask = 1u << 6 };

// Key combinations grabbed on the root window, so their presses arrive
// whichever window has focus (with Num Lock or Caps Lock on too). One
// connection and event thread for all of them, from the first add() to
// the object's end; handlers run on that thread.
class HotKeys {
public:
    struct Registration {
        std::optional<std::uint32_t> id;  // the key's number; none when not registered
        int status = 0;  // the X error when refused (10, BadAccess: another client holds it); -1 no display
    };

    HotKeys();
    ~HotKeys();
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;

    // Grabs KEYSYM with exactly MODIFIERS. Numbers are never reused.
    Registration add(unsigned long keysym, unsigned modifiers, std::function<void()> onPress);
    // Releases the grab; a press on its way calls nothing.
    void remove(std::uint32_t id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether another program holds KEYSYM with MODIFIERS grabbed on the root
// window now (a desktop's own screenshot shortcut). A combination one of
// this process's HotKeys holds is not held elsewhere. False without a
// display.
bool hotKeyHeldElsewhere(unsigned long keysym, unsigned modifiers);

// Counts the changes of owner of the CLIPBOARD selection (XFixes), so that
// a writer can tell later whether anyone has copied since its own write.
class ClipboardChanges {
public:
    ClipboardChanges();
    ~ClipboardChanges();
    ClipboardChanges(const ClipboardChanges&) = delete;
    ClipboardChanges& operator=(const ClipboardChanges&) = delete;

    // False without a display or XFixes (the count then stays 0).
    bool start();
    void stop();
    std::int64_t count() const;
    // This process has just taken the clipboard: the count goes up by one
    // now, and the owner change the server reports for it never counts.
    // OWNER is the window that holds the CLIPBOARD for this process now (the
    // writer has made sure the write took): its notices are echoes of ours.
    void noteOwnWrite(std::uint32_t owner);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What readClipboard found.
struct ClipboardRead {
    // The bytes; none when no client owns the CLIPBOARD, or its owner does
    // not offer the type asked for.
    std::optional<std::string> data;
    // Why the read was given up; empty when it was not.
    std::string error;
};

// Reads the CLIPBOARD's TARGET (a type such as "image/png") from the client
// that owns it, on a connection of its own, so it is for a worker thread,
// never the UI thread. An owner may be hostile or hung: the whole read,
// however slowly or in however many pieces the owner sends, takes at most
// TIMEOUT and keeps at most MAX_BYTES; past either it gives up with an
// error. Answers nothing (and no error) without a display, and as soon as
// the owner goes away or another client takes the CLIPBOARD: that change
// is the caller's to read afresh.
ClipboardRead readClipboard(const std::string& target, std::size_t maxBytes, std::chrono::milliseconds timeout);

// A Wayland compositor's clipboard, where it offers the data-control
// protocol (wlroots compositors, KWin): the compositor takes a copy from
// it without the input serial a toolkit's copy needs, and says whether the
// copy took. Every one opened for a display is a face of the process's one
// data-control client, which the dictation's paste uses too: a write of
// the dictation's is this process's, never another program's copy.
class WaylandClipboard {
public:
    // Null without a compositor at DISPLAY (a WAYLAND_DISPLAY name or path;
    // empty: the environment's) or without data-control there (logged once).
    static std::unique_ptr<WaylandClipboard> open(const std::string& display = {});
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Offers FORMATS (mime type, bytes) as the clipboard; true only once the
    // compositor has said it is the clipboard now. The bytes are served
    // from the client's thread while it holds the clipboard.
    bool write(std::vector<std::pair<std::string, std::string>> formats);
    // Whether this one's last write is still the clipboard: false once
    // another client has copied, the dictation has written since, or the
    // compositor has gone.
    bool holdsLastWrite() const;
    // How many times other clients have changed the clipboard since the
    // process's client opened; this process's own writes never count.
    std::int64_t changes() const;
    // Reads TYPE of what the clipboard holds now, from whichever client
    // holds it, as readClipboard does: within TIMEOUT and MAX_BYTES, past
    // either an error; nothing (and no error) when it is not offered. For a
    // worker thread.
    ClipboardRead read(const std::string& type, std::size_t maxBytes, std::chrono::milliseconds timeout);

private:
    WaylandClipboard();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::input
