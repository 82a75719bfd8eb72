#pragma once

// Shared modules of this program that are opened on first use rather than
// linked, so that processes which never need them (the self-test, the tray)
// do not pay for loading the large libraries behind them.

#include <string>

namespace vd::sys {

// Opens the module `fileName`: beside the program, in the program's library
// folder "../lib/vellumox-dadez" when installed, or at `buildPath` (where
// the build put it; may be null). Modules stay open until the process ends.
// Returns the module's exported function `entry`, or null with the reason
// in `problem`.
void* openProgramModule(const std::string& fileName, const char* buildPath, const char* entry, std::string& problem);

}  // namespace vd::sys
