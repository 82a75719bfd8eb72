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

// How a tap went: taken, nobody serving the socket, or an instance that
// took the connection but did not answer (busy, stopped, or its queue of
// connections full) within a few seconds.
enum class TapOutcome { delivered, notRunning, noAnswer };

// Asks the instance serving FOLDER's socket for a tap of the dictation key
// (the action key's when ACTION). Never waits longer than a few seconds.
TapOutcome tap(const std::string& folder, bool action);
inline bool send(const std::string& folder, bool action) { return tap(folder, action) == TapOutcome::delivered; }

// What a client prints when a tap was not taken.
inline constexpr const char* kNotRunningText = "Vellumox Dadez is not running; start it first";
inline constexpr const char* kNoAnswerText =
    "Vellumox Dadez is running but did not answer within 3 seconds; the tap was not made";
inline const char* failureText(TapOutcome outcome) {
    return outcome == TapOutcome::noAnswer ? kNoAnswerText : kNotRunningText;
}

}  // namespace vd::app::toggle
