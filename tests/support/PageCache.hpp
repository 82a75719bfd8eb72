#pragma once

// Benchmarks that time a load from disk, as a user's first start after
// a reboot meets it: their own files put out of the page cache first.

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vd::test {

// Writes out and drops from the page cache every file at PATH (a file, or
// the files under a folder); false when one could not be opened.
inline bool dropFromPageCache(const std::filesystem::path& path) {
    const auto drop = [](const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // Dirty pages stay in the cache until written.
        ::fdatasync(fd);
        const bool dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
        return dropped;
    };
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return drop(path);
    bool all = true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
        if (entry.is_regular_file(error)) all = drop(entry.path()) && all;
    return all && !error;
}

}  // namespace vd::test
