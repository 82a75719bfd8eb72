#include "app/dictation/desktop/HotKeyMonitor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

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

// The desktop watches the keys on its own; the program's windows still get
// their key events, and Qt gives a lone Alt (or Meta) a meaning of its own:
// its release takes the keyboard to the window's menu bar. Those events of a
// watched modifier key are dropped before any widget sees them, so holding
// the key leaves the focus where it was. Other keys pressed with it keep
// their modifier, which the toolkit reads from the key's own event state.
class HotKeyMonitor::OwnWindowKeys : public QObject {
public:
    explicit OwnWindowKeys(std::set<quint32> scanCodes) : scanCodes_(std::move(scanCodes)) {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~OwnWindowKeys() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Alt:
            case Qt::Key_AltGr:
            case Qt::Key_Meta:
            case Qt::Key_Super_L:
            case Qt::Key_Super_R:
            case Qt::Key_Control:
            case Qt::Key_Shift:
                return scanCodes_.count(key->nativeScanCode()) > 0;
            default:
                return false;
        }
    }

private:
    std::set<quint32> scanCodes_;  // X (and xkb) key codes: evdev + 8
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
    std::set<quint32> modifiers;
    for (const auto& request : requests) {
        if (vd::input::isModifier(request.key)) modifiers.insert(static_cast<quint32>(vd::input::evdevCode(request.key) + 8));
    }
    if (!modifiers.empty()) ownWindowKeys_ = std::make_unique<OwnWindowKeys>(std::move(modifiers));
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
    ownWindowKeys_.reset();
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
