#include "platform/input/KWinWindows.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <mutex>

#include "platform/input/DBusSupport.hpp"
#include "platform/input/GLibLoop.hpp"

namespace vd::input::detail {
namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr const char* kPath = "/org/vellumox/Dadez/KWinWindows";
constexpr const char* kInterface = "org.vellumox.Dadez.KWinWindows";
constexpr const char* kPlugin = "vellumox-dadez-active-window";
constexpr int kCallTimeMs = 2000;
// A window class longer than this is no class.
constexpr std::size_t kLongestClass = 256;

constexpr const char* kIntrospection =
    "<node><interface name='org.vellumox.Dadez.KWinWindows'>"
    "<method name='Activated'><arg type='s' name='pid' direction='in'/>"
    "<arg type='s' name='resourceClass' direction='in'/></method>"
    "</interface></node>";

// KWin's JavaScript hands numbers over D-Bus as doubles, so both values go
// as text.
std::string scriptText(const std::string& caller) {
    return "function report(window) {\n"
           "    callDBus(\"" +
           caller + "\", \"" + kPath + "\", \"" + kInterface +
           "\", \"Activated\",\n"
           "             window ? String(window.pid) : \"0\", window ? String(window.resourceClass) : \"\");\n"
           "}\n"
           "workspace.clientActivated.connect(report);\n"
           "report(workspace.activeClient);\n";
}

// A bus's unique name (":1.42"): nothing in it can leave the script's
// string.
bool plainUniqueName(const std::string& name) {
    if (name.size() < 2 || name.size() > 255 || name[0] != ':') return false;
    for (const char c : name.substr(1)) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

}  // namespace

struct KWinWindows::State {
    std::mutex mutex;
    std::optional<WindowInfo> active;
    std::string kwin;  // KWin's unique name: the one caller believed
    unsigned registration = 0;
    std::filesystem::path script;

    static void methodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (!sender || self->kwin != sender) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "only KWin reports its active window");
            return;
        }
        if (std::string(method) == "Activated") {
            const gchar* pid = nullptr;
            const gchar* windowClass = nullptr;
            g_variant_get(parameters, "(&s&s)", &pid, &windowClass);
            self->report(pid, windowClass);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void report(const std::string& pid, const std::string& windowClass) {
        int process = 0;
        const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), process);
        if (ec != std::errc() || end != pid.data() + pid.size() || process < 0) process = 0;
        std::lock_guard guard(mutex);
        if (process == 0 && windowClass.empty()) {
            active.reset();
            return;
        }
        WindowInfo info;
        info.processId = process;
        if (!windowClass.empty() && windowClass.size() <= kLongestClass && windowClass != "undefined") {
            info.applicationName = windowClass;
            info.instanceName = windowClass;
        }
        active = info;
    }
};

std::unique_ptr<KWinWindows> KWinWindows::start(GLibLoop& loop, GDBusConnection* bus,
                                                const std::filesystem::path& folder) {
    if (!bus || folder.empty()) return nullptr;
    auto state = std::make_shared<State>();
    const bool started = loop.call([&] {
        const Variant owner = callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetNameOwner", g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"), kCallTimeMs);
        if (!owner) return false;
        const gchar* kwin = nullptr;
        g_variant_get(owner.get(), "(&s)", &kwin);
        state->kwin = kwin ? kwin : "";
        const char* self = g_dbus_connection_get_unique_name(bus);
        if (!self || !plainUniqueName(self)) return false;

        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
        state->script = folder / "kwin-active-window.js";
        {
            const mode_t old = ::umask(077);
            std::ofstream out(state->script, std::ios::trunc);
            out << scriptText(self);
            ::umask(old);
            if (!out.flush()) return false;
        }

        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!node) {
            g_clear_error(&error);
            return false;
        }
        static const GDBusInterfaceVTable vtable{&State::methodCall, nullptr, nullptr, {}};
        state->registration =
            g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, state.get(), nullptr, &error);
        g_dbus_node_info_unref(node);
        g_clear_error(&error);
        if (state->registration == 0) return false;

        // A dead run's script goes first; ours then runs at once.
        callSync(bus, kKWin, "/Scripting", kScripting, "unloadScript", g_variant_new("(s)", kPlugin),
                 G_VARIANT_TYPE("(b)"), kCallTimeMs);
        const Variant loaded =
            callSync(bus, kKWin, "/Scripting", kScripting, "loadScript",
                     g_variant_new("(ss)", state->script.c_str(), kPlugin), G_VARIANT_TYPE("(i)"), kCallTimeMs);
        gint32 id = -1;
        if (loaded) g_variant_get(loaded.get(), "(i)", &id);
        if (id < 0) return false;
        callAsync(bus, kKWin, "/Scripting", kScripting, "start", nullptr);
        return true;
    });
    std::unique_ptr<KWinWindows> out(new KWinWindows(loop, bus, state));
    if (!started) return nullptr;  // the destructor takes away what was set up
    return out;
}

KWinWindows::KWinWindows(GLibLoop& loop, GDBusConnection* bus, std::shared_ptr<State> state)
    : loop_(loop), bus_(bus), state_(std::move(state)) {}

KWinWindows::~KWinWindows() {
    loop_.call([this] {
        if (state_->registration != 0) {
            callAsync(bus_, kKWin, "/Scripting", kScripting, "unloadScript", g_variant_new("(s)", kPlugin));
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            g_dbus_connection_unregister_object(bus_, state_->registration);
        }
    });
    std::error_code ec;
    if (!state_->script.empty()) std::filesystem::remove(state_->script, ec);
}

std::optional<WindowInfo> KWinWindows::active() const {
    std::lock_guard guard(state_->mutex);
    return state_->active;
}

}  // namespace vd::input::detail
