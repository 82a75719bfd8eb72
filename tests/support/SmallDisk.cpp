/*
 * Mounts a tmpfs over a fresh temporary folder and lets a test use up and regain its space through
 * one filler file. A failed mount does not throw: it leaves the reason in why_, and the folder
 * stays an ordinary one.
 */
#include "tests/support/SmallDisk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/TempHome.hpp"

namespace vd::test {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(std::uintmax_t bytes) : root_(makeTempFolder("small-disk-")) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        why_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    // Comes before the removal, since a folder that is still a mount point cannot be removed.
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::uintmax_t SmallDisk::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(root_.c_str(), &info) != 0) return 0;
    return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

void SmallDisk::fill(std::uintmax_t leave) {
    const fs::path filler = root_ / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'x');
    // Space is measured again each round because tmpfs hands out whole pages. With 4096-byte
    // pages, 8192 free and 1000 to leave, the writes are 4096 and 3096 bytes, and nothing stays
    // free.
    while (freeBytes() > leave) {
        const std::uintmax_t left = freeBytes() - leave;
        const std::size_t size = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        if (::write(fd, block.data(), size) <= 0) break;
    }
    ::close(fd);
}

void SmallDisk::release() {
    std::error_code ignored;
    fs::remove(root_ / ".filler", ignored);
}

}  // namespace vd::test
