#pragma once

#include <cstdint>
#include <string>

namespace vd::app {

// "1.2 MB": a byte count written for people the way file sizes are shown,
// in decimal units ("Zero KB", "1 byte", "512 bytes", "3 KB", "1.5 GB").
std::string formatByteCount(std::int64_t bytes);

}  // namespace vd::app
