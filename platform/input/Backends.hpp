#pragma once

// Internal to platform/input: the backends openDesktop() chooses from.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/input/Desktop.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace vd::input::detail {

class GLibLoop;
class WaylandSeat;

std::unique_ptr<DesktopInput> makeX11Desktop();

// STATE: the folder where the keys bound are written down, for the next
// run to remove what a run that was killed left bound.
std::unique_ptr<DesktopInput> makeWlrootsDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat,
                                                 const std::string& swaySocket, const std::filesystem::path& state);

// SEAT may be null (no Wayland connection): the clipboard is then missing.
// BUS may be null (no session bus): every portal is then missing.
std::unique_ptr<DesktopInput> makePortalDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat,
                                                GDBusConnection* bus, const SessionEnvironment& environment,
                                                const std::filesystem::path& state);

// SEAT (may be null) tells the user's layout, which Mutter types on.
std::unique_ptr<DesktopInput> makeGnomeDesktop(std::unique_ptr<GLibLoop> loop, std::unique_ptr<WaylandSeat> seat,
                                               GDBusConnection* bus);

// A session where none of the above fits: both halves say why.
std::unique_ptr<DesktopInput> makeMissingDesktop(std::string description, std::string keysProblem,
                                                 std::string textProblem);

}  // namespace vd::input::detail
