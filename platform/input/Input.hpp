#pragma once

// Keyboard input across the whole desktop on X11: watching modifier keys
// held anywhere (XInput 2 raw events on the root window), synthesizing the
// paste keystroke or typing text (XTest), the active window's application,
// and whether another client holds the keyboard. The display is the one
// DISPLAY names. X11's headers stay in the layer's .cpp files.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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

// The physical modifier keys, by their place on the keyboard (whatever the
// layout makes of them).
enum class Key { leftAlt, rightAlt, leftSuper, rightSuper, leftShift, rightShift, leftControl, rightControl };
const char* keyName(Key key);

// Reports every press and release of the modifier keys, whichever window
// has focus. Runs its own connection and event thread between start() and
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
};

// Posts the paste keystroke to the focused window, after releasing every
// modifier still held (a held Alt would turn Ctrl+V into something else).
// False when there is no display or no XTest.
bool postPaste(PasteChord chord);

// Types TEXT into the focused window key by key; a character the keyboard
// map lacks is put on a spare key for the moment. Line feeds are Return.
// False when there is no display or no XTest.
bool typeText(const std::string& utf8);

struct WindowInfo {
    // The application's name (the window's class, e.g. "Firefox"); none when
    // the window does not say.
    std::optional<std::string> applicationName;
    std::string instanceName;  // the class hint's instance part
};

// The active window (the window manager's, else the one with input focus);
// none when there is no display or no such window.
std::optional<WindowInfo> activeWindow();

// Whether another client holds the keyboard grabbed right now (a password
// prompt, a lock screen). Probing takes the grab for an instant, so do not
// call it while the user may be typing.
bool keyboardGrabbedElsewhere();

// Whether the display offers XTest (synthesized input).
bool syntheticInputAvailable();

}  // namespace vd::input
