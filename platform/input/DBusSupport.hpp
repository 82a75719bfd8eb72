#pragma once

// Internal to platform/input: what the portal and Mutter backends share of
// GDBus. Every call here runs on the layer's loop thread, where the
// connection's signals are delivered too.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vd::input::detail {

class GLibLoop;

// Owns one reference of a GVariant (a floating one is sunk).
class Variant {
public:
    Variant() = default;
    explicit Variant(GVariant* v) : v_(v ? g_variant_ref_sink(v) : nullptr) {}
    ~Variant() {
        if (v_) g_variant_unref(v_);
    }
    Variant(const Variant& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
    Variant(Variant&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
    Variant& operator=(Variant o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

    // A string, unsigned or boolean member of an a{sv} dictionary.
    std::optional<std::string> stringAt(const char* key) const;
    std::optional<std::uint32_t> uintAt(const char* key) const;
    // A member of an a{sv} dictionary, as it is.
    Variant at(const char* key) const;

private:
    GVariant* v_ = nullptr;
};

// Calls METHOD and waits for the reply; none (and ERROR filled) when it
// fails, with NO_ANSWER set when it failed because no reply came in time
// (from the peer, or from the bus starting it). On the loop thread only.
Variant callSync(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                 GVariant* args, const GVariantType* replyType, int timeoutMs, std::string* error = nullptr,
                 bool* noAnswer = nullptr);

// Calls METHOD without waiting for the reply; the bus keeps the order of
// one connection's calls.
void callAsync(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args);

// Delivers every SIGNAL of INTERFACE from SENDER at PATH (null: any) on
// the loop until unsubscribed.
unsigned subscribe(GDBusConnection* bus, const char* sender, const char* interface, const char* signal,
                   const char* path, std::function<void(const Variant& parameters)> onSignal);
void unsubscribe(GDBusConnection* bus, unsigned id);

// A connection of our own to the session bus (its signals come to the
// loop that subscribes them, not to another layer's); null without one.
GDBusConnection* openSessionBus();

// A token for a request or session object path: letters, digits and
// underscores, unique in this process.
std::string newToken(const char* prefix);

}  // namespace vd::input::detail
