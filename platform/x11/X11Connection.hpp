#pragma once

// Every Xlib connection of the program opens and closes here. Xlib's own
// answer to a connection whose server goes away is to end the process, from
// whichever thread noticed, even while another thread is already exiting.
// Ours is to note the loss: the connection's calls then fail, and all that
// is left to do with it is to close it.

struct _XDisplay;

namespace vd::x11 {

// Opens the display NAME names (DISPLAY's when null); null when none opens.
_XDisplay* openDisplay(const char* name = nullptr);

// Whether the server of DISPLAY, opened above, has gone away (as far as
// Xlib has found out: a call on the connection notices it). The thread
// whose call found the loss asks this (or closes) before any other thread
// may use the connection again.
bool connectionLost(_XDisplay* display);

// Closes DISPLAY, opened above; null is ignored. Safe on a lost connection.
void closeDisplay(_XDisplay* display);

}  // namespace vd::x11
