/*
 * Both functions call the kernel directly for thread 0, meaning the caller, and return false where
 * the build has no number for the call.
 */
#include "platform/sys/Scheduling.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace vd::sys {

bool readThreadScheduling(ThreadScheduling& out) {
#if defined(SYS_sched_getattr)
    return ::syscall(SYS_sched_getattr, 0, &out, sizeof out, 0) == 0;
#else
    (void)out;
    return false;
#endif
}

bool writeThreadScheduling(ThreadScheduling in) {
#if defined(SYS_sched_setattr)
    // The kernel reads the structure's length from this field, so it is set here whatever the
    // caller left in it.
    in.size = sizeof in;
    return ::syscall(SYS_sched_setattr, 0, &in, 0) == 0;
#else
    (void)in;
    return false;
#endif
}

}  // namespace vd::sys
