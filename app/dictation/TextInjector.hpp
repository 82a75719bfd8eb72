#pragma once

// Puts dictated text into whatever application has keyboard focus, by way
// of the clipboard: saves the clipboard's contents (every format), puts the
// text on it, posts the paste keystroke (Ctrl+V, or Ctrl+Shift+V in a
// terminal) and 0.2 s later puts the saved contents back. Under secure
// input (a password field or a keyboard grab) the text never touches the
// clipboard: it is typed key by key. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMimeData;

namespace vd::app {

class TextInjector {
public:
    TextInjector() = delete;

    static constexpr int restoreDelayMs = 200;

    // Pastes TEXT (types it when SECURE); returns at once, the restore
    // happens later on the main thread. An empty text does nothing at all.
    static void insert(const std::string& text, bool secure = false);

    // A copy of every format of the clipboard's current contents; null when
    // it holds nothing.
    static std::unique_ptr<QMimeData> snapshot();

    // Whether an application name (a window class) is a terminal, which
    // pastes with Ctrl+Shift+V.
    static bool isTerminal(const std::string& applicationName);

    // What insert() does to the desktop.
    struct Keystrokes {
        std::function<bool()> trusted;  // synthesized input works
        std::function<bool(bool terminal)> paste;
        std::function<bool(const std::string& text)> type;
        std::function<std::optional<std::string>()> frontmostApplication;
    };
    // The real desktop's: synthesized X11 input.
    static Keystrokes desktopKeystrokes();
    // insert() through KEYS (tests pass their own).
    static void insert(const std::string& text, bool secure, const Keystrokes& keys);
};

}  // namespace vd::app
