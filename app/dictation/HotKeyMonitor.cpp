/*
 * Translates key events from a KeyWatcher into stored key codes and pairs each reported press with
 * its release. start() installs a callback that maps the key through kPhysicalKeys and posts the
 * code onwards; handle() then filters it by triggerKeyCodes_ and downKey_. The destructor runs
 * stop(), which ends the watcher and invalidates events still queued.
 */
#include "app/dictation/HotKeyMonitor.hpp"

#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

namespace {
using vd::input::Key;
constexpr std::pair<std::uint16_t, Key> kPhysicalKeys[] = {
    {61, Key::rightAlt},  {58, Key::leftAlt},    {54, Key::rightSuper},  {55, Key::leftSuper},
    {56, Key::leftShift}, {60, Key::rightShift}, {59, Key::leftControl}, {62, Key::rightControl},
};
}  // namespace

std::optional<Key> HotKeyMonitor::physicalKey(std::uint16_t code) {
    for (const auto& [c, key] : kPhysicalKeys) {
        if (c == code) return key;
    }
    return std::nullopt;
}

// A key outside the table gives 0, which handle() drops unless 0 is itself a watched code.
std::uint16_t HotKeyMonitor::keyCode(Key key) {
    for (const auto& [c, k] : kPhysicalKeys) {
        if (k == key) return c;
    }
    return 0;
}

HotKeyMonitor::HotKeyMonitor(std::set<std::uint16_t> triggerKeyCodes) : triggerKeyCodes_(std::move(triggerKeyCodes)) {}

HotKeyMonitor::~HotKeyMonitor() { stop(); }

bool HotKeyMonitor::start() {
    // One code with a key is enough to start; the rest are only logged.
    bool watchable = false;
    for (const auto code : triggerKeyCodes_) {
        if (physicalKey(code)) {
            watchable = true;
        } else {
            Log::line("hot key " + std::to_string(code) +
                      " has no key event on this desktop \u2014 choose another key");
        }
    }
    if (!watchable) return false;
    watcher_ = std::make_unique<vd::input::KeyWatcher>();
    // A queued event can outlive the monitor, so it holds the flag weakly and touches this only
    // after the check.
    std::weak_ptr<bool> alive = alive_;
    try {
        watcher_->start([this, alive](Key key, bool down) {
            const std::uint16_t code = keyCode(key);
            postToUi([this, alive, code, down] {
                // A stopped or replaced monitor hears nothing more.
                if (const auto a = alive.lock(); a && *a) handle(code, down);
            });
        });
    } catch (const vd::input::InputError& e) {
        Log::line(std::string("hot keys unavailable: ") + e.what());
        watcher_.reset();
        return false;
    }
    return true;
}

void HotKeyMonitor::stop() {
    *alive_ = false;
    if (watcher_) watcher_->stop();
    watcher_.reset();
}

void HotKeyMonitor::handle(std::uint16_t code, bool down) {
    if (!triggerKeyCodes_.count(code)) return;
    if (down) {
        // With 61 held, 58 going down or up is ignored, as is a repeated 61 down.
        if (downKey_) return;
        downKey_ = code;
        if (onPress) onPress(code);
    } else {
        if (downKey_ != code) return;
        // Cleared before the callback, so downKey() is already empty inside onRelease.
        downKey_.reset();
        if (onRelease) onRelease(code);
    }
}

}  // namespace vd::app
