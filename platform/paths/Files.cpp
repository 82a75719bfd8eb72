#include "platform/paths/Files.hpp"
#include "platform/paths/FileErrors.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <random>
#include <string>

namespace vd::paths {
namespace fs = std::filesystem;

using detail::fail;

fs::path temporarySiblingOf(const fs::path& file) {
    static std::atomic<unsigned long long> counter{0};
    static const unsigned long long salt = std::random_device{}();
    return file.parent_path() / ("." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1)));
}

namespace {

// Every byte of FD (closed here whatever happens), at most MAX_BYTES of
// them: a file that grew past that since it was measured fails too.
std::string readAll(int fd, const fs::path& file, std::uintmax_t maxBytes, std::size_t expected = 0) {
    std::string bytes;
    bytes.reserve(expected);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail("cannot read file", file, error);
        }
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            fail("cannot read file: larger than the limit", file, EFBIG);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::string readFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open file", file, errno);
    return readAll(fd, file, std::numeric_limits<std::uintmax_t>::max());
}

std::optional<std::string> readFileIfReadable(const fs::path& file) {
    try {
        return readFile(file);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

std::string readRegularFile(const fs::path& file, std::uintmax_t maxBytes) {
    // Looked at before it is opened: opening some devices has effects of its
    // own. The descriptor is checked again, as the name may change between.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) fail("cannot open file", file, errno);
    if (!S_ISREG(info.st_mode)) fail("cannot read file: not a regular file", file, EINVAL);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail("cannot open file", file, errno);
    auto abandon = [&](const char* what, int error) {
        ::close(fd);
        fail(what, file, error);
    };
    if (::fstat(fd, &info) != 0) abandon("cannot read file", errno);
    if (!S_ISREG(info.st_mode)) abandon("cannot read file: not a regular file", EINVAL);
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) abandon("cannot read file: larger than the limit", EFBIG);
    return readAll(fd, file, maxBytes, static_cast<std::size_t>(info.st_size));
}

void refuseSymbolicLinks(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const fs::path file = folder / name;
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) fail("is a symbolic link", file, ELOOP);
    }
}

namespace {

// Makes the folder's entries (a file renamed or linked into it) survive a
// power cut as well as the file's bytes do. Best effort: some file systems
// refuse to flush a folder, and the new entry is in place for every reader
// by then anyway.
void flushFolderOf(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// Creates PATH, which must not exist, holding BYTES with MODE, flushed to
// disk and closed; removed again on every failure.
void writeNewFile(const fs::path& path, std::string_view bytes, fs::perms mode) {
    const auto bits = static_cast<mode_t>(mode & fs::perms::mask);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
    if (fd < 0) fail("cannot create file", path, errno);
    auto abandon = [&](const char* what, int error) {
        ::close(fd);
        ::unlink(path.c_str());
        fail(what, path, error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("cannot write file", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, bits) != 0) abandon("cannot set the mode of file", errno);
    if (::fsync(fd) != 0) abandon("cannot write file", errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail("cannot write file", path, error);
    }
}

// A new temporary sibling of FILE holding BYTES, as writeNewFile makes it.
fs::path writeTemporarySibling(const fs::path& file, std::string_view bytes, fs::perms mode) {
    const fs::path temp = temporarySiblingOf(file);
    writeNewFile(temp, bytes, mode);
    return temp;
}

}  // namespace

void moveIntoPlace(const fs::path& temporary, const fs::path& file) {
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        throw fs::filesystem_error("cannot move file into place", temporary, file,
                                   std::error_code(error, std::generic_category()));
    }
    flushFolderOf(file);
}

void writeThroughTemporary(const fs::path& file, const std::function<void(const fs::path& temporary)>& write) {
    const fs::path temporary = temporarySiblingOf(file);
    try {
        write(temporary);
        moveIntoPlace(temporary, file);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void writeFileAtomically(const fs::path& file, std::string_view bytes, fs::perms mode) {
    writeThroughTemporary(file, [&](const fs::path& temporary) { writeNewFile(temporary, bytes, mode); });
}

bool createFileAtomically(const fs::path& file, std::string_view bytes, fs::perms mode) {
    const fs::path temp = writeTemporarySibling(file, bytes, mode);
    // Moved under the new name only where that name is free. A file system
    // without the no-replace move takes a second link instead, as strict.
    int error = 0;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
            error = ::link(temp.c_str(), file.c_str()) == 0 ? 0 : errno;
        }
        ::unlink(temp.c_str());
    }
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
        // Neither move nor link here (some network and FUSE file systems):
        // the file is made under its name directly, claimed exclusively, as
        // the one way left to never replace another.
        try {
            writeNewFile(file, bytes, mode);
        } catch (const fs::filesystem_error& e) {
            if (e.code() == std::errc::file_exists) return false;
            throw;
        }
        error = 0;
    }
    if (error == EEXIST) return false;
    if (error != 0) {
        throw fs::filesystem_error("cannot move file into place", temp, file,
                                   std::error_code(error, std::generic_category()));
    }
    flushFolderOf(file);
    return true;
}

}  // namespace vd::paths
