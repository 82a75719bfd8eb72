#pragma once

// Internal to platform/input: KWin's active window, which KWin's D-Bus
// interface does not name. A small KWin script of ours, loaded through
// org.kde.kwin.Scripting, tells the program the active window's process and
// class at each activation, by a D-Bus call only KWin itself may make; a
// look at the active window then costs nothing. The script is unloaded as
// the object goes (a run that died leaves one behind, calling nobody, and
// the next run replaces it).

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/input/Input.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace vd::input::detail {

class GLibLoop;

class KWinWindows {
public:
    // Null when KWin is not on BUS or refuses the script. FOLDER holds the
    // script's file (a folder of the user's alone).
    static std::unique_ptr<KWinWindows> start(GLibLoop& loop, GDBusConnection* bus,
                                              const std::filesystem::path& folder);
    ~KWinWindows();
    KWinWindows(const KWinWindows&) = delete;
    KWinWindows& operator=(const KWinWindows&) = delete;

    // The active window as KWin last said; none before it has, or when no
    // window is active.
    std::optional<WindowInfo> active() const;

    struct State;

private:
    KWinWindows(GLibLoop& loop, GDBusConnection* bus, std::shared_ptr<State> state);
    GLibLoop& loop_;
    GDBusConnection* bus_;
    std::shared_ptr<State> state_;
};

}  // namespace vd::input::detail
