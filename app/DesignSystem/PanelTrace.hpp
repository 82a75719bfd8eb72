#pragma once

#include <QString>

namespace vd::app {

// Appends one line about a pointer event on a panel button to the panel trace
// when the environment variable PANEL_DEBUG_LOG is exactly "1"; does nothing
// otherwise. Never fails: any trouble with the file is ignored.
//
// The trace is "panel_events.log" in the user's runtime folder
// ($XDG_RUNTIME_DIR), or in the settings folder ~/.config/vellumox-dadez/ when
// there is none. The file is private to the user (mode 0600) and a symbolic
// link in its place is never followed. A line is the UTC time stamp
// "yyyy-MM-dd HH:mm:ss +0000", a space and the message; the line that creates
// the file carries the message alone.
void panelTrace(const QString& message);

// Where panelTrace writes, given the current environment.
QString panelTracePath();

}  // namespace vd::app
