#pragma once

// Reports the press and the release of one watched dictation key at a time,
// whichever application has focus. Key codes are the ones stored in
// config.json (macOS virtual key codes); each names a physical key: 61
// right Alt, 58 left Alt, 54 right Super, 55 left Super, 56 left Shift, 60
// right Shift, 59 left Control, 62 right Control, and the function keys
// (HotkeyCatalog). 63 (Fn) has no key event on this desktop and is never
// reported.
//
// The desktop session's input backend (vd::input::desktop()) binds the
// keys, off the UI thread; every event is handed to the UI thread, where
// handle() runs and the callbacks are called. Where the desktop reports
// presses only (GNOME's shortcuts), each press is a tap: reportsRelease()
// says so, and the dictation runs hands-free.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/input/Desktop.hpp"

namespace vd::app {

class HotKeyMonitor {
public:
    // DESKTOP: the backend to bind with; null: the session's own.
    explicit HotKeyMonitor(std::set<std::uint16_t> triggerKeyCodes, vd::input::DesktopInput* desktop = nullptr);
    ~HotKeyMonitor();  // stops
    HotKeyMonitor(const HotKeyMonitor&) = delete;
    HotKeyMonitor& operator=(const HotKeyMonitor&) = delete;

    const std::set<std::uint16_t>& triggerKeyCodes() const { return triggerKeyCodes_; }
    std::optional<std::uint16_t> downKey() const { return downKey_; }

    // Main thread, synchronously inside the event's handling.
    std::function<void(std::uint16_t)> onPress;
    std::function<void(std::uint16_t)> onRelease;
    // Main thread: the keys could not be bound, with why (in words the user
    // can act on).
    std::function<void(const std::string& problem)> onProblem;

    // Which of the keys dictates (the others speak a to-do): the desktop
    // lists them by that. Before start().
    void setDictationKey(std::uint16_t code) { dictationKey_ = code; }

    // Begins watching; false (with a log line) when none of the keys can be
    // watched on this desktop. Binding goes on in the background: a failure
    // then comes through onProblem. While it watches, a watched modifier's
    // own press and release do nothing in the program's windows: a lone Alt
    // would otherwise put a menu bar in keyboard mode, taking the focus from
    // the field the words are meant for.
    bool start();
    // Ends watching; an event already on its way to the UI thread is dropped.
    void stop();

    // One key going down or up: a press is reported only while no watched
    // key is down, and only the release of the key that is down is reported.
    void handle(std::uint16_t code, bool down);

    // Whether the desktop reports releases; false: every press is a tap.
    bool reportsRelease() const;
    // Why the keys are not watched now; empty when they are.
    const std::string& problem() const { return problem_; }

    // The physical key of a stored key code; none for 63 (Fn) and codes that
    // are neither modifiers nor function keys.
    static std::optional<vd::input::Key> physicalKey(std::uint16_t code);
    static std::uint16_t keyCode(vd::input::Key key);

private:
    struct Binding;
    class OwnWindowKeys;
    vd::input::DesktopInput& desktop() const;
    void failed(const std::string& problem);

    std::set<std::uint16_t> triggerKeyCodes_;
    vd::input::DesktopInput* desktop_;
    std::optional<std::uint16_t> downKey_;
    std::optional<std::uint16_t> dictationKey_;
    std::string problem_;
    std::shared_ptr<Binding> binding_;
    std::unique_ptr<OwnWindowKeys> ownWindowKeys_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::app
