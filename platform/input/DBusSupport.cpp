/*
 * Wraps GDBus so that a failed waiting call or a mistyped dictionary member comes back as an empty
 * value. A caller opens a connection, passes it to the calls and subscriptions, and reads replies
 * and signal parameters through the same type-checked lookups. The callback of a subscription
 * lives on the heap until GLib frees it, so whatever it captures must last that long.
 */
#include "platform/input/DBusSupport.hpp"

#include <unistd.h>

#include <atomic>

namespace vd::input::detail {

Variant Variant::at(const char* key) const {
    // A lookup in an empty or non-dictionary value gives an empty Variant, so nested lookups can
    // be chained and tested once at the end.
    if (!v_ || !g_variant_is_of_type(v_, G_VARIANT_TYPE_VARDICT)) return {};
    return Variant(g_variant_lookup_value(v_, key, nullptr));
}

std::optional<std::string> Variant::stringAt(const char* key) const {
    const Variant value = at(key);
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        // Copied, because the text belongs to the variant and must outlast it.
        return std::string(g_variant_get_string(value.get(), nullptr));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Variant::uintAt(const char* key) const {
    const Variant value = at(key);
    // Only the exact type passes: a member holding an int32 or a uint64 gives nothing, as no
    // number is converted.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

Variant callSync(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                 GVariant* args, const GVariantType* replyType, int timeoutMs, std::string* error,
                 bool* noAnswer) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
    // Reset even on success, so a caller may reuse one flag between calls; ERROR, in contrast, is
    // left untouched unless the call fails.
    if (noAnswer) *noAnswer = false;
    if (failure) {
        if (error) *error = failure->message;
        // Our own wait ran out, or the bus gave up waiting for the peer it
        // was starting.
        if (noAnswer)
            *noAnswer = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                        g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                        g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                        g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
        g_error_free(failure);
    }
    return Variant(reply);
}

void callAsync(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args) {
    // With no callback, a failure of the call goes unreported.
    g_dbus_connection_call(bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

namespace {

struct SignalHandler {
    std::function<void(const Variant&)> onSignal;
};

void deliver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             gpointer data) {
    auto* handler = static_cast<SignalHandler*>(data);
    try {
        handler->onSignal(Variant(g_variant_ref(parameters)));
    } catch (...) {
        // A receiver's failure must not reach GLib.
    }
}

void freeHandler(gpointer data) { delete static_cast<SignalHandler*>(data); }

}  // namespace

unsigned subscribe(GDBusConnection* bus, const char* sender, const char* interface, const char* signal,
                   const char* path, std::function<void(const Variant&)> onSignal) {
    // GLib delivers to the main context that is the thread's default at this moment, hence the
    // need to subscribe on the loop's thread. It runs freeHandler once the subscription is gone,
    // possibly after unsubscribe has returned.
    return g_dbus_connection_signal_subscribe(bus, sender, interface, signal, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              deliver, new SignalHandler{std::move(onSignal)}, freeHandler);
}

void unsubscribe(GDBusConnection* bus, unsigned id) {
    // 0 stands for no subscription, since GLib never hands it out as an id.
    if (id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
}

GDBusConnection* openSessionBus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        if (error) g_error_free(error);
        return nullptr;
    }
    // A connection of our own: its signals come to our loop, not to another
    // layer's.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (error) g_error_free(error);
    // Losing the bus must not end the whole process.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

std::string newToken(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    // One counter serves all prefixes: in process 4242, "a" then "b" give a_4242_1 and b_4242_2.
    return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

}  // namespace vd::input::detail
