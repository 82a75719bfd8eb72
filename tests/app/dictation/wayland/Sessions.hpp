#pragma once

// Headless Wayland sessions for the dictation tests and benchmark: sway (as
// an unprivileged user of the test's own, as sway refuses root), KWin
// (--virtual, with its own session bus and KDE's portals) and mutter
// (--headless, with its own session bus), each with Xwayland; and the
// native Wayland text field the dictation goes into.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::test::wayland {

std::string readAll(const std::filesystem::path& file);
// Polls CONDITION until it holds or TIMEOUT passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A folder the compositor's own user can reach too (the test's temporary
// folders sit below the private runtime folder, closed to others).
class SharedDir {
public:
    SharedDir();
    ~SharedDir();
    SharedDir(const SharedDir&) = delete;
    SharedDir& operator=(const SharedDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// One headless compositor with what its clients need to reach it; it stops
// with the object, with whatever its bus started.
struct Compositor {
    SharedDir dir;
    std::filesystem::path runtime;
    std::string socket;  // WAYLAND_DISPLAY
    std::string xDisplay;
    std::string xAuthority;
    std::string bus;  // DBUS_SESSION_BUS_ADDRESS, when it has a bus
    std::string swaySocket;
    std::string desktop;  // XDG_CURRENT_DESKTOP
    std::vector<pid_t> pids;

    Compositor() = default;
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // The variables a client of this session gets (with Xwayland's display
    // when WITH_DISPLAY).
    std::vector<std::string> environment(bool withDisplay = true) const;

    bool waitForXDisplay();
    std::optional<std::string> startBus(const std::vector<std::string>& env, const std::vector<std::string>& services);
};

// Each starts its compositor; the reason, in one line, when it cannot.
std::optional<std::string> startSway(Compositor& c);
std::optional<std::string> startKwin(Compositor& c);
std::optional<std::string> startMutter(Compositor& c);

// The native Wayland text field a helper program runs: FILE gets "ready:",
// then "focus" once its window has the keyboard focus, then "text:" and
// the text at every change; FILE.times gets a line "<steady-clock ns>
// <length>" at every change.
int runTextField(int argc, char** argv);

// When the field's text last changed, in the steady clock's nanoseconds
// (shared by the processes of one machine); none before any change.
std::optional<long long> lastChange(const std::filesystem::path& file);

}  // namespace vd::test::wayland
