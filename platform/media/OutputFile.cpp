/*
 * Writes encoded packets into a media file through a descriptor opened here, which FFmpeg's muxer
 * reaches by callbacks. EncodedFile takes packets from its encoders, rescales their times and
 * gives them to the muxer; the muxer's bytes gather in the I/O buffer and reach the file through
 * OutputFile's writePacket() and seek(), which share one position. The header fixes the streams,
 * so all encoders are opened before begin(), and only end() completes the file and forces it to
 * disk.
 */
#include "platform/media/OutputFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/media/FfmpegText.hpp"
#include "platform/media/MediaError.hpp"

namespace vd::media::detail {

OutputFile::OutputFile(const std::filesystem::path& path, const FileCreation& creation) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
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
    if (buffer)
        io_ = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &OutputFile::writePacket, &OutputFile::seek);
    if (!io_) {
        // The destructor does not run when a constructor throws, so the buffer and descriptor are
        // released by hand.
        av_free(buffer);
        ::close(fd_);
        throw std::bad_alloc();
    }
}

OutputFile::~OutputFile() {
    if (io_) {
        // FFmpeg may have replaced the buffer since it was allocated, so the current one is freed,
        // and separately, as avio_context_free leaves it alone. Bytes still in it are dropped, not
        // written.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::writePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    int left = size;
    while (left > 0) {
        // pwrite takes its offset from position_ and leaves the descriptor's own offset unused; a
        // short write continues from where it stopped.
        const ssize_t n = ::pwrite(self->fd_, buffer, static_cast<std::size_t>(left), self->position_);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Only the first error is kept, for sync() to report even if later writes succeed.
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
        // A question about the size, which must not move the position.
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
    // Buffered bytes must go through writePacket() first; their errors show only afterwards, and
    // fdatasync covers only what the kernel already has.
    avio_flush(io_);
    if (io_->error < 0) return io_->error;
    if (writeError_ != 0) return AVERROR(writeError_);
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return AVERROR(errno);
    }
    return 0;
}

// ---------------------------------------------------------------- EncodedFile

EncodedFile::EncodedFile(std::filesystem::path path, const char* muxer) : path_(std::move(path)) {
    if (avformat_alloc_output_context2(&format_, nullptr, muxer, nullptr) < 0 || !format_) {
        format_ = nullptr;
        throw unsupported("no such container");
    }
    packet_ = av_packet_alloc();
    if (!packet_) throw std::bad_alloc();
}

EncodedFile::~EncodedFile() {
    av_packet_free(&packet_);
    // The streams belong to the format context and go with it; only the encoders are freed one by
    // one.
    for (Track& track : tracks_) avcodec_free_context(&track.encoder);
    if (format_) avformat_free_context(format_);  // the file is closed by its own owner
}

MediaError writeFailure(const std::filesystem::path& path, const std::string& what, int rc) {
    return MediaError(MediaError::Code::writeFailed, "Couldn't write " + path.filename().string() + ": " + what +
                                                         (rc < 0 ? " (" + ffmpegErrorText(rc) + ")" : ""));
}

MediaError EncodedFile::failure(const std::string& what, int rc) const { return writeFailure(path_, what, rc); }

MediaError EncodedFile::unsupported(const std::string& why) const {
    return MediaError(MediaError::Code::unsupportedFormat, "Can't write " + path_.filename().string() + ": " + why);
}

AVCodecContext* EncodedFile::encoder(const AVCodec* codec) {
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    if (!encoder) throw std::bad_alloc();
    // Listed at once, so the destructor frees the context even if open() is never reached or
    // fails.
    tracks_.push_back({encoder, nullptr});
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return encoder;
}

void EncodedFile::open(AVDictionary** options) {
    // Works on the last track only, so each encoder() needs its open() before the next encoder()
    // call.
    Track& track = tracks_.back();
    int rc = avcodec_open2(track.encoder, track.encoder->codec, options);
    if (rc < 0) throw unsupported(ffmpegErrorText(rc));
    track.stream = avformat_new_stream(format_, nullptr);
    if (!track.stream) throw std::bad_alloc();
    // Copied after opening, because opening the encoder may produce the extradata that the
    // container's header carries.
    rc = avcodec_parameters_from_context(track.stream->codecpar, track.encoder);
    if (rc < 0) throw unsupported(ffmpegErrorText(rc));
    track.stream->time_base = track.encoder->time_base;
}

void EncodedFile::begin(const FileCreation& creation, AVDictionary** muxerOptions) {
    // The file is created only now, so a codec refused in open() leaves an existing file
    // untouched.
    file_ = std::make_unique<OutputFile>(path_, creation);
    format_->pb = file_->io();
    const int rc = avformat_write_header(format_, muxerOptions);
    if (rc < 0) throw failure("the header could not be written", rc);
}

bool EncodedFile::receive(const Track& track) {
    const int rc = avcodec_receive_packet(track.encoder, packet_);
    // Either the encoder wants more frames or it is fully drained; both end drain() without an
    // error.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
    if (rc < 0) throw failure("encoding failed", rc);
    // Writing the header may change the stream's time base. From 1/25 to 1/12800, a timestamp of 3
    // becomes 1536.
    av_packet_rescale_ts(packet_, track.encoder->time_base, track.stream->time_base);
    packet_->stream_index = track.stream->index;
    return true;
}

void EncodedFile::write(AVPacket* packet) {
    // The muxer takes over the packet's reference and leaves it blank, so packet_ can be reused
    // for the next receive().
    const int rc = av_interleaved_write_frame(format_, packet);
    if (rc < 0) throw failure("the file could not be written", rc);
}

void EncodedFile::end() {
    // This also writes out packets still queued for interleaving, so it has to come before the
    // sync.
    int rc = av_write_trailer(format_);
    if (rc < 0) throw failure("the file could not be completed", rc);
    rc = file_->sync();
    if (rc < 0) throw failure("the file could not be saved", rc);
}

}  // namespace vd::media::detail
