#include "app/dictation/desktop/HotKeyMonitor.hpp"

#include <mutex>
#include <set>

#include "app/core/KeyWording.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/dictation/desktop/HotkeyCatalog.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::app {

namespace {
using vd::input::Key;

// The backend in use is named once per run (a process has one).
void logBackend(vd::input::DesktopInput& desktop) {
    static std::mutex mutex;
    static std::set<const vd::input::DesktopInput*> named;
    std::lock_guard guard(mutex);
    if (!named.insert(&desktop).second) return;
    Log::line(std::string("input backend: ") + vd::input::backendKindName(desktop.kind()) + " \u2014 " +
              desktop.description());
}

}  // namespace

// The desktop's binding, handed over from the thread that made it; a
// monitor stopped in the meantime drops it as it arrives.
struct HotKeyMonitor::Binding {
    std::mutex mutex;
    bool stopped = false;
    std::unique_ptr<vd::input::KeyBinding> keys;
};

std::optional<Key> HotKeyMonitor::physicalKey(std::uint16_t code) { return hotkeys::physicalKey(code); }

std::uint16_t HotKeyMonitor::keyCode(Key key) { return hotkeys::keyCode(key); }

HotKeyMonitor::HotKeyMonitor(std::set<std::uint16_t> triggerKeyCodes, vd::input::DesktopInput* desktop)
    : triggerKeyCodes_(std::move(triggerKeyCodes)), desktop_(desktop) {}

HotKeyMonitor::~HotKeyMonitor() { stop(); }

vd::input::DesktopInput& HotKeyMonitor::desktop() const { return desktop_ ? *desktop_ : vd::input::desktop(); }

bool HotKeyMonitor::reportsRelease() const { return desktop().keyTraits().reportsRelease; }

bool HotKeyMonitor::start() {
    auto& input = desktop();
    logBackend(input);
    const bool modifiersAlone = input.keyTraits().modifierAlone;
    std::vector<vd::input::KeyRequest> requests;
    for (const auto code : triggerKeyCodes_) {
        const auto key = physicalKey(code);
        if (!key) {
            Log::line("hot key " + std::to_string(code) +
                      " has no key event on this desktop \u2014 choose another key");
            continue;
        }
        if (vd::input::isModifier(*key) && !modifiersAlone) {
            Log::line("hot key " + std::to_string(code) + " (" + HotkeyCatalog::label(code) +
                      ") is a modifier alone, which this desktop cannot use as a shortcut \u2014 choose a key such "
                      "as F9");
            continue;
        }
        // Named by role and key: a desktop that keeps a shortcut's key
        // under its name (KDE) then takes a newly chosen key as new.
        const bool dictation = dictationKey_ ? code == *dictationKey_ : requests.empty();
        requests.push_back({std::string(dictation ? "dictation-" : "action-") + vd::input::keysymName(*key), *key,
                            dictation ? "Vellumox Dadez: dictate while held" : "Vellumox Dadez: speak a to-do"});
    }
    if (requests.empty()) {
        problem_ = "This desktop cannot use the chosen dictation key: choose a key such as F9 in Settings.";
        return false;
    }
    auto binding = std::make_shared<Binding>();
    binding_ = binding;
    std::weak_ptr<bool> alive = alive_;
    auto onKey = [this, alive](Key key, bool down) {
        const std::uint16_t code = keyCode(key);
        postToUi([this, alive, code, down] {
            // A stopped or replaced monitor hears nothing more.
            if (const auto a = alive.lock(); a && *a) handle(code, down);
        });
    };
    // Off the UI thread: a desktop may ask the user before it binds.
    vd::exec::Executor::shared().post([this, alive, binding, requests, onKey, &input] {
        std::unique_ptr<vd::input::KeyBinding> keys;
        std::string problem;
        try {
            keys = input.bindKeys(requests, onKey);
            if (const auto ready = input.keys(); !ready.ready) problem = ready.problem;
        } catch (const vd::input::InputError& e) {
            problem = e.what();
        }
        {
            std::lock_guard guard(binding->mutex);
            if (binding->stopped) return;  // KEYS unbinds as it goes
            binding->keys = std::move(keys);
        }
        if (problem.empty()) return;
        Log::line("hot keys unavailable: " + problem);
        postToUi([this, alive, problem] {
            if (const auto a = alive.lock(); a && *a) failed(problem);
        });
    });
    return true;
}

void HotKeyMonitor::failed(const std::string& problem) {
    problem_ = problem;
    if (onProblem) onProblem(problem);
}

void HotKeyMonitor::stop() {
    *alive_ = false;
    if (binding_) {
        std::unique_ptr<vd::input::KeyBinding> keys;
        {
            std::lock_guard guard(binding_->mutex);
            binding_->stopped = true;
            keys = std::move(binding_->keys);
        }
        keys.reset();
        binding_.reset();
    }
}

void HotKeyMonitor::handle(std::uint16_t code, bool down) {
    if (!triggerKeyCodes_.count(code)) return;
    if (down) {
        if (downKey_) return;
        downKey_ = code;
        if (onPress) onPress(code);
    } else {
        if (downKey_ != code) return;
        downKey_.reset();
        if (onRelease) onRelease(code);
    }
}

}  // namespace vd::app
