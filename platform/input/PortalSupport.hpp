#pragma once

// The platform layer's calls to the desktop portals (dictation's input
// here, the screen's pictures in platform/screen), and the keyboard of a
// RemoteDesktop portal session.
//
// A portal call answers with a request object whose Response signal brings
// the outcome; the signal is subscribed before the call is made, at the
// path the portal will use, so no answer is missed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/DBusSupport.hpp"
#include "platform/input/RestoreToken.hpp"

namespace vd::input::detail {

class GLibLoop;

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kGlobalShortcutsPortal = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kRemoteDesktopPortal = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kPortalSession = "org.freedesktop.portal.Session";
inline constexpr const char* kScreenshotPortal = "org.freedesktop.portal.Screenshot";

// The "version" property of a portal interface; none when it is not
// offered, or no answer comes within TIMEOUT_MS (the bus starts the portal
// on the first call, and it starts its backends), which sets NO_ANSWER.
// On the loop.
std::optional<std::uint32_t> portalVersion(GDBusConnection* bus, const char* interface, int timeoutMs = 10000,
                                           bool* noAnswer = nullptr);

// A wait as the messages say it: "25 seconds", "1 second", "300 ms".
std::string secondsText(std::chrono::milliseconds time);

struct PortalResponse {
    std::uint32_t code = 2;  // 0 done, 1 declined by the user, 2 failed
    Variant results;         // a{sv}
};

class PortalRequests {
public:
    PortalRequests(GLibLoop& loop, GDBusConnection* bus);

    // The object path of a session made with SESSION_TOKEN.
    std::string sessionPath(const std::string& token) const;

    // On the loop: makes the call (ARGS' options hold handle_token TOKEN)
    // and calls DONE with its Response, or with none when the call fails or
    // no answer comes within TIME.
    void request(const char* interface, const char* method, GVariant* args, const std::string& token,
                 std::chrono::milliseconds time, std::function<void(std::optional<PortalResponse>)> done);
    // The same, DONE also told why there is no response.
    void request(const char* interface, const char* method, GVariant* args, const std::string& token,
                 std::chrono::milliseconds time,
                 std::function<void(std::optional<PortalResponse>, const std::string& why)> done);
    // The same from another thread, waiting for the answer. WHY, when
    // given, says what went wrong when there is none: the call's own error,
    // or that no answer came in time.
    std::optional<PortalResponse> requestAndWait(const char* interface, const char* method,
                                                 std::function<GVariant*()> makeArgs, const std::string& token,
                                                 std::chrono::milliseconds time, std::string* why = nullptr);

private:
    GLibLoop& loop_;
    GDBusConnection* bus_;
    std::string sender_;
};

// A keyboard-only RemoteDesktop session, started once and kept (with the
// portal's restore token in TOKEN_FILE, so that a desktop that asks asks
// once); it starts again, without asking where a token was kept, when the
// desktop ends it.
class PortalKeyboard {
public:
    PortalKeyboard(GLibLoop& loop, GDBusConnection* bus, std::uint32_t version, std::filesystem::path tokenFile);
    ~PortalKeyboard();  // closes the session
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Starts the session in the background (the desktop may ask the user).
    void start();
    // Whether it is up, and what is in the way when it is not (empty while
    // it is starting).
    bool ready();
    std::string problem();
    bool starting();

    // Sends evdev key codes or keysyms, each (code, down), in order; waits
    // for a session that is starting, up to a few seconds. False when there
    // is no session or a call failed.
    bool keycodes(const std::vector<std::pair<int, bool>>& keys);
    bool keysyms(const std::vector<std::pair<std::uint32_t, bool>>& keys);

private:
    enum class State { idle, starting, ready, failed };
    void create();
    void selectDevices();
    void startSession();
    void failed(const std::string& why);
    void closed();
    bool send(const char* method, const std::vector<std::pair<std::int64_t, bool>>& keys);

    GLibLoop& loop_;
    GDBusConnection* bus_;
    std::uint32_t version_;
    std::filesystem::path tokenFile_;
    PortalRequests requests_;

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::idle;
    std::string problem_;
    bool restartOnUse_ = false;
    // On the loop only:
    std::string session_;
    unsigned closedWatch_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::input::detail
