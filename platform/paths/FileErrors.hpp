#pragma once

// The one way the file helpers of this layer report a failed system call.

#include <filesystem>

namespace vd::paths::detail {

// Throws std::filesystem::filesystem_error(WHAT, PATH, errno value ERROR).
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error);

}  // namespace vd::paths::detail
