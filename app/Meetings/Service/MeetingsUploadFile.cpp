/*
 * Owns one temporary file by its path: create makes it on disk, and destruction or assignment
 * deletes it. An empty path means the object owns nothing.
 */
#include "app/Meetings/Service/MeetingsUploadFile.hpp"
#include "platform/crypto/Uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/paths/Paths.hpp"

namespace vd::app::meetings {

UploadTempFile UploadTempFile::create() {
    const std::filesystem::path path =
        vd::paths::temporaryDirectory() / ("vellumox-upload-" + vd::crypto::Uuid::random().uuidString() + ".wav");
    // O_EXCL with O_NOFOLLOW: a file or link already at this name makes the
    // call fail rather than be written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw std::filesystem::filesystem_error("cannot create the upload file", path,
                                                std::error_code(errno, std::generic_category()));
    ::close(fd);
    return UploadTempFile(path);
}

UploadTempFile::~UploadTempFile() { remove(); }

// Emptying the source's path leaves one owner, so the moved-from object's destructor cannot delete
// the file.
UploadTempFile::UploadTempFile(UploadTempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UploadTempFile& UploadTempFile::operator=(UploadTempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void UploadTempFile::remove() noexcept {
    if (path_.empty()) return;
    // The error_code overload does not throw for filesystem errors, as a noexcept function run
    // from the destructor needs; a failed removal goes unreported.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
}

}  // namespace vd::app::meetings
