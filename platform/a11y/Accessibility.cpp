// Over libatspi. It is not thread-safe, so one mutex serialises every call;
// its D-Bus connections are attached to a private GLib context that each
// call drains, so events the bus sends meanwhile never pile up and never
// touch the application's own main loop.

#include "platform/a11y/Accessibility.hpp"

#include <atspi/atspi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

namespace vd::a11y {

struct Element::Handle {
    AtspiAccessible* object = nullptr;  // one reference, released under the lock
    std::string bus;
    std::string path;
    ~Handle();
};

namespace {

using Clock = std::chrono::steady_clock;

// The longest one call into another application may take, and a whole look
// for the focused element.
constexpr int kCallTimeoutMs = 400;
constexpr auto kLookTime = std::chrono::milliseconds(1500);

std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Whether this thread is inside one of the layer's own calls into libatspi.
thread_local bool insideCall = false;

// The lock, held for one of the layer's own calls into libatspi.
class Call {
public:
    Call() : guard_(lock()) { insideCall = true; }
    ~Call() { insideCall = false; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

struct Library {
    bool ready = false;
    std::chrono::steady_clock::time_point nextAttempt{};
    std::string busesTried;  // the bus addresses of the last failed attempt
    // Made before libatspi's first call and kept for the process's life;
    // read by its attachments without the lock (see below).
    std::atomic<GMainContext*> context{nullptr};
};

std::string busAddresses() {
    const char* a11y = std::getenv("AT_SPI_BUS_ADDRESS");
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return std::string(a11y ? a11y : "") + "|" + (session ? session : "");
}

Library& library() {
    static Library lib;
    return lib;
}

// With the lock held: connects once; after a failure tries again at most
// every 30 s, or at once when the buses to ask have changed.
bool ensureReady() {
    Library& lib = library();
    if (lib.ready) return true;
    const auto now = std::chrono::steady_clock::now();
    const std::string buses = busAddresses();
    if (now < lib.nextAttempt && buses == lib.busesTried) return false;
    lib.nextAttempt = now + std::chrono::seconds(30);
    lib.busesTried = buses;
    // Without any bus to ask for the accessibility bus, libatspi would only
    // print warnings.
    if (!std::getenv("AT_SPI_BUS_ADDRESS") && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    // Before the first connection is made: every one is attached to it.
    if (!lib.context) lib.context = g_main_context_new();
    const int status = atspi_init();
    if (status != 0 && status != 1) return false;
    // libatspi counts itself initialised even when it found no
    // accessibility bus: a later init then answers "already" without one,
    // and attaching that missing connection to a context aborts the
    // process in libdbus.
    if (!atspi_get_a11y_bus()) return false;
    atspi_set_main_context(lib.context);
    // An application that hangs must not hold the caller for long, not even
    // one that has just appeared on the bus (libatspi's own default gives
    // those a grace of many seconds).
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    lib.ready = true;
    return true;
}

void drain() {
    if (auto* ctx = library().context.load()) {
        while (g_main_context_iteration(ctx, FALSE)) {
        }
    }
}

void clear(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    if (!set) return false;
    const bool found = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return found;
}

// Children of OBJECT, each with its own reference.
std::vector<AtspiAccessible*> children(AtspiAccessible* object) {
    std::vector<AtspiAccessible*> out;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (error || count <= 0) {
        clear(error);
        return out;
    }
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (error) clear(error);
        if (child) out.push_back(child);
    }
    return out;
}

void release(std::vector<AtspiAccessible*>& objects) {
    for (auto* o : objects) g_object_unref(o);
    objects.clear();
}

// A focused descendant of ROOT (depth first, visible parts only), with a
// reference; null when none within BUDGET nodes or before DEADLINE.
AtspiAccessible* findFocused(AtspiAccessible* root, int& budget, Clock::time_point deadline) {
    auto kids = children(root);
    AtspiAccessible* found = nullptr;
    for (auto* child : kids) {
        if (found || --budget < 0 || Clock::now() > deadline) break;
        if (hasState(child, ATSPI_STATE_FOCUSED)) {
            found = child;
            g_object_ref(found);
            break;
        }
        if (hasState(child, ATSPI_STATE_SHOWING) || hasState(child, ATSPI_STATE_VISIBLE)) {
            found = findFocused(child, budget, deadline);
        }
    }
    release(kids);
    return found;
}

Element wrap(AtspiAccessible* object) {
    auto handle = std::make_shared<Element::Handle>();
    handle->object = object;
    auto* base = ATSPI_OBJECT(object);
    if (base->app && base->app->bus_name) handle->bus = base->app->bus_name;
    if (base->path) handle->path = base->path;
    return Element(std::move(handle));
}

}  // namespace

Element::Handle::~Handle() {
    Call call;
    if (object) g_object_unref(object);
}

Element::Role Element::role() const {
    Call call;
    if (!handle_ || !library().ready) return Role::other;
    drain();
    GError* error = nullptr;
    atspi_accessible_clear_cache(handle_->object);
    const AtspiRole role = atspi_accessible_get_role(handle_->object, &error);
    if (error) {
        clear(error);
        return Role::other;
    }
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return Role::passwordText;
    if (role == ATSPI_ROLE_TERMINAL) return Role::terminal;
    if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_DOCUMENT_TEXT ||
        role == ATSPI_ROLE_PARAGRAPH)
        return Role::text;
    return Role::other;
}

std::optional<std::string> Element::text() const {
    Call call;
    if (!handle_ || !library().ready) return std::nullopt;
    drain();
    AtspiText* iface = atspi_accessible_get_text_iface(handle_->object);
    if (!iface) return std::nullopt;
    GError* error = nullptr;
    // To the character count, not to -1: GTK 4's entry (4.8) has answered a
    // read to -1 with nothing while it counted its characters right, which
    // read as an empty field and glued the next dictation to the last.
    gint end = atspi_text_get_character_count(iface, &error);
    if (error || end < 0) {
        clear(error);
        end = -1;
    }
    gchar* value = atspi_text_get_text(iface, 0, end, &error);
    g_object_unref(iface);
    if (error || !value) {
        clear(error);
        if (value) g_free(value);
        return std::nullopt;
    }
    std::string out = value;
    g_free(value);
    return out;
}

int Element::processId() const {
    Call call;
    if (!handle_ || !library().ready) return 0;
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(handle_->object, &error);
    if (error) {
        clear(error);
        return 0;
    }
    return static_cast<int>(pid);
}

bool Element::hasFocus() const {
    Call call;
    if (!handle_ || !library().ready) return false;
    drain();
    // A cached state set would still say what it said at the look.
    atspi_accessible_clear_cache(handle_->object);
    return hasState(handle_->object, ATSPI_STATE_FOCUSED);
}

bool operator==(const Element& a, const Element& b) {
    if (!a.handle_ || !b.handle_) return a.handle_ == b.handle_;
    return a.handle_->bus == b.handle_->bus && a.handle_->path == b.handle_->path;
}

bool available() {
    Call call;
    return ensureReady();
}

std::optional<Element> focusedElement() {
    Call call;
    if (!ensureReady()) return std::nullopt;
    drain();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    const auto deadline = Clock::now() + kLookTime;
    const int self = static_cast<int>(::getpid());
    auto apps = children(desktop);
    AtspiAccessible* found = nullptr;
    for (auto* app : apps) {
        if (found || Clock::now() > deadline) break;
        // Our own windows are never where a dictation goes, and asking our
        // own tree would wait on our own UI thread.
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(app, &error);
        clear(error);
        if (static_cast<int>(pid) == self) continue;
        atspi_accessible_clear_cache(app);
        auto windows = children(app);
        for (auto* window : windows) {
            if (Clock::now() > deadline) break;
            if (!hasState(window, ATSPI_STATE_ACTIVE)) continue;
            int budget = 4000;
            found = hasState(window, ATSPI_STATE_FOCUSED) ? (g_object_ref(window), window)
                                                          : findFocused(window, budget, deadline);
            if (found) break;
        }
        release(windows);
    }
    release(apps);
    g_object_unref(desktop);
    if (!found) return std::nullopt;
    return wrap(found);
}

}  // namespace vd::a11y

// libatspi talks to a GTK application over a connection of that
// application's own, opened in the middle of a look, and attaches it to
// GLib's default main context whatever context it was given
// (atspi_set_main_context moves only the connections open when it is
// called). The default context is the one Qt's UI thread runs: that thread
// then handled libatspi's messages without the lock while a worker used
// the same connection, and the program crashed in libdbus or libatspi.
// libatspi attaches every connection through this exported function, so
// the program's own definition stands in for it and sends what would go to
// the default context during the layer's own calls to the private one.
// Anything else in the process that attaches through it (a toolkit's own
// accessibility bridge) keeps the context it asked for.
void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto real =
        reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    if (!real) return;
    GMainContext* own = vd::a11y::library().context.load();
    if (vd::a11y::insideCall && own && (!context || context == g_main_context_default())) context = own;
    real(connection, context);
}
