#include "platform/input/PortalSupport.hpp"

#include <future>

#include "platform/input/GLibLoop.hpp"
#include "platform/paths/Files.hpp"
#include "platform/sys/Logger.hpp"

namespace vd::input::detail {
namespace {

constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";
// A call that takes longer than this has failed; a session's start may wait
// for the user's answer much longer.
constexpr auto kCallTime = std::chrono::seconds(20);
constexpr auto kConsentTime = std::chrono::minutes(5);
// How long a key waits for a session that is still starting.
constexpr auto kStartWait = std::chrono::seconds(10);

const vd::sys::Logger& portalLog() {
    static const vd::sys::Logger log("input", "portal");
    return log;
}

GVariantBuilder* optionsWithToken(GVariantBuilder* options, const std::string& token) {
    g_variant_builder_init(options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return options;
}

}  // namespace

std::optional<std::uint32_t> portalVersion(GDBusConnection* bus, const char* interface, int timeoutMs,
                                           bool* noAnswer) {
    const Variant reply = callSync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), timeoutMs,
                                   nullptr, noAnswer);
    if (!reply) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    const Variant value(inner);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

// ---- Requests ------------------------------------------------------------

PortalRequests::PortalRequests(GLibLoop& loop, GDBusConnection* bus) : loop_(loop), bus_(bus) {
    // The request path carries the caller's unique name: ":1.42" is "1_42".
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (auto& c : name) {
        if (c == '.') c = '_';
    }
    sender_ = name;
}

std::string PortalRequests::sessionPath(const std::string& token) const {
    return std::string(kPortalPath) + "/session/" + sender_ + "/" + token;
}

namespace {

struct Pending {
    GDBusConnection* bus = nullptr;
    unsigned subscription = 0;
    unsigned timeout = 0;
    bool finished = false;
    std::function<void(std::optional<PortalResponse>, const std::string&)> done;
};

void finish(GLibLoop& loop, const std::shared_ptr<Pending>& state, std::optional<PortalResponse> response,
            const std::string& why = {}) {
    if (state->finished) return;
    state->finished = true;
    unsubscribe(state->bus, state->subscription);
    loop.remove(state->timeout);
    auto done = std::move(state->done);
    done(std::move(response), why);
}

}  // namespace

std::string secondsText(std::chrono::milliseconds time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    if (seconds >= 1) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    return std::to_string(time.count()) + " ms";
}

void PortalRequests::request(const char* interface, const char* method, GVariant* args, const std::string& token,
                             std::chrono::milliseconds time, std::function<void(std::optional<PortalResponse>)> done) {
    request(interface, method, args, token, time,
            [done = std::move(done)](std::optional<PortalResponse> r, const std::string&) { done(std::move(r)); });
}

void PortalRequests::request(const char* interface, const char* method, GVariant* args, const std::string& token,
                             std::chrono::milliseconds time,
                             std::function<void(std::optional<PortalResponse>, const std::string& why)> done) {
    const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
    auto state = std::make_shared<Pending>();
    state->bus = bus_;
    state->done = std::move(done);
    GLibLoop* loop = &loop_;
    state->subscription =
        subscribe(bus_, kPortalName, kPortalRequest, "Response", path.c_str(), [loop, state](const Variant& p) {
            guint32 code = 2;
            GVariant* results = nullptr;
            g_variant_get(p.get(), "(u@a{sv})", &code, &results);
            finish(*loop, state, PortalResponse{code, Variant(results)});
        });
    state->timeout = loop_.after(time, [loop, state, time] {
        finish(*loop, state, std::nullopt, "no answer came within " + secondsText(time));
    });
    std::string error;
    const Variant reply = callSync(bus_, kPortalName, kPortalPath, interface, method, args, G_VARIANT_TYPE("(o)"),
                                   static_cast<int>(kCallTime.count() * 1000), &error);
    if (!reply) {
        portalLog().write(vd::sys::LogType::error,
                          std::string("portal: ") + interface + "." + method + " failed: " + error);
        finish(loop_, state, std::nullopt, error.empty() ? std::string("the call failed") : error);
    }
}

std::optional<PortalResponse> PortalRequests::requestAndWait(const char* interface, const char* method,
                                                             std::function<GVariant*()> makeArgs,
                                                             const std::string& token, std::chrono::milliseconds time,
                                                             std::string* why) {
    using Answer = std::pair<std::optional<PortalResponse>, std::string>;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    loop_.post([=, this] {
        request(interface, method, makeArgs(), token, time,
                [promise](std::optional<PortalResponse> r, const std::string& failure) {
                    promise->set_value({std::move(r), failure});
                });
    });
    Answer answer = future.get();
    if (why) *why = std::move(answer.second);
    return std::move(answer.first);
}

// ---- The keyboard ----------------------------------------------------------

PortalKeyboard::PortalKeyboard(GLibLoop& loop, GDBusConnection* bus, std::uint32_t version,
                               std::filesystem::path tokenFile)
    : loop_(loop), bus_(bus), version_(version), tokenFile_(std::move(tokenFile)), requests_(loop, bus) {}

PortalKeyboard::~PortalKeyboard() {
    loop_.call([this] {
        // Answers still on their way find this gone.
        *alive_ = false;
        unsubscribe(bus_, closedWatch_);
        if (!session_.empty()) callAsync(bus_, kPortalName, session_.c_str(), kPortalSession, "Close", nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    });
}

void PortalKeyboard::start() {
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::starting || state_ == State::ready) return;
        state_ = State::starting;
    }
    loop_.post([this] { create(); });
}

bool PortalKeyboard::ready() {
    std::lock_guard guard(mutex_);
    return state_ == State::ready;
}

bool PortalKeyboard::starting() {
    std::lock_guard guard(mutex_);
    return state_ == State::starting || state_ == State::idle;
}

std::string PortalKeyboard::problem() {
    std::lock_guard guard(mutex_);
    return problem_;
}

void PortalKeyboard::create() {
    const std::string token = newToken("vellumox_remote");
    const std::string sessionToken = newToken("vellumox_remote_session");
    GVariantBuilder options;
    optionsWithToken(&options, token);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    auto alive = alive_;
    requests_.request(kRemoteDesktopPortal, "CreateSession", g_variant_new("(a{sv})", &options), token, kCallTime,
                      [this, alive, sessionToken](std::optional<PortalResponse> r) {
                          if (!*alive) return;
                          if (!r || r->code != 0) {
                              failed("The desktop's RemoteDesktop portal refused a keyboard session.");
                              return;
                          }
                          session_ =
                              r->results.stringAt("session_handle").value_or(requests_.sessionPath(sessionToken));
                          closedWatch_ = subscribe(bus_, kPortalName, kPortalSession, "Closed", session_.c_str(),
                                                   [this, alive](const Variant&) {
                                                       if (*alive) closed();
                                                   });
                          selectDevices();
                      });
}

void PortalKeyboard::selectDevices() {
    const std::string token = newToken("vellumox_devices");
    GVariantBuilder options;
    optionsWithToken(&options, token);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1));  // the keyboard only
    if (version_ >= 2) {
        // Kept until the user revokes it: a desktop that asks, asks once.
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
        if (const auto saved = readRestoreToken(tokenFile_)) {
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(saved->c_str()));
        }
    }
    auto alive = alive_;
    requests_.request(kRemoteDesktopPortal, "SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &options),
                      token, kCallTime, [this, alive](std::optional<PortalResponse> r) {
                          if (!*alive) return;
                          if (!r || r->code != 0) {
                              failed("The desktop's RemoteDesktop portal refused the keyboard.");
                              return;
                          }
                          startSession();
                      });
}

void PortalKeyboard::startSession() {
    const std::string token = newToken("vellumox_start");
    GVariantBuilder options;
    optionsWithToken(&options, token);
    auto alive = alive_;
    requests_.request(
        kRemoteDesktopPortal, "Start", g_variant_new("(osa{sv})", session_.c_str(), "", &options), token, kConsentTime,
        [this, alive](std::optional<PortalResponse> r) {
            if (!*alive) return;
            if (!r) {
                failed("The desktop did not answer Dadez's request to type into other apps.");
                return;
            }
            if (r->code == 1) {
                failed(
                    "You declined to let Dadez type into other apps, so dictation is off. Quit and reopen Dadez "
                    "to be asked again.");
                return;
            }
            if (r->code != 0) {
                failed("The desktop's RemoteDesktop portal refused to let Dadez type into other apps.");
                return;
            }
            if ((r->results.uintAt("devices").value_or(1) & 1) == 0) {
                failed("The desktop gave Dadez no keyboard, so it cannot type into other apps.");
                return;
            }
            if (const auto restore = r->results.stringAt("restore_token")) writeRestoreToken(tokenFile_, *restore);
            // A new session drops its first key: a tap of Shift takes its place.
            const int shift = 42;
            for (const bool down : {true, false}) {
                callSync(bus_, kPortalName, kPortalPath, kRemoteDesktopPortal, "NotifyKeyboardKeycode",
                         g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, shift, down ? 1u : 0u), nullptr, 5000);
            }
            {
                std::lock_guard guard(mutex_);
                state_ = State::ready;
                problem_.clear();
            }
            changed_.notify_all();
            portalLog().write(vd::sys::LogType::info, "portal: keyboard session started");
        });
}

void PortalKeyboard::failed(const std::string& why) {
    portalLog().write(vd::sys::LogType::error, "portal: " + why);
    {
        std::lock_guard guard(mutex_);
        state_ = State::failed;
        problem_ = why;
    }
    changed_.notify_all();
}

void PortalKeyboard::closed() {
    unsubscribe(bus_, closedWatch_);
    closedWatch_ = 0;
    session_.clear();
    {
        std::lock_guard guard(mutex_);
        state_ = State::failed;
        problem_ = "The desktop ended Dadez's keyboard session; it starts again with the next dictation.";
        restartOnUse_ = true;
    }
    changed_.notify_all();
}

bool PortalKeyboard::keycodes(const std::vector<std::pair<int, bool>>& keys) {
    std::vector<std::pair<std::int64_t, bool>> codes;
    for (const auto& [code, down] : keys) codes.emplace_back(code, down);
    return send("NotifyKeyboardKeycode", codes);
}

bool PortalKeyboard::keysyms(const std::vector<std::pair<std::uint32_t, bool>>& keys) {
    std::vector<std::pair<std::int64_t, bool>> syms;
    for (const auto& [sym, down] : keys) syms.emplace_back(sym, down);
    return send("NotifyKeyboardKeysym", syms);
}

bool PortalKeyboard::send(const char* method, const std::vector<std::pair<std::int64_t, bool>>& keys) {
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::failed && restartOnUse_) {
            restartOnUse_ = false;
            state_ = State::starting;
            loop_.post([this] { create(); });
        }
        changed_.wait_for(lock, kStartWait, [this] { return state_ != State::starting && state_ != State::idle; });
        if (state_ != State::ready) return false;
    }
    return loop_.call([&] {
        if (session_.empty()) return false;
        // One call at a time, each answered before the next: the portal
        // hands them on asynchronously, and keys sent in a burst arrive
        // out of order or not at all.
        for (const auto& [code, down] : keys) {
            std::string error;
            const Variant reply = callSync(
                bus_, kPortalName, kPortalPath, kRemoteDesktopPortal, method,
                g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, static_cast<gint32>(code), down ? 1u : 0u),
                nullptr, 5000, &error);
            if (!reply) {
                portalLog().write(vd::sys::LogType::error, std::string("portal: ") + method + " failed: " + error);
                return false;
            }
        }
        return true;
    });
}

constexpr std::size_t kLongestToken = 4096;

std::optional<std::string> readRestoreToken(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    auto text = vd::paths::readFileIfReadable(file);
    if (!text || text->size() > kLongestToken + 1) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
}

bool writeRestoreToken(const std::filesystem::path& file, const std::string& token) {
    if (file.empty() || token.empty() || token.size() > kLongestToken) return false;
    for (const unsigned char c : token) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    try {
        std::filesystem::create_directories(file.parent_path());
        // It lets the program type again without asking: the user's own.
        vd::paths::writeFileAtomically(file, token + "\n",
                                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return true;
    } catch (const std::exception& e) {
        portalLog().write(vd::sys::LogType::error, std::string("portal: the restore token was not kept: ") + e.what());
        return false;
    }
}

}  // namespace vd::input::detail
