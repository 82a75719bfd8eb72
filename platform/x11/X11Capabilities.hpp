#pragma once

// What the X server offers the program. X11's headers stay in the source,
// so their macros never meet the code that asks.

namespace vd::x11 {

struct X11Capabilities {
    bool display = false;  // a display could be opened
    bool xtest = false;    // synthesized input (pasting)
    bool xinput2 = false;  // raw key events from every window (the hot key)
};

// Opens the display named by DISPLAY, asks, closes it again.
X11Capabilities probeX11();

}  // namespace vd::x11
