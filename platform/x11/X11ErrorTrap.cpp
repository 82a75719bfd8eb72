/*
 * One process-wide handler writes errors into the slot of the calling thread's innermost trap;
 * traps save and restore the outer slot, so they must end in reverse order.
 */
#include "platform/x11/X11ErrorTrap.hpp"

#include <X11/Xlib.h>

#include <mutex>

namespace vd::x11 {

namespace {

thread_local int* trappedError = nullptr;
XErrorHandler previousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* event) {
    if (trappedError) {
        // Code 0 is stored as 1, since 0 means no error.
        if (*trappedError == 0) *trappedError = event->error_code ? event->error_code : 1;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(trappedError) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = XSetErrorHandler(trapHandler); });
    // Brings in the errors of earlier requests while the outer slot is still current.
    XSync(display_, False);
    trappedError = &error_;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    trappedError = outer_;
}

bool ErrorTrap::failed() { return errorCode() != 0; }

int ErrorTrap::errorCode() {
    XSync(display_, False);
    return error_;
}

}  // namespace vd::x11
