// The desktop portals (KDE Plasma, and any desktop that offers both): the
// key through GlobalShortcuts, whose Activated and Deactivated signals are
// the press and the release; the text through a keyboard-only
// RemoteDesktop session, started as the backend opens (a desktop that asks
// the user does so then, once per run, and not again where the portal
// keeps a restore token); the clipboard through data-control.

#include <gio/gio.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/input/Backends.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/KWinWindows.hpp"
#include "platform/input/PortalSupport.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "platform/input/XkbKeymaps.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::input::detail {
namespace {

constexpr const char* kTokenFile = "remote-desktop-restore-token";
// Bounds the making of the session alone; binding gets the longer time below.
constexpr auto kBindTime = std::chrono::seconds(20);
// Binding may wait on the user's answer where the desktop asks.
constexpr auto kBindConsentTime = std::chrono::minutes(5);

// The portal's trigger text of a key ("F9"); none for a lone modifier,
// which the portal's shortcuts do not take.
std::optional<std::string> triggerOf(Key key) {
    if (isModifier(key)) return std::nullopt;
    return std::string(keysymName(key));
}

// Builds one (id, properties) pair per key, with a preferred trigger such as "F9". No lone
// modifier may be in the list: triggerOf() has no value for it, and the value is dereferenced
// here. bindKeys() drops them first and calls this twice, as each call to the portal consumes its
// own list.
GVariant* shortcutList(const std::vector<KeyRequest>& keys) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& key : keys) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(key.description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(triggerOf(key.key)->c_str()));
        g_variant_builder_add(&list, "(sa{sv})", key.id.c_str(), &props);
    }
    return g_variant_builder_end(&list);
}

// Keeps one set of shortcuts bound for as long as it lives. bindKeys() fills the public members
// step by step, so an exception halfway destroys the object and with it the subscriptions and the
// session made so far.
class PortalBinding : public KeyBinding {
public:
    PortalBinding(GLibLoop& loop, GDBusConnection* bus) : loop_(loop), bus_(bus) {}
    ~PortalBinding() override {
        loop_.call([this] {
            unsubscribe(bus_, activated);
            unsubscribe(bus_, deactivated);
            // A session left open keeps its keys bound to nobody.
            if (!session.empty()) callAsync(bus_, kPortalName, session.c_str(), kPortalSession, "Close", nullptr);
            // The Close call may still be queued; flushing sends it before the binding, and
            // perhaps the process, is gone.
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        });
    }
    std::vector<std::pair<std::string, std::string>> triggers() const override { return triggers_; }

    unsigned activated = 0;
    unsigned deactivated = 0;
    std::string session;
    // Pairs of a shortcut's id and the desktop's own wording of its trigger; a shortcut without
    // such a wording has no entry.
    std::vector<std::pair<std::string, std::string>> triggers_;

private:
    // The loop and the bus are borrowed from the PortalDesktop that made the binding. The binding
    // must go first, as its destructor uses both.
    GLibLoop& loop_;
    GDBusConnection* bus_;
};

// Joins the parts behind one desktop: requests_ carries the shortcut portal's calls, keyboard_
// types and pastes, seat_ gives the clipboard and the layout check, windows_ the active window.
// Any of these four may be null, and the methods answer with a problem, false or none where the
// part they need is not there.
class PortalDesktop : public DesktopInput {
public:
    PortalDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat, GDBusConnection* bus,
                  SessionEnvironment environment, const std::filesystem::path& state)
        : loop_(std::move(loop)), seat_(std::move(seat)), bus_(bus), environment_(std::move(environment)) {
        // Without a bus just the seat's clipboard is left; keys() and text() then tell of the
        // missing bus.
        if (!bus_) return;
        requests_ = std::make_unique<PortalRequests>(*loop_, bus_);
        // Asked once, here: a portal that appears later is not noticed by this object, and keys()
        // and text() go on calling it missing.
        loop_->call([this] {
            shortcutsVersion_ = portalVersion(bus_, kGlobalShortcutsPortal);
            remoteVersion_ = portalVersion(bus_, kRemoteDesktopPortal);
        });
        if (remoteVersion_) {
            // An empty state folder is passed on as an empty path. Joined with the file name it
            // would become a relative path, and so a file in the working directory.
            keyboard_ = std::make_unique<PortalKeyboard>(*loop_, bus_, *remoteVersion_,
                                                         state.empty() ? state : state / kTokenFile);
            keyboard_->start();
        }
        // KWin names the active window only to a script of its own.
        const auto runtime = vd::paths::runtimeDirectory();
        windows_ = KWinWindows::start(*loop_, bus_, runtime ? *runtime / "vellumox-dadez" : state);
        if (windows_ && seat_) {
            // Gives the seat the active window's process, or 0 when there is no such window or it
            // is one of this program's own. The lambda holds a plain pointer into windows_, so it
            // must be taken back before windows_ goes.
            seat_->setFocusedProcess([windows = windows_.get()] {
                const auto window = windows->active();
                return window && window->processId != static_cast<int>(::getpid()) ? window->processId : 0;
            });
        }
    }

    // The order matters. The seat's callback points into windows_ and is cleared first; the
    // objects that were given the loop and the bus follow, then the loop itself. The bus
    // reference, which this object owns, is released last.
    ~PortalDesktop() override {
        if (seat_) seat_->setFocusedProcess(nullptr);
        windows_.reset();
        keyboard_.reset();
        requests_.reset();
        seat_.reset();
        loop_.reset();
        if (bus_) g_object_unref(bus_);
    }

    BackendKind kind() const override { return BackendKind::portals; }
    // Names only what runs: a portal that is missing is told by keys() and
    // text(), not claimed here.
    std::string description() const override {
        std::vector<std::string> parts;
        if (shortcutsVersion_) parts.push_back("the key through the GlobalShortcuts portal");
        // Typing and clipboard share one entry. With everything present on KDE the result is
        // "Wayland (KDE Plasma): the key through the GlobalShortcuts portal, the text through the
        // RemoteDesktop portal and the data-control clipboard".
        std::string text;
        if (remoteVersion_) text = "the text through the RemoteDesktop portal";
        if (seat_ && seat_->hasDataControl()) {
            text += text.empty() ? "the clipboard through data-control" : " and the data-control clipboard";
        }
        if (!text.empty()) parts.push_back(text);
        std::string out = "Wayland (" + std::string(kde() ? "KDE Plasma" : "desktop portals") + "): ";
        if (parts.empty()) return out + "no desktop portal is running";
        for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
        return out;
    }
    KeyTraits keyTraits() const override { return {false, true}; }

    std::string keyLabel(Key key) const override {
        // KDE calls the Super keys Meta.
        if (kde() && key == Key::leftSuper) return "Left Meta";
        if (kde() && key == Key::rightSuper) return "Right Meta";
        return DesktopInput::keyLabel(key);
    }

    Readiness keys() override {
        if (!bus_) return noBus();
        if (!shortcutsVersion_) return Readiness::missing(missingPortal("GlobalShortcuts"));
        return Readiness::ok();
    }

    // Tells the first obstacle in the order bus, portal, keyboard session. The constructor makes
    // keyboard_ whenever remoteVersion_ is set, so past the second test it is not null. A session
    // still starting counts as missing too, so the answer can change from one call to the next.
    Readiness text() override {
        if (!bus_) return noBus();
        if (!remoteVersion_) return Readiness::missing(missingPortal("RemoteDesktop"));
        if (keyboard_->ready()) return Readiness::ok();
        if (keyboard_->starting()) {
            return Readiness::missing(
                "Waiting for the desktop to let Dadez type into other apps (answer its "
                "question if it shows one).");
        }
        return Readiness::missing(keyboard_->problem());
    }

    // Makes a session, subscribes to its signals, binds the keys and reads back the triggers, in
    // that order. The caller is held meanwhile: up to 20 seconds for the session and five minutes
    // for the binding. Any step that fails throws InputError, and the half-made binding cleans up
    // after itself.
    std::unique_ptr<KeyBinding> bindKeys(const std::vector<KeyRequest>& requests,
                                         std::function<void(Key, bool)> onKey) override {
        const Readiness ready = keys();
        if (!ready.ready) throw InputError(InputError::Code::missingExtension, ready.problem);
        std::vector<KeyRequest> usable;
        // Keeps the first request for each key and drops lone modifiers. From F9, left Control,
        // F10 and F9 again, the first F9 and F10 remain; the second F9's id is never bound.
        // Dropping is silent unless nothing remains.
        for (const auto& r : requests) {
            bool seen = false;
            for (const auto& u : usable) seen = seen || u.key == r.key;
            if (triggerOf(r.key) && !seen) usable.push_back(r);
        }
        if (usable.empty()) {
            throw InputError(InputError::Code::failed,
                             "This desktop cannot use a modifier alone as a shortcut: choose a key such as F9.");
        }
        auto binding = std::make_unique<PortalBinding>(*loop_, bus_);
        auto* b = binding.get();
        const std::string token = newToken("vellumox_shortcuts");
        // The same session name every run: KDE keeps the keys under it (its
        // shortcut settings list the program by it), and a key held by the
        // name of an earlier run's session would stay bound to that dead
        // session and never fire for a new one.
        const std::string sessionToken = "vellumox_dadez";
        const auto created = requests_->requestAndWait(
            kGlobalShortcutsPortal, "CreateSession",
            [&] {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                // The portal forms the path of its request object from this token, and the answer
                // arrives there. It must be the same token that requestAndWait() is given below.
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
                g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                      g_variant_new_string(sessionToken.c_str()));
                // KDE 5.27 binds only the shortcuts that come with the session.
                g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList(usable));
                return g_variant_new("(a{sv})", &options);
            },
            token, kBindTime);
        if (!created || created->code != 0) {
            throw InputError(InputError::Code::failed,
                             "The desktop's GlobalShortcuts portal refused a session for the dictation key.");
        }
        // From here on the binding's destructor closes the session, also when a later step throws.
        // If the answer names no handle, the path is worked out from the session token.
        b->session = created->results.stringAt("session_handle").value_or(requests_->sessionPath(sessionToken));
        // Activated repeats while the key is held: only the first counts.
        auto held = std::make_shared<std::set<std::string>>();
        std::vector<std::pair<std::string, Key>> ids;
        // Copied out because the signal handlers live on after this call, while usable does not.
        for (const auto& u : usable) ids.emplace_back(u.id, u.key);
        auto report = [held, ids, onKey, session = b->session](const Variant& p, bool down) {
            const gchar* handle = nullptr;
            const gchar* id = nullptr;
            // The "&" formats lend strings that live inside the message: they are not freed here
            // and are valid only while p is.
            g_variant_get_child(p.get(), 0, "&o", &handle);
            g_variant_get_child(p.get(), 1, "&s", &id);
            // The signals come from the portal's one shared object, so the handle decides whether
            // a signal is for this session.
            if (!handle || !id || session != handle) return;
            // A release counts only if its press did. Activated, Activated, Deactivated,
            // Deactivated for one id gives one press and one release: the second insert finds the
            // id there, and the second erase removes 0 entries.
            if (down ? !held->insert(id).second : held->erase(id) == 0) return;
            for (const auto& [name, key] : ids) {
                if (name == id && onKey) onKey(key, down);
            }
        };
        // Subscribed before the keys are bound, so that a press right after the desktop agrees is
        // not lost. Both handlers copy report, yet share one held set through its shared_ptr; with
        // a set each, no release would find its press.
        loop_->call([&] {
            b->activated = subscribe(bus_, kPortalName, kGlobalShortcutsPortal, "Activated", kPortalPath,
                                     [report](const Variant& p) { report(p, true); });
            b->deactivated = subscribe(bus_, kPortalName, kGlobalShortcutsPortal, "Deactivated", kPortalPath,
                                       [report](const Variant& p) { report(p, false); });
        });
        const std::string bindToken = newToken("vellumox_bind");
        const auto bound = requests_->requestAndWait(
            kGlobalShortcutsPortal, "BindShortcuts",
            [&] {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(bindToken.c_str()));
                // This is the call through which the portal's interface takes the shortcuts; the
                // list sent with the session does not replace it.
                return g_variant_new("(o@a(sa{sv})sa{sv})", b->session.c_str(), shortcutList(usable), "", &options);
            },
            bindToken, kBindConsentTime);
        // No answer in time and a code other than 0 both fail. Code 1 is the portal's word for a
        // request the user cancelled, so that case gets a message of its own.
        if (!bound || bound->code != 0) {
            throw InputError(InputError::Code::failed,
                             bound && bound->code == 1
                                 ? "The dictation key's shortcut was declined on the desktop; save Dadez's keys "
                                   "again to be asked anew."
                                 : "The desktop's GlobalShortcuts portal refused the dictation key's shortcut.");
        }
        // The desktop may have settled on other triggers than the preferred ones, so its own words
        // are kept for display. A missing list, or one of another type, leaves triggers_ empty but
        // the binding stands.
        const Variant list = bound->results.at("shortcuts");
        if (list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("a(sa{sv})"))) {
            GVariantIter iter;
            g_variant_iter_init(&iter, list.get());
            const gchar* id = nullptr;
            GVariant* props = nullptr;
            // The id is lent by list and is copied into triggers_ below; props comes as a new
            // reference in each round.
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
                const Variant p(props);
                if (auto trigger = p.stringAt("trigger_description"); trigger && !trigger->empty()) {
                    b->triggers_.emplace_back(id, *trigger);
                }
            }
        }
        return binding;
    }

    // Sends the chord as (key code, down) pairs in a single call, with the modifiers around the V.
    // controlShift gives Control down, Shift down, V down, V up, Shift up, Control up; without
    // Shift the second and fifth pairs fall away. Every key pressed is let go again within the
    // list.
    bool paste(PasteChord chord) override {
        // The PRIMARY selection is X11's; the program does not offer it here.
        if (chord == PasteChord::shiftInsert) return false;
        if (!keyboard_) return false;
        const int control = evdevCode(Key::leftControl);
        const int shift = evdevCode(Key::leftShift);
        std::vector<std::pair<int, bool>> keys{{control, true}};
        if (chord == PasteChord::controlShift) keys.emplace_back(shift, true);
        keys.insert(keys.end(), {{kEvdevKeyV, true}, {kEvdevKeyV, false}});
        if (chord == PasteChord::controlShift) keys.emplace_back(shift, false);
        keys.emplace_back(control, false);
        return keyboard_->keycodes(keys);
    }

    // A keysym the desktop finds no key for in the user's layout is
    // dropped there (KWin does so): such a text is not typed at all.
    bool type(const std::string& utf8) override {
        if (!keyboard_) return false;
        const auto keys = keysymStrokes(utf8);
        if (!typeableOnLayout(seat_.get(), keys)) return false;
        // Text without any strokes counts as typed, and the keyboard is not called for it.
        return keys.empty() || keyboard_->keysyms(keys);
    }

    std::shared_ptr<Clipboard> clipboard() override {
        // Threads that ask at the same time get the same clipboard. A null from the seat is not
        // remembered: the next call asks again.
        std::lock_guard guard(mutex_);
        if (!clipboard_ && seat_) clipboard_ = seat_->clipboard();
        return clipboard_;
    }
    std::optional<WindowInfo> activeWindow() override {
        // windows_ is null where KWin is not running or refused the script. The caller then gets
        // the same answer as when no window is active.
        if (windows_) return windows_->active();
        return std::nullopt;
    }

private:
    // Looks for the name anywhere in the text, so a list of several desktops that includes KDE
    // matches too.
    bool kde() const { return environment_.currentDesktop.find("KDE") != std::string::npos; }

    static Readiness noBus() {
        return Readiness::missing("No session bus was found, so the desktop portals cannot be reached.");
    }

    std::string missingPortal(const std::string& portal) const {
        return "The desktop's " + portal + " portal is missing: install xdg-desktop-portal and " +
               (kde() ? std::string("xdg-desktop-portal-kde") : std::string("your desktop's portal backend")) +
               ", then sign out and back in.";
    }

    std::unique_ptr<GLibLoop> loop_;
    std::unique_ptr<WaylandSeat> seat_;
    // One reference is owned here and released at the end of the destructor; null when there is no
    // session bus.
    GDBusConnection* bus_ = nullptr;
    SessionEnvironment environment_;
    std::unique_ptr<PortalRequests> requests_;
    std::unique_ptr<PortalKeyboard> keyboard_;
    std::unique_ptr<KWinWindows> windows_;
    std::optional<std::uint32_t> shortcutsVersion_;
    std::optional<std::uint32_t> remoteVersion_;
    std::mutex mutex_;
    std::shared_ptr<Clipboard> clipboard_;
};

}  // namespace

// Takes over the loop, the seat and the caller's reference to the bus. A null bus still gives an
// object, one whose keys() and text() say what is missing.
std::unique_ptr<DesktopInput> makePortalDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat,
                                                GDBusConnection* bus, const SessionEnvironment& environment,
                                                const std::filesystem::path& state) {
    return std::make_unique<PortalDesktop>(std::move(loop), std::move(seat), bus, environment, state);
}

}  // namespace vd::input::detail
