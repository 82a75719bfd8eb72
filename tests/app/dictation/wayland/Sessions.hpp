#pragma once

// Headless Wayland sessions for the dictation tests and benchmark: sway (as
// an unprivileged user of the test's own, as sway refuses root), KWin
// (--virtual, with KDE's portals) and mutter (--headless), each with
// Xwayland and a session bus of its own that runs the accessibility bus, as
// every desktop session does; and the text fields the dictation goes into:
// native Wayland Qt, GTK 3 and GTK 4 fields, a browser's (Chromium on
// Wayland and on Xwayland), a terminal's (foot), and an xterm on Xwayland.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
// sway with USER_LINES added to its config, as a user's own.
std::optional<std::string> startSwayWithConfig(Compositor& c, const std::string& userLines);
// The last LINES lines of FILE (a program's output, for a failure's message).
std::string lastLines(const std::filesystem::path& file, std::size_t lines);
// What became of the child PID, without reaping it: "still running", or
// how it ended ("crashed (core dumped), signal 11 (Segmentation fault)").
std::string childState(pid_t pid);
// The last LINES lines of sway's own log (its debug log: sway runs with -d)
// about keyboards, bindings and its IPC clients, for a failure's message:
// whether sway ran a binding, and told whom, says where a key was lost.
std::string swayBindingLog(const Compositor& c, std::size_t lines = 40);
std::optional<std::string> startKwin(Compositor& c);
// KWin with its session bus but no desktop portal running on it.
std::optional<std::string> startKwinWithoutPortals(Compositor& c);
std::optional<std::string> startMutter(Compositor& c);

// The native Wayland text field a helper program runs: FILE gets "ready:",
// then "focus" once its window has the keyboard focus, then "text:" and
// the text at every change; FILE.times gets a line "<steady-clock ns>
// <length>" at every change; FILE.types the clipboard's offered types at
// every change, one a line.
int runTextField(int argc, char** argv);

enum class FieldKind { qt, gtk3, gtk4, browser, browserOnXwayland, terminal, xterm };
const char* fieldName(FieldKind kind);

// Starts a text field of KIND on C's Wayland display, its files FILE
// (above); SELF is the program whose "--vd-wayland-field FILE" runs the Qt
// one. -1 when it cannot start (GTK's Python bindings, Chromium, foot or
// xterm missing: WHY says so). The browser's field is
// browser_field.py's, the terminals run terminal_field.py.
// A Qt or GTK 3 field given PASTE_DELAY_MS fetches a paste's text only that
// long after Ctrl+V, as an app busy at that moment does.
pid_t startField(const Compositor& c, FieldKind kind, const std::filesystem::path& file, const std::string& self,
                 std::string* why, int pasteDelayMs = 0);

// A pointer of the test's own on a wlroots compositor's seat (the virtual
// pointer protocol): its arrival gives a seat without devices a pointer,
// and it clicks at a place of the output.
class VirtualPointer {
public:
    // Throws std::runtime_error when the compositor at SOCKET offers none.
    explicit VirtualPointer(const std::string& socket);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;
    // A left click at X, Y of an output WIDTH by HEIGHT.
    void click(int x, int y, int width, int height);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// When the field's text last changed, in the steady clock's nanoseconds
// (shared by the processes of one machine); none before any change.
std::optional<long long> lastChange(const std::filesystem::path& file);

}  // namespace vd::test::wayland
