#include "platform/media/OutputFile.hpp"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/media/MediaError.hpp"

namespace vd::media::detail {

OutputFile::OutputFile(const std::filesystem::path& path, const FileCreation& creation) {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (creation.exclusive ? O_EXCL : O_TRUNC);
    do {
        fd_ = ::open(path.c_str(), flags, creation.mode);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw MediaError(MediaError::Code::openFailed, "Can't open " + path.string() + " for writing");
    }
    ::fchmod(fd_, creation.mode);  // the umask may have narrowed it
    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (buffer) io_ = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &OutputFile::writePacket, &OutputFile::seek);
    if (!io_) {
        av_free(buffer);
        ::close(fd_);
        throw std::bad_alloc();
    }
}

OutputFile::~OutputFile() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::writePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    int left = size;
    while (left > 0) {
        const ssize_t n = ::pwrite(self->fd_, buffer, static_cast<std::size_t>(left), self->position_);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (self->writeError_ == 0) self->writeError_ = errno;
            return AVERROR(errno);
        }
        buffer += n;
        left -= static_cast<int>(n);
        self->position_ += n;
    }
    return size;
}

std::int64_t OutputFile::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    struct stat st {};
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
            return st.st_size;
        case SEEK_SET: self->position_ = offset; break;
        case SEEK_CUR: self->position_ += offset; break;
        case SEEK_END:
            if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
            self->position_ = st.st_size + offset;
            break;
        default: return AVERROR(EINVAL);
    }
    return self->position_;
}

int OutputFile::sync() {
    avio_flush(io_);
    if (io_->error < 0) return io_->error;
    if (writeError_ != 0) return AVERROR(writeError_);
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return AVERROR(errno);
    }
    return 0;
}

}  // namespace vd::media::detail
