/*
 * Probes one short-lived display connection for XTEST and XInput 2; without a display every
 * capability stays false.
 */
#include "platform/x11/X11Capabilities.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/x11/X11Connection.hpp"

namespace vd::x11 {

X11Capabilities probeX11() {
    X11Capabilities caps;
    Display* display = openDisplay();
    if (!display) return caps;
    caps.display = true;
    int opcode = 0, event = 0, error = 0;
    caps.xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error) != 0) {
        // Passed in as the version wanted, 2.0, and overwritten with the server's answer, which
        // the test below reads.
        int major = 2, minor = 0;
        caps.xinput2 = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    closeDisplay(display);
    return caps;
}

}  // namespace vd::x11
