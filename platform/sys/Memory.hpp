#pragma once

#include <cstddef>

namespace vd::sys {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with large pages: one fault per 2 MiB instead of one per 4 KiB when a big
// result buffer is first written. A hint; nothing happens where the system
// does not offer it.
void preferLargePages(void* data, std::size_t bytes) noexcept;

}  // namespace vd::sys
