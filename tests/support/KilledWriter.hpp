#pragma once

// A writer killed part-way through a save, as by a crash or a power cut to
// the process: WRITE runs in a child process whose files may hold at most
// LIMIT bytes, and the kernel ends it (SIGXFSZ, no core) at its first write
// past that, before the call returns. What the child left on disk is then
// what a crash at that moment leaves.

#include <cstdint>
#include <functional>

namespace vd::test {

// True when the child died of the limit; false when WRITE finished (or the
// child could not be made), so a test can tell it never reached the write.
bool killedMidWrite(std::uintmax_t limit, const std::function<void()>& write);

}  // namespace vd::test
