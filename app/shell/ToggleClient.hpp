#pragma once

// The client side of the running instance's dictation toggle, without Qt:
// the program's own --dictation-toggle and the small vellumox-dadez-toggle
// that a desktop's keyboard shortcut runs (starting it costs a millisecond
// or two, the whole program some tens). Only a socket of this user, in a
// folder closed to others, served by a process of this user, is written to.

#include <string>

namespace vd::app::toggle {

// The socket's name in the instance's folder.
inline constexpr const char* kSocketName = "vellumox-dadez.socket";
// The lines a client sends, and the server's answer.
inline constexpr const char* kToggleLine = "dictation-toggle\n";
inline constexpr const char* kToggleActionLine = "dictation-toggle action\n";
inline constexpr const char* kAnswerLine = "ok\n";

// $XDG_RUNTIME_DIR when it is the user's private folder, else
// "vellumox-dadez-<uid>" in the temporary folder ($TMPDIR or /tmp); the
// folder the running instance serves its socket in.
std::string defaultFolder();

// Whether PATH is a real folder (not a link) of this user, closed to others.
bool privateFolder(const std::string& path);

// Asks the instance serving FOLDER's socket for a tap of the dictation key
// (the action key's when ACTION); false when none answers within a few
// seconds.
bool send(const std::string& folder, bool action);

}  // namespace vd::app::toggle
