#pragma once

// A headless sway whose screen a program reads the way programs read a
// Wayland desktop's: through the desktop portal (xdg-desktop-portal with
// xdg-desktop-portal-wlr, which needs PipeWire running, as every such
// desktop session has), on a session bus of its own. sway runs as the
// tests' unprivileged user (it refuses root); its background is a picture
// of the test's, so the screen's pixels are known; Xwayland runs beside it
// for the program on X.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

struct PortalSession {
    std::filesystem::path dir;
    std::filesystem::path runtime;  // XDG_RUNTIME_DIR
    std::string socket;             // WAYLAND_DISPLAY (a name in RUNTIME)
    std::string xDisplay;           // Xwayland's DISPLAY
    std::string bus;                // DBUS_SESSION_BUS_ADDRESS
    std::string failure;            // why it does not run
    std::vector<pid_t> pids;

    // BACKGROUND: the PNG sway shows stretched over its one output of
    // 1280 × 800 points at SCALE.
    PortalSession(const std::filesystem::path& background, int scale);
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Sets this process's environment to be a client of the session: on
    // Xwayland when X11, on Wayland itself otherwise.
    void enter(bool x11) const;
};

}  // namespace vd::test
