#pragma once

// The kernel's scheduling attributes of the calling thread
// (sched_getattr/sched_setattr), which the C library declares no call for.

#include <cstdint>

namespace vd::sys {

struct ThreadScheduling {
    std::uint32_t size = 0, policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    // The thread's time slice in nanoseconds where the kernel has slices of
    // a thread's choosing, else 0.
    std::uint64_t runtime = 0, deadline = 0, period = 0;
    std::uint32_t utilizationMin = 0, utilizationMax = 0;
};

// False when the kernel has no such call or refuses it.
bool readThreadScheduling(ThreadScheduling& out);
bool writeThreadScheduling(ThreadScheduling in);

}  // namespace vd::sys
