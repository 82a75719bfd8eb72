#pragma once

// Errors of the X requests a thread makes inside a trap are noted for that
// thread instead of ending the process (Xlib's default); errors of other
// threads go to the handler that was installed before.

struct _XDisplay;

namespace vd::x11 {

class ErrorTrap {
public:
    explicit ErrorTrap(_XDisplay* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the requests so far and tells whether one failed.
    bool failed();
    // The first error's code (BadAccess = 10, …); 0 when none.
    int errorCode();

private:
    _XDisplay* display_;
    int* outer_;
    int error_ = 0;
};

}  // namespace vd::x11
