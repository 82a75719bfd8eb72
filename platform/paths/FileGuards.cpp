/*
 * Guards state files by direct system calls, with errno deciding between retrying, falling back
 * and failing. An error that the lock constructor or setAside cannot recover from goes through
 * fail, which throws; the sweep and the mode change report by return value instead. The sweep
 * takes no lock itself, so a caller that wants to spare a live writer's temporary file must
 * already hold a FileLock.
 */
#include "platform/paths/FileGuards.hpp"
#include "platform/paths/FileErrors.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vd::paths {
namespace fs = std::filesystem;

namespace detail {

void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace detail

using detail::fail;

FileLock::FileLock(const fs::path& lockFile) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) fail("cannot open lock file", lockFile, errno);
    // Retries when a signal interrupts the wait. The error is saved before close, which may
    // overwrite errno, and the descriptor is closed by hand because no destructor runs when a
    // constructor throws.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        fail("cannot lock", lockFile, error);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

fs::path setAside(const fs::path& file, std::string_view tag) {
    const std::string base = file.string() + "." + std::string(tag);
    // The kernel refuses a taken name in the same step as the rename, so EEXIST moves on to the
    // next one: with the tag "bad", config.json tries config.json.bad, then config.json.bad-2, up
    // to -10000 before giving up.
    for (int n = 1; n <= 10000; ++n) {
        const fs::path aside = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without no-replace renames: check, then rename.
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0) continue;
            if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
        }
        fail("cannot set aside", file, errno);
    }
    fail("cannot set aside", file, EEXIST);
}

int removeStaleTemporaries(const fs::path& file, std::chrono::seconds olderThan) {
    const std::string prefix = "." + file.filename().string() + ".tmp-";
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const auto written = it->last_write_time(entryError);
        if (entryError || now - written < olderThan) continue;
        if (fs::remove(it->path(), entryError)) ++removed;
    }
    return removed;
}

bool tightenMode(const fs::path& path, fs::perms allowed) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    const mode_t current = st.st_mode & 07777;
    // Masking can clear bits but never add them: 0644 with 0700 allowed becomes 0600, while 0600
    // stays as it is and returns false.
    const mode_t wanted = current & static_cast<mode_t>(allowed & fs::perms::mask);
    if (wanted == current) return false;
    return ::chmod(path.c_str(), wanted) == 0;
}

}  // namespace vd::paths
