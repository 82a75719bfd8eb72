/*
 * Writes 16-bit mono samples behind a fixed header and keeps dataBytes_ as the one count of what
 * is valid. Appends write at the position that count gives and raise it only after the write
 * succeeded, so failed bytes are simply overwritten later. Each append may end in a checkpoint,
 * which puts the count into the header and flushes the file. finalizeFile() does this a last time
 * and closes; repairHeader() works without a writer and derives the sizes from the length of a
 * file left behind.
 */
#include "app/Meetings/Capture/WavWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vd::app {

namespace {

// Shifts fix the byte order whatever the machine's own is: 0x01020304 is stored as 04 03 02 01.
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::string systemReason(int error) { return std::strerror(error); }

WavWriterError writeError(const std::filesystem::path& path, int error) {
    return WavWriterError(WavWriterError::Code::writeFailed,
                          "Couldn't write " + path.string() + ": " + systemReason(error), error);
}

// Writes SIZE bytes at OFFSET, resuming short writes; returns 0 or errno.
int pwriteAll(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
    // pwrite takes its position as an argument and leaves the descriptor's own alone, so rewriting
    // the header at 0 does not disturb where samples go.
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress without an error would loop forever, so it is reported as an input/output
        // error.
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// fdatasync also flushes the file length when it is needed to read the data back, which a growing
// file depends on.
int syncData(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

std::array<std::uint8_t, WavWriter::headerSize> WavWriter::header(std::uint32_t dataBytes, int sampleRate) {
    std::array<std::uint8_t, headerSize> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data. One
    // second at 48,000 Hz has 96,000 data bytes and gives 96,036 here.
    put32(h.data() + 4, dataBytes + 36);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 1);
    put16(h.data() + 22, 1);
    put32(h.data() + 24, static_cast<std::uint32_t>(sampleRate));
    // Bytes per second: the rate times one channel of two bytes, so 96,000 at 48,000 Hz. The next
    // field is the size of one sample frame, 2.
    put32(h.data() + 28, static_cast<std::uint32_t>(sampleRate) * 2);
    put16(h.data() + 32, 2);
    put16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataBytes);
    return h;
}

WavWriter::WavWriter(const std::filesystem::path& url, Options options) : url_(url), options_(options) {
    // Clearing the lowest bit keeps the limit on a whole sample. The largest limit, 4,294,967,259,
    // is odd and becomes 4,294,967,258, so the sizes in the header still fit 32 bits.
    options_.dataByteLimit = std::min(options_.dataByteLimit, maxDataBytes) & ~std::uint64_t{1};
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // link's target is never emptied.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (options_.exclusive ? O_EXCL : O_TRUNC);
    do {
        fd_ = ::open(url.c_str(), flags, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw WavWriterError(WavWriterError::Code::openFailed, "Can't open " + url.string() + " for writing");
    }
    const auto h = header(0, options_.sampleRate);
    // The descriptor is closed by hand because the destructor does not run for an object whose
    // constructor throws.
    if (const int error = pwriteAll(fd_, h.data(), h.size(), 0)) {
        ::close(fd_);
        fd_ = -1;
        throw writeError(url_, error);
    }
    lastCheckpoint_ = std::chrono::steady_clock::now();
}

// The header keeps the sizes of the last checkpoint; samples appended since are in the file but
// not counted there until repairHeader() runs.
WavWriter::~WavWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void WavWriter::writeAll(const void* bytes, std::size_t size, std::uint64_t offset) {
    if (fd_ < 0)
        throw WavWriterError(WavWriterError::Code::writeFailed, "Couldn't write " + url_.string() + ": closed");
    if (const int error = pwriteAll(fd_, bytes, size, offset)) throw writeError(url_, error);
}

void WavWriter::append(const float* samples, std::size_t n, float gain) {
    if (n == 0) return;
    // Tested before anything is written, so a refused append changes nothing. With a limit of 10
    // bytes and 8 in use, one sample fits and two are refused.
    if (dataBytes_ + 2 * static_cast<std::uint64_t>(n) > options_.dataByteLimit) {
        throw WavWriterError(WavWriterError::Code::sizeLimit, url_.filename().string() + " is full");
    }
    const float scale = gain * 32767.0f;
    scratch_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // At a gain of 1, an input of 0.5 becomes 16383.5 and is stored as 16383, and -1.0 becomes
        // -32767. The clamp has to come before the cast, since converting an out-of-range float to
        // an integer is undefined.
        float v = samples[i] * scale;
        // Not a number has no sample value; it is written as silence.
        if (std::isnan(v)) v = 0;
        v = std::clamp(v, -32768.0f, 32767.0f);
        scratch_[i] = static_cast<std::int16_t>(v);  // truncation toward zero
    }
    if constexpr (std::endian::native != std::endian::little) {
        for (auto& s : scratch_) {
            const auto u = static_cast<std::uint16_t>(s);
            s = static_cast<std::int16_t>(static_cast<std::uint16_t>(u << 8 | u >> 8));
        }
    }
    writeAll(scratch_.data(), 2 * n, headerSize + dataBytes_);
    // Counted before the checkpoint, so a checkpointFailed thrown from there means the samples are
    // in, and the caller must not append them again.
    dataBytes_ += 2 * static_cast<std::uint64_t>(n);
    maybeCheckpoint();
}

void WavWriter::appendSilence(std::size_t n) {
    if (n == 0) return;
    if (dataBytes_ + 2 * static_cast<std::uint64_t>(n) > options_.dataByteLimit) {
        throw WavWriterError(WavWriterError::Code::sizeLimit, url_.filename().string() + " is full");
    }
    // Silence goes out in blocks to bound the memory used: 60,000 samples are written as 24,000,
    // 24,000 and 12,000. dataBytes_ moves only after the last block, so a failure in between
    // counts none of them.
    constexpr std::size_t block = 24000;
    const std::vector<std::int16_t> zeros(std::min(n, block), 0);
    std::size_t left = n;
    std::uint64_t written = 0;
    while (left > 0) {
        const std::size_t count = std::min(left, zeros.size());
        writeAll(zeros.data(), 2 * count, headerSize + dataBytes_ + written);
        written += 2 * count;
        left -= count;
    }
    dataBytes_ += written;
    maybeCheckpoint();
}

void WavWriter::dropLast(std::size_t n) {
    if (fd_ < 0)
        throw WavWriterError(WavWriterError::Code::writeFailed, "Couldn't write " + url_.string() + ": closed");
    // The min stops the unsigned subtraction from wrapping: with 100 bytes held, dropping 80
    // samples asks for 160, takes 100 and keeps 0.
    const std::uint64_t kept = dataBytes_ - std::min(dataBytes_, 2 * static_cast<std::uint64_t>(n));
    // Shortened on disk too, so a repair after a crash counts no dropped sample.
    int result;
    while ((result = ::ftruncate(fd_, static_cast<off_t>(headerSize + kept))) != 0 && errno == EINTR) {
    }
    if (result != 0) throw writeError(url_, errno);
    dataBytes_ = kept;
}

void WavWriter::maybeCheckpoint() {
    if (std::chrono::steady_clock::now() - lastCheckpoint_ >= options_.checkpointInterval) checkpoint();
}

void WavWriter::checkpoint() {
    // The time is taken before the write, so after a failed checkpoint the next automatic one
    // waits a full interval instead of running on every append.
    lastCheckpoint_ = std::chrono::steady_clock::now();
    if (fd_ < 0) {
        throw WavWriterError(WavWriterError::Code::checkpointFailed, "Couldn't write " + url_.string() + ": closed");
    }
    const auto h = header(static_cast<std::uint32_t>(dataBytes_), options_.sampleRate);
    int error = pwriteAll(fd_, h.data(), h.size(), 0);
    // The samples and the header that counts them reach the disk together,
    // so a crash or power loss keeps at least this checkpoint.
    if (error == 0) error = syncData(fd_);
    if (error != 0) {
        throw WavWriterError(WavWriterError::Code::checkpointFailed,
                             "Couldn't write " + url_.string() + ": " + systemReason(error), error);
    }
}

void WavWriter::finalizeFile() {
    // A write that failed half-way (a full disk) left bytes past the counted
    // samples: the finished file ends where its data chunk says.
    if (fd_ >= 0) {
        while (::ftruncate(fd_, static_cast<off_t>(headerSize + dataBytes_)) != 0 && errno == EINTR) {
        }
    }
    checkpoint();
    // fd_ is cleared before the close so that neither a failure here nor the destructor closes the
    // same number twice. A second call to finalizeFile() ends in checkpointFailed, because the
    // file is already closed.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        throw WavWriterError(WavWriterError::Code::closeFailed,
                             "Couldn't close " + url_.string() + ": " + systemReason(error), error);
    }
}

bool WavWriter::repairHeader(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // Closes the descriptor on each of the early returns and throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    std::uint8_t h[headerSize];
    std::size_t got = 0;
    while (got < headerSize) {
        const ssize_t n = ::pread(fd, h + got, headerSize - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // End of file before 44 bytes means there is no complete header to repair.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // The sample rate is not compared, so tracks of any rate are accepted, and the rate stays as
    // it is because only the two size fields are rewritten.
    const bool ours = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
                      std::memcmp(h + 12, "fmt ", 4) == 0 && get32(h + 16) == 16 && get16(h + 20) == 1 &&
                      get16(h + 22) == 1 && get16(h + 32) == 2 && get16(h + 34) == 16 &&
                      std::memcmp(h + 36, "data", 4) == 0;
    if (!ours) return false;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size < headerSize) return false;
    const std::uint64_t payload = size - headerSize;
    // A file of 1,045 bytes has a payload of 1,001: data is 1,000, the odd byte is cut, and the
    // sizes become 1,036 and 1,000. A payload beyond the limit is counted up to the limit and not
    // shortened.
    const std::uint64_t data = std::min(payload & ~std::uint64_t{1}, maxDataBytes & ~std::uint64_t{1});
    const bool oddTail = (payload & 1) != 0 && payload <= maxDataBytes;
    if (get32(h + 40) == data && get32(h + 4) == data + 36 && !oddTail) return false;

    // A half-written last sample cannot be played; drop its byte so the file
    // ends where the data chunk says.
    if (oddTail && ::ftruncate(fd, static_cast<off_t>(headerSize + data)) != 0) throw writeError(path, errno);
    std::uint8_t sizes[4];
    put32(sizes, static_cast<std::uint32_t>(data + 36));
    if (const int error = pwriteAll(fd, sizes, 4, 4)) throw writeError(path, error);
    put32(sizes, static_cast<std::uint32_t>(data));
    if (const int error = pwriteAll(fd, sizes, 4, 40)) throw writeError(path, error);
    if (const int error = syncData(fd)) throw writeError(path, error);
    return true;
}

}  // namespace vd::app
