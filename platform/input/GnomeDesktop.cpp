// GNOME (mutter): no portal reports a held key and none types without a
// dialog, so the text goes through Mutter's own remote-desktop session
// (org.gnome.Mutter.RemoteDesktop), which types and owns a clipboard of its
// own while it is open, and the key is a custom shortcut in GNOME's
// settings that runs the program; each press is a tap, so dictation runs
// hands-free there.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/input/Backends.hpp"
#include "platform/input/DBusSupport.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/PipeServe.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "platform/input/XkbKeymaps.hpp"
#include "platform/sys/Logger.hpp"

namespace vd::input::detail {
namespace {

constexpr const char* kMutter = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kMutterPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kMutterSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomKeybinding = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kShortcutFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// The first key after the session starts can be lost: a tap of Shift and
// this long a wait go first.
constexpr auto kWakeWait = std::chrono::milliseconds(300);

const vd::sys::Logger& logger() {
    static const vd::sys::Logger log("input", "gnome");
    return log;
}

std::string shortcutPath(const std::string& id) { return std::string(kShortcutFolder) + "vellumox-dadez-" + id + "/"; }

// GNOME's accelerator of a key ("F9"); none for a lone modifier, which
// GNOME's custom shortcuts do not take.
std::optional<std::string> acceleratorOf(Key key) {
    if (isModifier(key)) return std::nullopt;
    return std::string(keysymName(key));
}

std::optional<Key> keyOfAccelerator(const std::string& accelerator) {
    for (int k = static_cast<int>(Key::f1); k <= static_cast<int>(Key::f12); ++k) {
        if (accelerator == keysymName(static_cast<Key>(k))) return static_cast<Key>(k);
    }
    return std::nullopt;
}

GSettingsSchema* schema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

using Clock = std::chrono::steady_clock;

// The one descriptor a reply of type "(h)" carries; -1 when none.
int descriptorOf(GVariant* reply, GUnixFDList* fds) {
    if (!reply || !fds) return -1;
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    return g_unix_fd_list_get(fds, index, nullptr);
}

class NoBinding : public KeyBinding {};

// The serials of the clipboard fetches Mutter has announced to one
// session, seen in the order they arrive: on GDBus's own thread, before
// the signal reaches the loop and before any reply that came after it is
// handed to its caller. A fetch Mutter announced before a call's reply was
// asked for before Mutter ran that call.
struct Announcements {
    std::mutex mutex;
    std::string path;  // the session's object path; empty: none
    std::atomic<std::uint32_t> last{0};
    // Fetches announced and not yet answered whole or refused (under
    // mutex): seen here, before the loop takes them up, as Mutter starts
    // its transfer when it announces one.
    std::set<std::uint32_t> underWay;

    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
        const char* member = g_dbus_message_get_member(message);
        const char* interface = g_dbus_message_get_interface(message);
        const char* path = g_dbus_message_get_path(message);
        if (!member || !interface || !path || std::strcmp(member, "SelectionTransfer") != 0 ||
            std::strcmp(interface, kMutterSession) != 0)
            return message;
        auto& self = **static_cast<std::shared_ptr<Announcements>*>(data);
        GVariant* body = g_dbus_message_get_body(message);
        if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(su)"))) {
            guint32 serial = 0;
            g_variant_get(body, "(&su)", nullptr, &serial);
            std::lock_guard guard(self.mutex);
            if (self.path != path) return message;
            self.last = serial;
            // A client that asks and never waits for an answer cannot hold
            // more than this many; the serves' own time limit ends each.
            if (self.underWay.size() < 256) self.underWay.insert(serial);
        }
        return message;
    }
};

class MutterSession;

class MutterClipboard : public Clipboard {
public:
    explicit MutterClipboard(std::shared_ptr<MutterSession> session) : session_(std::move(session)) {}
    std::optional<ClipboardContents> read() override;
    bool write(const ClipboardContents& contents) override;
    std::uint64_t readsOfLastWrite() const override;
    bool holdsLastWrite() const override;
    bool fetchUnderWay() const override;
    void readAhead() override;

private:
    std::shared_ptr<MutterSession> session_;
};

// One remote-desktop session of Mutter's, on the loop.
class MutterSession : public std::enable_shared_from_this<MutterSession> {
public:
    MutterSession(GLibLoop& loop, GDBusConnection* bus) : loop_(loop), bus_(bus) {
        filter_ = g_dbus_connection_add_filter(
            bus_, &Announcements::filter, new std::shared_ptr<Announcements>(announced_),
            [](gpointer data) { delete static_cast<std::shared_ptr<Announcements>*>(data); });
    }

    ~MutterSession() {
        shutdown();
        g_object_unref(stopping_);
    }

    // Ends the session; afterwards every call fails. The desktop calls it
    // before its loop goes, as a clipboard handed out may outlive both.
    void shutdown() {
        if (detached_.exchange(true)) return;
        loop_.call([this] {
            unsubscribe(bus_, closed_);
            unsubscribe(bus_, owner_);
            unsubscribe(bus_, transfer_);
            closed_ = owner_ = transfer_ = 0;
            server_.clear();
            if (!path_.empty()) callAsync(bus_, kMutter, path_.c_str(), kMutterSession, "Stop", nullptr);
            path_.clear();
            watchPath({});
            if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
            filter_ = 0;
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            finishTransfers();
        });
    }

    // Starts the session if it is not up (again); false when Mutter refuses.
    bool ensure(std::string* problem) {
        if (detached_) {
            if (problem) *problem = "GNOME's remote desktop session has ended.";
            return false;
        }
        const bool started = loop_.call([&] {
            if (!path_.empty()) return true;
            std::string error;
            const Variant reply = callSync(bus_, kMutter, kMutterPath, kMutter, "CreateSession", nullptr,
                                           G_VARIANT_TYPE("(o)"), 5000, &error);
            if (!reply) {
                if (problem) *problem = "GNOME's remote desktop refused a session: " + error;
                return false;
            }
            const gchar* path = nullptr;
            g_variant_get(reply.get(), "(&o)", &path);
            path_ = path;
            watchPath(path_);
            std::weak_ptr<MutterSession> weak = shared_from_this();
            closed_ = subscribe(bus_, kMutter, kMutterSession, "Closed", path_.c_str(), [weak](const Variant&) {
                if (auto self = weak.lock()) self->onClosed();
            });
            owner_ = subscribe(bus_, kMutter, kMutterSession, "SelectionOwnerChanged", path_.c_str(),
                               [weak](const Variant& p) {
                                   if (auto self = weak.lock()) self->onOwnerChanged(p);
                               });
            transfer_ =
                subscribe(bus_, kMutter, kMutterSession, "SelectionTransfer", path_.c_str(), [weak](const Variant& p) {
                    if (auto self = weak.lock()) self->onTransfer(p);
                });
            if (!callSync(bus_, kMutter, path_.c_str(), kMutterSession, "Start", nullptr, nullptr, 5000, &error)) {
                if (problem) *problem = "GNOME's remote desktop would not start a session: " + error;
                onClosed();
                return false;
            }
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            std::string refused;
            clipboard_ = static_cast<bool>(callSync(bus_, kMutter, path_.c_str(), kMutterSession, "EnableClipboard",
                                                    g_variant_new("(a{sv})", &options), nullptr, 5000, &refused));
            if (!clipboard_) {
                logger().write(vd::sys::LogType::error,
                               "gnome: Mutter would not share the clipboard: " + refused);
            }
            for (const bool down : {true, false}) {
                callSync(bus_, kMutter, path_.c_str(), kMutterSession, "NotifyKeyboardKeycode",
                         g_variant_new("(ub)", static_cast<guint32>(evdevCode(Key::leftShift)), down), nullptr, 5000);
            }
            fresh_ = true;
            return true;
        });
        if (started) {
            bool wait = false;
            {
                std::lock_guard guard(mutex_);
                wait = std::exchange(fresh_, false);
            }
            if (wait) std::this_thread::sleep_for(kWakeWait);
        }
        return started;
    }

    bool clipboardEnabled() const { return clipboard_; }

    // Each (code, down) in order. Mutter runs a connection's calls in the
    // order they come, so they go at once and only the last is waited for:
    // a round trip a key had cost a paste some tens of milliseconds.
    bool keys(const char* method, const std::vector<std::pair<std::uint32_t, bool>>& keys) {
        std::string problem;
        if (!ensure(&problem)) return false;
        return loop_.call([&] {
            // An app asks for the clipboard once a key has reached it, and
            // Mutter may run that ask before it runs the next key: a fetch
            // Mutter announced before the keys went out is not the paste (a
            // clipboard manager's, or a late one of an older selection).
            notBefore_ = announced_->last.load();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const auto [code, down] = keys[i];
                if (i + 1 < keys.size()) {
                    callAsync(bus_, kMutter, path_.c_str(), kMutterSession, method, g_variant_new("(ub)", code, down));
                    continue;
                }
                std::string error;
                if (!callSync(bus_, kMutter, path_.c_str(), kMutterSession, method, g_variant_new("(ub)", code, down),
                              nullptr, 5000, &error)) {
                    logger().write(vd::sys::LogType::error, std::string("gnome: ") + method + " failed: " + error);
                    return false;
                }
            }
            return true;
        });
    }

    std::optional<ClipboardContents> readClipboard() {
        std::string problem;
        if (!ensure(&problem) || !clipboard_) return std::nullopt;
        struct Pending {
            std::string type;
            int fd;
        };
        std::vector<Pending> pending;
        std::optional<ClipboardContents> own;
        loop_.call([&] {
            if (ownsSelection_) {
                own = ownContents_ ? *ownContents_ : ClipboardContents{};
                return;
            }
            for (const auto& type : mimeTypes_) {
                GUnixFDList* fds = nullptr;
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
                    bus_, kMutter, path_.c_str(), kMutterSession, "SelectionRead", g_variant_new("(s)", type.c_str()),
                    G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
                if (error) g_error_free(error);
                const int fd = descriptorOf(reply, fds);
                if (reply) g_variant_unref(reply);
                if (fds) g_object_unref(fds);
                if (fd >= 0) pending.push_back({type, fd});
            }
        });
        if (own) return own;
        ClipboardContents out;
        std::size_t total = 0;
        const auto deadline = Clock::now() + kClipboardReadTime;
        for (auto& p : pending) {
            auto bytes = readPipe(p.fd, std::min(kClipboardFormatLimit, kClipboardTotalLimit - total), deadline);
            ::close(p.fd);
            if (!bytes) continue;
            total += bytes->size();
            out.formats.emplace_back(p.type, std::move(*bytes));
        }
        return out;
    }

    bool writeClipboard(const ClipboardContents& contents) {
        std::string problem;
        if (!ensure(&problem) || !clipboard_) return false;
        if (detached_) return false;
        return loop_.call([&] {
            reads_ = 0;
            notBefore_ = announced_->last.load();
            if (contents.empty()) {
                // Mutter takes no selection without a type: a session that
                // stops sharing the clipboard gives up what it owns, and
                // the clipboard is empty then. Mutter tells such a session
                // of no later copy, and will not share the clipboard with
                // it again ("Already enabled"): it ends, and the next call
                // starts another, so that the next dictation still reads
                // what another app copies.
                bool ok = true;
                if (ownsSelection_) {
                    // Mutter's clipboard manager keeps the last text
                    // selection once its owner gives it up, and would put
                    // the dictated text back. It lets go of that copy when
                    // an owner offers no text, so the session offers only
                    // the password managers' hint before it stops.
                    ClipboardContents noText;
                    noText.formats.emplace_back(kSecretHintType, "secret");
                    std::string error;
                    if (!offerSelection(noText, &error))
                        logger().write(vd::sys::LogType::error,
                                       "gnome: the clipboard manager may keep the dictated text: " + error);
                    ok = static_cast<bool>(callSync(bus_, kMutter, path_.c_str(), kMutterSession, "DisableClipboard",
                                                    nullptr, nullptr, 5000, &error));
                    if (!ok) logger().write(vd::sys::LogType::error, "gnome: the clipboard was not emptied: " + error);
                    callAsync(bus_, kMutter, path_.c_str(), kMutterSession, "Stop", nullptr);
                    onClosed();
                    watchPath({});
                }
                ownContents_.reset();
                ownsSelection_ = false;
                return ok;
            }
            std::string error;
            if (!offerSelection(contents, &error)) {
                logger().write(vd::sys::LogType::error, "gnome: the clipboard was not set: " + error);
                return false;
            }
            ownsSelection_ = true;
            // Mutter's own clipboard manager copies a text selection as it
            // changes hands, so that it outlives its owner, and a clipboard
            // manager in the shell fetches it then too: Mutter asks both
            // before it answers the call. Neither is a paste; nor is a late
            // fetch of the selection this one replaced.
            notBefore_ = announced_->last.load();
            return true;
        });
    }

    // Makes the session the clipboard's owner with these contents, served
    // from memory to whoever asks. On the session's loop.
    bool offerSelection(const ClipboardContents& contents, std::string* error) {
        GVariantBuilder types;
        g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
        for (const auto& [type, bytes] : contents.formats) g_variant_builder_add(&types, "s", type.c_str());
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
        ownContents_ = std::make_shared<const ClipboardContents>(contents);
        return static_cast<bool>(callSync(bus_, kMutter, path_.c_str(), kMutterSession, "SetSelection",
                                          g_variant_new("(a{sv})", &options), nullptr, 5000, error));
    }

    // What a read at the key press found, while the selection has not
    // changed hands since (Mutter says each change as it comes); a read
    // still under way is waited for, as a read of the paste's own would
    // take as long.
    void readAhead() {
        std::lock_guard guard(aheadMutex_);
        ahead_.reset();
        const std::uint64_t changes = ownerChanges_.load();
        if (ownsSelection()) return;  // ours is read from memory anyway
        auto contents = readClipboard();
        if (contents) ahead_ = Ahead{changes, std::move(*contents)};
    }
    std::optional<ClipboardContents> readClipboardOrAhead() {
        {
            std::lock_guard guard(aheadMutex_);
            auto ahead = std::exchange(ahead_, std::nullopt);
            if (ahead && ahead->changes == ownerChanges_.load() && !ownsSelection()) return std::move(ahead->contents);
        }
        return readClipboard();
    }

    std::uint64_t reads() const { return reads_.load(); }
    bool fetchUnderWay() const {
        std::lock_guard guard(announced_->mutex);
        return !detached_ && !announced_->underWay.empty();
    }
    bool ownsSelection() const { return !detached_ && ownsSelection_.load(); }

private:
    std::atomic<bool> detached_{false};
    void onClosed() {
        unsubscribe(bus_, closed_);
        unsubscribe(bus_, owner_);
        unsubscribe(bus_, transfer_);
        closed_ = owner_ = transfer_ = 0;
        path_.clear();
        clipboard_ = false;
        ownsSelection_ = false;
        mimeTypes_.clear();
        // The session's fetches end with it.
        std::lock_guard guard(announced_->mutex);
        announced_->underWay.clear();
    }

    void onOwnerChanged(const Variant& parameters) {
        ++ownerChanges_;
        GVariant* options = nullptr;
        g_variant_get(parameters.get(), "(@a{sv})", &options);
        const Variant dict(options);
        const Variant owner = dict.at("session-is-owner");
        ownsSelection_ =
            owner && g_variant_is_of_type(owner.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(owner.get());
        mimeTypes_.clear();
        const Variant types = dict.at("mime-types");
        if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE("(as)"))) {
            // Mutter wraps the list in a tuple.
            GVariant* list = g_variant_get_child_value(types.get(), 0);
            const Variant l(list);
            for (gsize i = 0; i < g_variant_n_children(l.get()); ++i) {
                const gchar* s = nullptr;
                g_variant_get_child(l.get(), i, "&s", &s);
                mimeTypes_.emplace_back(s);
            }
        } else if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE("as"))) {
            for (gsize i = 0; i < g_variant_n_children(types.get()); ++i) {
                const gchar* s = nullptr;
                g_variant_get_child(types.get(), i, "&s", &s);
                mimeTypes_.emplace_back(s);
            }
        }
    }

    // Mutter asks for our selection's TYPE: it hands over a pipe in the
    // reply to SelectionWrite, which the server fills as the reader drains
    // it, and hears how that went once it ends. Neither the call nor the
    // write is waited for on the loop, so a slow or stalled reader holds
    // up no other call (the dictation's paste and restore among them) and
    // no reader after it.
    void onTransfer(const Variant& parameters) {
        const gchar* type = nullptr;
        guint32 serial = 0;
        g_variant_get(parameters.get(), "(&su)", &type, &serial);
        if (detached_) {
            finished(path_, serial);
            return;
        }
        auto* transfer = new Transfer{weak_from_this(), path_, type, serial, ownContents_, unanswered_};
        ++*unanswered_;
        g_dbus_connection_call_with_unix_fd_list(
            bus_, kMutter, path_.c_str(), kMutterSession, "SelectionWrite", g_variant_new("(u)", serial),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, stopping_, &MutterSession::onWritable,
            transfer);
    }

    // A SelectionWrite whose reply has not come holds its record, and GDBus
    // holds the connection for it, until its callback runs on this loop,
    // which stops with the session: the calls are cancelled and their
    // callbacks run here, briefly, before it does.
    void finishTransfers() {
        g_cancellable_cancel(stopping_);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (*unanswered_ > 0 && Clock::now() < deadline) {
            if (!g_main_context_iteration(loop_.context(), FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What a transfer serves: the selection as it was when Mutter asked.
    struct Transfer {
        std::weak_ptr<MutterSession> session;
        std::string path;
        std::string type;
        guint32 serial = 0;
        std::shared_ptr<const ClipboardContents> contents;
        std::shared_ptr<std::size_t> unanswered;
    };

    static void onWritable(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
        --*transfer->unanswered;
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result,
                                                                          &error);
        std::string why = error ? error->message : "";
        if (error) g_error_free(error);
        Fd pipe(descriptorOf(reply, fds));
        if (reply) g_variant_unref(reply);
        if (fds) g_object_unref(fds);
        const auto self = transfer->session.lock();
        if (!self) return;
        if (self->detached_ || self->path_ != transfer->path) {
            self->finished(transfer->path, transfer->serial);
            return;
        }
        if (pipe.fd < 0) {
            logger().write(vd::sys::LogType::error, "gnome: Mutter gave no pipe for the clipboard: " + why);
            self->transferDone(*transfer, false);
            return;
        }
        const std::string* bytes = nullptr;
        if (transfer->contents) {
            for (const auto& [format, data] : transfer->contents->formats) {
                if (format == transfer->type) bytes = &data;
            }
        }
        auto holder = transfer->contents;
        self->server_.serve(std::move(pipe), std::move(holder), bytes,
                            [weak = transfer->session, done = *transfer](bool whole) {
                                if (auto s = weak.lock()) s->transferDone(done, whole);
                            });
    }

    void transferDone(const Transfer& transfer, bool whole) {
        finished(transfer.path, transfer.serial);
        if (detached_ || path_ != transfer.path) return;
        callAsync(bus_, kMutter, path_.c_str(), kMutterSession, "SelectionWriteDone",
                  g_variant_new("(ub)", transfer.serial, whole));
        // A history tool that asks only whether to keep it has not pasted;
        // nor has a fetch announced before the paste's keys or the write.
        if (whole && !ClipboardContents::isHint(transfer.type) && transfer.serial > notBefore_) ++reads_;
    }

    GLibLoop& loop_;
    GDBusConnection* bus_;
    std::mutex mutex_;
    bool fresh_ = false;
    std::atomic<std::uint64_t> reads_{0};
    // On the loop only:
    std::string path_;
    unsigned closed_ = 0, owner_ = 0, transfer_ = 0;
    bool clipboard_ = false;
    // Set on the loop, read anywhere: Mutter's SelectionOwnerChanged says
    // when another client has taken the selection.
    std::atomic<bool> ownsSelection_{false};
    // Fetches Mutter announced up to this serial are no paste of the last
    // write: announced before it or before the paste keys were run.
    std::uint32_t notBefore_ = 0;
    std::shared_ptr<Announcements> announced_ = std::make_shared<Announcements>();
    unsigned filter_ = 0;
    // A new session numbers its fetches from 1 again.
    void watchPath(const std::string& path) {
        std::lock_guard guard(announced_->mutex);
        announced_->path = path;
        announced_->last = 0;
        announced_->underWay.clear();
        notBefore_ = 0;
    }
    // The fetch SERIAL of the session at PATH has been answered, whole or
    // not; a later session numbers its own from 1 again.
    void finished(const std::string& path, std::uint32_t serial) {
        std::lock_guard guard(announced_->mutex);
        if (announced_->path == path) announced_->underWay.erase(serial);
    }
    std::vector<std::string> mimeTypes_;
    // SelectionWrite calls under way, and what cancels them at shutdown;
    // on the loop only.
    std::shared_ptr<std::size_t> unanswered_ = std::make_shared<std::size_t>(0);
    GCancellable* stopping_ = g_cancellable_new();
    // Shared with the readers being served, which may outlast it.
    std::shared_ptr<const ClipboardContents> ownContents_;
    PipeServer server_{loop_, logger()};
    // Selection owner changes Mutter has told, and the read-ahead.
    std::atomic<std::uint64_t> ownerChanges_{0};
    struct Ahead {
        std::uint64_t changes = 0;
        ClipboardContents contents;
    };
    std::mutex aheadMutex_;
    std::optional<Ahead> ahead_;
};

std::optional<ClipboardContents> MutterClipboard::read() { return session_->readClipboardOrAhead(); }
void MutterClipboard::readAhead() { session_->readAhead(); }
bool MutterClipboard::write(const ClipboardContents& contents) { return session_->writeClipboard(contents); }
std::uint64_t MutterClipboard::readsOfLastWrite() const { return session_->reads(); }
bool MutterClipboard::holdsLastWrite() const { return session_->ownsSelection(); }
bool MutterClipboard::fetchUnderWay() const { return session_->fetchUnderWay(); }

class GnomeDesktop : public DesktopInput {
public:
    GnomeDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat, GDBusConnection* bus)
        : loop_(std::move(loop)), seat_(std::move(seat)), bus_(bus) {
        if (bus_) {
            mutter_ = loop_->call([this] {
                const Variant reply =
                    callSync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", g_variant_new("(s)", kMutter), G_VARIANT_TYPE("(b)"), 3000);
                gboolean owned = FALSE;
                if (reply) g_variant_get(reply.get(), "(b)", &owned);
                return owned != FALSE;
            });
        }
        if (mutter_) session_ = std::make_shared<MutterSession>(*loop_, bus_);
        GSettingsSchema* media = schema(kMediaKeys);
        GSettingsSchema* custom = schema(kCustomKeybinding);
        shortcutsAvailable_ = media && custom;
        if (media) g_settings_schema_unref(media);
        if (custom) g_settings_schema_unref(custom);
    }

    ~GnomeDesktop() override {
        if (session_) session_->shutdown();
        session_.reset();
        seat_.reset();
        loop_.reset();
        if (bus_) g_object_unref(bus_);
    }

    BackendKind kind() const override { return BackendKind::gnome; }
    // Names only what runs: without Mutter's remote desktop there is no
    // way for the text, which text() tells.
    std::string description() const override {
        const std::string key =
            shortcutsAvailable_
                ? "the key through a GNOME keyboard shortcut that runs Dadez (tap to start, tap to stop)"
                : "";
        const std::string text = mutter_ ? "the text through Mutter's remote desktop" : "";
        if (key.empty() && text.empty())
            return "Wayland (GNOME): neither Mutter's remote desktop nor GNOME's shortcuts";
        return "Wayland (GNOME): " + text + (text.empty() || key.empty() ? "" : ", ") + key;
    }
    KeyTraits keyTraits() const override { return {false, false}; }

    Readiness keys() override {
        if (!shortcutsAvailable_) {
            return Readiness::missing(
                "GNOME's keyboard shortcut settings are missing: install "
                "gnome-settings-daemon, then sign out and back in.");
        }
        if (!desktopShortcut("dictation")) {
            return Readiness::shortcutMissing(
                "GNOME lets no app watch a held key: add Dadez's keyboard shortcut "
                "(Settings → Dictation key) and tap it to start and stop.");
        }
        return Readiness::ok();
    }

    Readiness text() override {
        if (!bus_) return Readiness::missing("No session bus was found, so GNOME's remote desktop cannot be reached.");
        if (!mutter_) {
            return Readiness::missing(
                "GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop) is not running, so "
                "Dadez cannot type into other apps. It comes with GNOME Shell; sign in to a "
                "GNOME session.");
        }
        std::string problem;
        if (!session_->ensure(&problem)) return Readiness::missing(problem);
        return Readiness::ok();
    }

    std::unique_ptr<KeyBinding> bindKeys(const std::vector<KeyRequest>&, std::function<void(Key, bool)>) override {
        // The key arrives as the shortcut's command, through the program.
        // The remote-desktop session starts now, off the UI thread: its
        // start waits for Mutter to take the first key, which must not fall
        // into the first dictation.
        if (session_) {
            std::string problem;
            session_->ensure(&problem);
        }
        return std::make_unique<NoBinding>();
    }

    bool paste(PasteChord chord) override {
        // The PRIMARY selection is X11's; the program does not offer it here.
        if (chord == PasteChord::shiftInsert) return false;
        if (!session_) return false;
        const auto control = static_cast<std::uint32_t>(evdevCode(Key::leftControl));
        const auto shift = static_cast<std::uint32_t>(evdevCode(Key::leftShift));
        std::vector<std::pair<std::uint32_t, bool>> keys{{control, true}};
        if (chord == PasteChord::controlShift) keys.emplace_back(shift, true);
        keys.insert(keys.end(), {{kEvdevKeyV, true}, {kEvdevKeyV, false}});
        if (chord == PasteChord::controlShift) keys.emplace_back(shift, false);
        keys.emplace_back(control, false);
        return session_->keys("NotifyKeyboardKeycode", keys);
    }

    bool type(const std::string& utf8) override {
        if (!session_) return false;
        const auto keys = keysymStrokes(utf8);
        if (!typeableOnLayout(seat_.get(), keys)) return false;
        return keys.empty() || session_->keys("NotifyKeyboardKeysym", keys);
    }

    std::shared_ptr<Clipboard> clipboard() override {
        if (!session_) return nullptr;
        std::string problem;
        if (!session_->ensure(&problem) || !session_->clipboardEnabled()) return nullptr;
        return std::make_shared<MutterClipboard>(session_);
    }
    // Mutter names no Wayland window to other apps; as Xwayland's window
    // manager it names the X window with the focus, and none while a
    // Wayland window has it. An X app (xterm, which pastes no clipboard from
    // its keys) is known so.
    std::optional<WindowInfo> activeWindow() override { return managedActiveWindow(); }

    bool usesDesktopShortcuts() const override { return true; }

    std::optional<Key> desktopShortcut(const std::string& id) override {
        if (!shortcutsAvailable_) return std::nullopt;
        const std::string path = shortcutPath(id);
        if (!listed(path)) return std::nullopt;
        GSettings* entry = g_settings_new_with_path(kCustomKeybinding, path.c_str());
        gchar* binding = g_settings_get_string(entry, "binding");
        const std::optional<Key> key = keyOfAccelerator(binding ? binding : "");
        g_free(binding);
        g_object_unref(entry);
        return key;
    }

    bool setDesktopShortcut(const std::string& id, Key key, const std::string& name,
                            const std::string& command) override {
        const auto accelerator = acceleratorOf(key);
        if (!shortcutsAvailable_ || !accelerator) return false;
        const std::string path = shortcutPath(id);
        GSettings* entry = g_settings_new_with_path(kCustomKeybinding, path.c_str());
        g_settings_set_string(entry, "name", name.c_str());
        g_settings_set_string(entry, "command", command.c_str());
        g_settings_set_string(entry, "binding", accelerator->c_str());
        g_object_unref(entry);
        bool ok = true;
        if (!listed(path)) ok = setListed(path, true);
        g_settings_sync();
        logger().write(vd::sys::LogType::info, "gnome: keyboard shortcut " + *accelerator + " runs " + command);
        return ok;
    }

    bool removeDesktopShortcut(const std::string& id) override {
        if (!shortcutsAvailable_) return false;
        const std::string path = shortcutPath(id);
        GSettings* entry = g_settings_new_with_path(kCustomKeybinding, path.c_str());
        for (const char* k : {"name", "command", "binding"}) g_settings_reset(entry, k);
        g_object_unref(entry);
        const bool ok = !listed(path) || setListed(path, false);
        g_settings_sync();
        return ok;
    }

private:
    bool listed(const std::string& path) {
        GSettings* media = g_settings_new(kMediaKeys);
        gchar** paths = g_settings_get_strv(media, "custom-keybindings");
        bool found = false;
        for (gchar** p = paths; p && *p; ++p) found = found || path == *p;
        g_strfreev(paths);
        g_object_unref(media);
        return found;
    }

    // Adds PATH to GNOME's list of custom shortcuts, or takes it out; the
    // user's own shortcuts stay as they are.
    bool setListed(const std::string& path, bool present) {
        GSettings* media = g_settings_new(kMediaKeys);
        gchar** paths = g_settings_get_strv(media, "custom-keybindings");
        std::vector<std::string> kept;
        for (gchar** p = paths; p && *p; ++p) {
            if (path != *p) kept.emplace_back(*p);
        }
        g_strfreev(paths);
        if (present) kept.push_back(path);
        std::vector<const gchar*> list;
        for (const auto& k : kept) list.push_back(k.c_str());
        list.push_back(nullptr);
        const bool ok = g_settings_set_strv(media, "custom-keybindings", list.data()) != FALSE;
        g_object_unref(media);
        return ok;
    }

    std::unique_ptr<GLibLoop> loop_;
    std::unique_ptr<WaylandSeat> seat_;
    GDBusConnection* bus_ = nullptr;
    bool mutter_ = false;
    bool shortcutsAvailable_ = false;
    std::shared_ptr<MutterSession> session_;
};

}  // namespace

std::unique_ptr<DesktopInput> makeGnomeDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat,
                                               GDBusConnection* bus) {
    return std::make_unique<GnomeDesktop>(std::move(loop), std::move(seat), bus);
}

}  // namespace vd::input::detail
