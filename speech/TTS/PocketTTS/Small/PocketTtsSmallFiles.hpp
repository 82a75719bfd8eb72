#pragma once

// What the small packs' readers and downloader ask of the file system.

#include <filesystem>
#include <system_error>

namespace vd::speech::PocketTtsSmallFiles {

// Whether anything stands at PATH; an error of the file system counts as
// nothing there.
inline bool exists(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace vd::speech::PocketTtsSmallFiles
