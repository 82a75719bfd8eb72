#pragma once

// Puts dictated text into whatever application has keyboard focus, by way
// of the clipboard: saves the clipboard's contents (every format), puts the
// text on it, posts the paste keystroke (Ctrl+V, or Ctrl+Shift+V in a
// terminal) and puts the saved contents back once the paste has fetched the
// text, 0.2 s after the paste and after the app's last fetch at the earliest
// (a browser fetches twice for one paste; 1 s after its first at the
// latest) and 5 s after the paste at the latest; a
// dictation made while an earlier one's restore still waits puts back what
// the clipboard held before both. Where another app has copied something
// meanwhile, nothing goes back: that copy is the user's newest. An xterm
// (and the rxvt family) pastes no clipboard from the keyboard: on X11 the
// text goes on the PRIMARY selection and Shift+Insert pastes it; on Wayland
// it is typed. The caller hears whether the text arrived: fetched by the
// app, or typed; a paste nobody fetched is not delivered. Under
// secure input (a password field or a keyboard grab), or where no
// clipboard can be reached, the text never touches the clipboard: it is
// typed key by key. The text is offered
// marked for clipboard history tools as not to be kept.
//
// A field of the program's own (the library's search, a note) that had
// the keyboard focus as the dictation began, and has it still, takes the
// text straight from the toolkit, as typed text, on X11 and Wayland alike:
// no clipboard, no synthesized keys. It has arrived once the field shows
// it; a field that takes none is said. Otherwise the text never goes into
// one of the program's own windows: while one of them holds the keyboard
// focus (a window that took it as it showed) the injector waits up to
// focusWaitMs for the focus to go back to the app being dictated into, and
// otherwise delivers nothing and says so. A window of ours that shows the
// dictation itself (the setup wizard's test step, while an OwnTarget of it
// lives) is the target when it has the focus: nothing is pasted, and the
// text has arrived. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMimeData;
class QObject;
class QWindow;

namespace vd::input {
class Clipboard;
class DesktopInput;
}  // namespace vd::input

namespace vd::app {

// The app a paste goes to, as far as the caller knows it.
struct PasteTarget {
    // Its process: only its fetch of the clipboard is the paste (0:
    // unknown).
    int process = 0;
    // Whether the caller settled the paste's chord (off the UI thread), and
    // the focused window's application it found (none: not named); the
    // injector asks otherwise, for at most chordWaitMs.
    bool named = false;
    std::optional<std::string> application;
    // A terminal whatever the application's name: the caller knows it by
    // other means (the accessibility bus) where no window was named.
    bool terminal = false;
};

// What became of a dictation's text.
enum class Delivery {
    delivered,         // the app fetched the paste, or the text was typed
    shownHere,         // a window of ours that shows the dictation had the focus
    ownWindowFocused,  // held back: another window of ours kept the focus
    notSent,           // the desktop took neither the paste keys nor typing
    notFetched,        // the paste keys went out and no app fetched the text
    notTaken,          // a field of ours had the focus and did not take the text
};
// Whether the user's words reached where they were meant to go.
inline bool arrived(Delivery d) { return d == Delivery::delivered || d == Delivery::shownHere; }

// How the focused app takes a paste from the keyboard.
enum class PasteWay {
    control,       // Ctrl+V
    controlShift,  // Ctrl+Shift+V: most terminals
    primary,       // Shift+Insert of the PRIMARY selection: xterm, rxvt
};

class TextInjector {
public:
    TextInjector() = delete;

    static constexpr int restoreDelayMs = 200;
    // The longest wait for a paste to fetch the desktop's clipboard: an app
    // busy as the keys come fetches once it is free, and the old clip must
    // not be back by then.
    static constexpr int landedWaitMs = 5000;
    // The longest the restore waits, from the app's first fetch, for its
    // fetches of one paste to end.
    static constexpr int fetchesSettleMs = 1000;
    // The longest wait for a window of ours to give the focus back.
    static constexpr int focusWaitMs = 300;
    // The longest the paste waits for the focused window's name where the
    // caller gave none.
    static constexpr int chordWaitMs = 50;
    // The longest a field of ours may take to show the text it was given
    // (the web editor's page answers after a turn of its renderer).
    static constexpr int ownFieldWaitMs = 500;

    // The app pasted into, as far as the caller knows it.
    using Target = PasteTarget;

    // Called once, on the main thread, with what became of the text; for a
    // paste once the app has fetched it (or the wait for that has ended).
    using Done = std::function<void(Delivery)>;

    // While it lives, WINDOW (a window of ours) takes a dictation made while
    // it has the keyboard focus: it shows the words itself. HANDLE gives the
    // toolkit window WINDOW is shown in, asked only while WINDOW lives.
    class OwnTarget {
    public:
        OwnTarget(QObject* window, std::function<const QWindow*()> handle);
        ~OwnTarget();
        OwnTarget(const OwnTarget&) = delete;
        OwnTarget& operator=(const OwnTarget&) = delete;

    private:
        QObject* window_;
    };

    // Pastes TEXT (types it when SECURE) into the focused app, TARGET as
    // far as known; returns at once, the restore happens later on the main
    // thread. An empty text does nothing at all.
    static void insert(const std::string& text, bool secure = false, Done done = {}, Target target = {});

    // Notes which field of the program's own has the keyboard focus as a
    // dictation begins (none where another app's window has it): the one a
    // dictation made now is meant for. The key press does it.
    static void notePress();

    // Whether a window of the program's own has the keyboard focus now.
    static bool ownWindowFocused();

    // A copy of every format of the clipboard's current contents; null when
    // it holds nothing.
    static std::unique_ptr<QMimeData> snapshot();

    // Takes the snapshot the next paste puts back now, where the program's
    // own toolkit holds the clipboard (X11): a dictation's key press does
    // it, so that the release waits on no read of another app's clipboard
    // (the first read in a session takes a while). It serves until the
    // clipboard changes; a paste after a change reads it again.
    static void readAhead();

    // Whether an application name (a window class) is a terminal, which
    // pastes with Ctrl+Shift+V.
    static bool isTerminal(const std::string& applicationName);
    // How the app of that name takes a paste.
    static PasteWay pasteWay(const std::string& applicationName);

    // What insert() does to the desktop.
    struct Keystrokes {
        std::function<bool()> trusted;  // synthesized input works
        std::function<bool(bool terminal)> paste;
        // Shift+Insert, where the program's own toolkit holds the PRIMARY
        // selection too (X11); unset elsewhere.
        std::function<bool()> pastePrimary;
        std::function<bool(const std::string& text)> type;
        std::function<std::optional<std::string>()> frontmostApplication;
        // Whether the program's own clipboard (Qt's) reaches other apps;
        // otherwise CLIPBOARD gives the desktop's, or null where there is
        // none.
        std::function<bool()> toolkitClipboard;
        std::function<std::shared_ptr<vd::input::Clipboard>()> clipboard;
        // Whether a window of the program has the keyboard focus; unset:
        // none has.
        std::function<bool()> ownWindowFocused;
        // Whether the window of ours with the focus shows the dictation
        // itself (an OwnTarget's); unset: none does.
        std::function<bool()> ownTargetFocused;
        // Gives TEXT to the field of ours that had the focus at the press
        // (notePress) and has it still: false where there is none, and
        // then nothing was given. Otherwise LANDED hears, on this thread,
        // whether the field shows the text. Unset: there is none.
        std::function<bool(const std::string& text, std::function<void(bool landed)> landed)> ownField;
    };
    // The real desktop's: the session's input backend.
    static Keystrokes desktopKeystrokes();
    // Those of DESKTOP, which must outlive them.
    static Keystrokes keystrokesOf(vd::input::DesktopInput& desktop);
    // insert() through KEYS (tests pass their own).
    static void insert(const std::string& text, bool secure, const Keystrokes& keys, Done done = {},
                       Target target = {});

private:
    // The focused window's application by KEYS, asked off this thread and
    // waited for at most chordWaitMs; none when it is late.
    static std::optional<std::string> frontmostWithin(const Keystrokes& keys);
    static void deliver(const std::string& text, bool secure, const Keystrokes& keys, const Target& target,
                        Done done);
};

}  // namespace vd::app
