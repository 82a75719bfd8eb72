// wlroots compositors (sway first): the text goes through our own virtual
// keyboard and the data-control clipboard; the key is a pair of bindings
// added through sway's IPC at start and removed at the end, one for the
// press and one for its release, whose runs sway reports as binding
// events. A key the user's sway config binds already is not taken: the
// binding is refused with a word naming the user's binding and a key the
// config leaves free, so the user's own stays as it was.
//
// A run that is killed cannot take its bindings away, and sway keeps them:
// the keys bound are written down (SwayBindings.hpp) and the next run on
// the same sway removes what a dead run left.

#include "platform/input/Backends.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/SwayBindings.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "platform/sys/Logger.hpp"

namespace vd::input::detail {
namespace {

constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kGetConfig = 9;

// The keys offered in place of one the user's config binds, in the order
// they are offered.
constexpr Key kOffered[] = {Key::f9, Key::f10, Key::f11, Key::f12, Key::f8, Key::f7, Key::rightAlt, Key::rightControl};
constexpr const char* kBindingsFile = "sway-bindings";

// Sway's name of the modifier KEY holds while it is down; none for a key
// that is no modifier.
const char* swayModifier(Key key) {
    switch (key) {
        case Key::leftAlt:
        case Key::rightAlt: return "Mod1";
        case Key::leftSuper:
        case Key::rightSuper: return "Mod4";
        case Key::leftShift:
        case Key::rightShift: return "Shift";
        case Key::leftControl:
        case Key::rightControl: return "Ctrl";
        default: return nullptr;
    }
}

const vd::sys::Logger& swayLog() {
    static const vd::sys::Logger log("input", "sway");
    return log;
}

class SwayBinding : public KeyBinding {
public:
    SwayBinding(std::shared_ptr<SwayIpc> ipc, std::vector<std::string> keys, std::shared_ptr<SwayBoundKeys> bound,
                std::string tag)
        : ipc_(std::move(ipc)), keys_(keys), bound_(std::move(bound)), tag_(std::move(tag)) {}
    ~SwayBinding() override {
        std::string commands;
        for (const auto& key : keys_) commands += "unbindsym " + key + "; unbindsym --release " + key + "; ";
        ipc_->run(commands);
        bound_->remove(tag_);
        // The watch goes with the IPC connection of this binding.
        std::lock_guard guard(*mutex_);
        *alive_ = false;
    }
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
    std::shared_ptr<SwayIpc> ipc_;
    std::vector<std::string> keys_;
    std::shared_ptr<SwayBoundKeys> bound_;
    std::string tag_;
};

class WlrootsDesktop : public DesktopInput {
public:
    WlrootsDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat, std::string swaySocket,
                   const std::filesystem::path& state)
        : loop_(std::move(loop)),
          seat_(std::move(seat)),
          swaySocket_(std::move(swaySocket)),
          bound_(std::make_shared<SwayBoundKeys>(state.empty() ? state : state / kBindingsFile, swaySocket_)) {
        if (!swaySocket_.empty()) {
            try {
                ipc_ = std::make_shared<SwayIpc>(swaySocket_);
                bound_->removeStale(*ipc_);
            } catch (const InputError&) {
                ipc_.reset();
            }
        }
    }
    ~WlrootsDesktop() override {
        // Everything that runs on the loop goes before it.
        clipboard_.reset();
        ipc_.reset();
        seat_.reset();
        loop_.reset();
    }

    BackendKind kind() const override { return BackendKind::wlroots; }
    // Names only what the compositor offers.
    std::string description() const override {
        std::string text;
        if (seat_->hasVirtualKeyboard()) text = "a virtual keyboard";
        if (seat_->hasDataControl()) text += (text.empty() ? "" : " and ") + std::string("the data-control clipboard");
        std::string out = std::string("Wayland (") + (ipc_ ? "sway" : "wlroots") + "): ";
        out += text.empty() ? "no way for the text" : "the text through " + text;
        if (ipc_) out += ", the key through sway's IPC";
        return out;
    }
    KeyTraits keyTraits() const override { return {true, true}; }

    Readiness keys() override {
        if (ipc_) return Readiness::ok();
        return Readiness::missing(
            "This compositor offers no way Dadez knows to watch a key (sway's IPC is the one it uses). Bind a key "
            "of your compositor to run \"vellumox-dadez-toggle\" and turn on Hands-free, or use sway.");
    }
    Readiness text() override {
        if (!seat_->connected()) return Readiness::missing("The connection to the Wayland compositor was lost.");
        if (!seat_->hasVirtualKeyboard()) {
            return Readiness::missing(
                "This compositor offers no virtual keyboard (zwp_virtual_keyboard_v1), so "
                "Dadez cannot type into other apps.");
        }
        if (!seat_->hasDataControl()) {
            return Readiness::missing(
                "This compositor offers no clipboard access (wlr-data-control), so Dadez "
                "cannot paste into other apps.");
        }
        return Readiness::ok();
    }

    std::unique_ptr<KeyBinding> bindKeys(const std::vector<KeyRequest>& requests,
                                         std::function<void(Key, bool)> onKey) override {
        if (!ipc_) throw InputError(InputError::Code::missingExtension, keys().problem);
        static std::atomic<int> counter{0};
        const std::string tag = "vellumox-dadez-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // Its own connection: the subscription ends with it.
        auto ipc = std::make_shared<SwayIpc>(swaySocket_);
        refuseUsersKeys(*ipc, requests);
        std::string commands;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, Key>> tags;
        for (const auto& request : requests) {
            const std::string name = keysymName(request.key);
            bool seen = false;
            for (const auto& [n, key] : tags) seen = seen || n == name;
            if (seen) continue;
            tags.emplace_back(name, request.key);
        }
        // Each key alone, and each modifier key with the modifier another of
        // them holds: a key that goes down while a modifier key of ours is
        // held is matched with that modifier, and without its binding sway
        // would tell neither its press nor, as it then owes the held key's
        // release, the end of the hold. (Only modifier keys: a binding of
        // Alt+F9 would take that chord from every app.)
        std::vector<std::pair<std::string, std::string>> combos;  // binding, key name
        for (const auto& [name, key] : tags) {
            combos.emplace_back(name, name);
            if (!swayModifier(key)) continue;
            for (const auto& [heldName, heldKey] : tags) {
                const char* modifier = swayModifier(heldKey);
                if (heldName == name || !modifier) continue;
                const std::string combo = std::string(modifier) + "+" + name;
                bool seen = false;
                for (const auto& [c, n] : combos) seen = seen || c == combo;
                if (!seen) combos.emplace_back(combo, name);
            }
        }
        for (const auto& [combo, name] : combos) {
            names.push_back(combo);
            commands += "bindsym --no-repeat " + combo + " nop " + tag + " down " + name + "; ";
            commands += "bindsym --release " + combo + " nop " + tag + " up " + name + "; ";
        }
        auto binding = std::make_unique<SwayBinding>(ipc, names, bound_, tag);
        const auto mutex = binding->mutex_;
        const auto alive = binding->alive_;
        auto held = std::make_shared<HeldKeys>();
        const bool watching =
            ipc->watchBindings(*loop_, [tag, tags, onKey, mutex, alive, held](const std::string& command) {
                // "nop <tag> down Alt_R"
                const std::string prefix = "nop " + tag + " ";
                if (command.rfind(prefix, 0) != 0) return;
                const std::string rest = command.substr(prefix.size());
                const bool down = rest.rfind("down ", 0) == 0;
                if (!down && rest.rfind("up ", 0) != 0) return;
                const std::string name = rest.substr(down ? 5 : 3);
                std::lock_guard guard(*mutex);
                if (!*alive) return;
                auto report = [&](const std::string& keyName, bool isDown) {
                    for (const auto& [n, key] : tags) {
                        if (n == keyName && onKey) onKey(key, isDown);
                    }
                };
                report(name, down);
                for (const auto& released : held->seen(name, down)) {
                    swayLog().write(vd::sys::LogType::info, "sway: " + released + "'s release is not reported once " +
                                                                name + " went down while it was held; taken as " +
                                                                "released with " + name);
                    report(released, false);
                }
            });
        if (!watching) throw InputError(InputError::Code::failed, "sway refused to report its bindings");
        std::string error;
        // Written down first: a run killed between the two still leaves the
        // next one its keys to clear.
        bound_->add(tag, names);
        if (!ipc->run(commands, &error)) {
            throw InputError(InputError::Code::failed, "sway refused the dictation key's binding: " + error);
        }
        return binding;
    }

    bool paste(PasteChord chord) override { return seat_->paste(chord); }
    bool type(const std::string& utf8) override { return seat_->type(utf8); }
    std::shared_ptr<Clipboard> clipboard() override {
        std::lock_guard guard(mutex_);
        if (!clipboard_) clipboard_ = seat_->clipboard();
        return clipboard_;
    }
    std::optional<WindowInfo> activeWindow() override {
        if (!ipc_) return std::nullopt;
        const auto tree = ipc_->query(kGetTree);
        if (!tree) return std::nullopt;
        return focusedWindowIn(*tree);
    }

private:
    // Throws, naming the binding and a free key, when the user's sway
    // config binds one of REQUESTS' keys already: binding over it would
    // replace the user's command while the program runs, and its end would
    // take the key away altogether until sway reloads.
    void refuseUsersKeys(SwayIpc& ipc, const std::vector<KeyRequest>& requests) {
        const auto config = ipc.query(kGetConfig);
        if (!config) return;
        auto bound = [&](Key key) { return !userBindingsOf(*config, key).empty(); };
        for (const auto& request : requests) {
            const auto theirs = userBindingsOf(*config, request.key);
            if (theirs.empty()) continue;
            std::string free;
            for (const Key k : kOffered) {
                bool requested = false;
                for (const auto& r : requests) requested = requested || r.key == k;
                if (!requested && !bound(k)) {
                    free = keyLabel(k);
                    break;
                }
            }
            std::string command = theirs.front();
            if (command.size() > 60) command = command.substr(0, 57) + "...";
            throw InputError(InputError::Code::failed,
                             "Your sway config binds " + keyLabel(request.key) + " already (to \"" + command +
                                 "\"), so Dadez leaves it to you. Choose another key for Dadez in Settings" +
                                 (free.empty() ? std::string() : " (" + free + " is free)") +
                                 ", or take that binding out of your sway config and reload sway.");
        }
    }

    std::unique_ptr<GLibLoop> loop_;
    std::unique_ptr<WaylandSeat> seat_;
    std::string swaySocket_;
    std::shared_ptr<SwayBoundKeys> bound_;
    std::shared_ptr<SwayIpc> ipc_;
    std::mutex mutex_;
    std::shared_ptr<Clipboard> clipboard_;
};

}  // namespace

std::unique_ptr<DesktopInput> makeWlrootsDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat,
                                                 const std::string& swaySocket, const std::filesystem::path& state) {
    return std::make_unique<WlrootsDesktop>(std::move(loop), std::move(seat), swaySocket, state);
}

}  // namespace vd::input::detail
