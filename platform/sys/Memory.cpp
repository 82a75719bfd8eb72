/*
 * Rounds the start up and the end down to 2 MiB and advises what remains: 5 MiB starting at
 * address 1 MiB gives 2 to 6 MiB.
 */
#include "platform/sys/Memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vd::sys {

void preferLargePages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vd::sys
