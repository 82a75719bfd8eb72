#pragma once

// Reports the press and the release of one watched dictation key at a time,
// whichever application has focus. Key codes are the ones stored in
// config.json (macOS virtual key codes); each names a physical key: 61
// right Alt, 58 left Alt, 54 right Super, 55 left Super, 56 left Shift, 60
// right Shift, 59 left Control, 62 right Control. 63 (Fn) has no key event
// on this desktop and is never reported.
//
// The keys are watched on the X server's own thread; every event is handed
// to the UI thread, where handle() runs and the callbacks are called.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/input/Input.hpp"

namespace vd::app {

class HotKeyMonitor {
public:
    explicit HotKeyMonitor(std::set<std::uint16_t> triggerKeyCodes);
    ~HotKeyMonitor();  // stops
    HotKeyMonitor(const HotKeyMonitor&) = delete;
    HotKeyMonitor& operator=(const HotKeyMonitor&) = delete;

    const std::set<std::uint16_t>& triggerKeyCodes() const { return triggerKeyCodes_; }
    std::optional<std::uint16_t> downKey() const { return downKey_; }

    // Main thread, synchronously inside the event's handling.
    std::function<void(std::uint16_t)> onPress;
    std::function<void(std::uint16_t)> onRelease;

    // Begins watching; false (with a log line) when the keys cannot be
    // watched (no display, no XInput 2, or only keys without events).
    bool start();
    // Ends watching; an event already on its way to the UI thread is dropped.
    void stop();

    // One key going down or up: a press is reported only while no watched
    // key is down, and only the release of the key that is down is reported.
    void handle(std::uint16_t code, bool down);

    // The physical key of a stored key code; none for 63 (Fn) and codes that
    // are not modifiers.
    static std::optional<vd::input::Key> physicalKey(std::uint16_t code);
    static std::uint16_t keyCode(vd::input::Key key);

private:
    std::set<std::uint16_t> triggerKeyCodes_;
    std::optional<std::uint16_t> downKey_;
    std::unique_ptr<vd::input::KeyWatcher> watcher_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::app
