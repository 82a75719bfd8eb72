/*
 * Converts a track to 16 kHz mono and spools it into a temporary file that has no name, from which
 * stretches are read back by sample position. Opening, conversion and the mapping of conversion
 * errors sit in one helper, shared by the spooling path and by the one that returns all samples in
 * memory. Each object owns one descriptor, and its sample count serves both as the next write
 * position and as the limit for reads. Reads and writes pass explicit offsets, so they don't
 * depend on a shared file position.
 */
#include "app/Meetings/Transcription/SpooledTrack.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "platform/media/MonoReader.hpp"

namespace vd::app {
namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// An unnamed file in the temporary folder: nothing is left behind when the
// process dies mid-pass.
int openUnnamed() {
    const std::string folder = std::filesystem::temp_directory_path().string();
    // Any failure here, not just missing support for unnamed files, leads to the named fallback
    // below; only its failure is reported.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/vd-track-XXXXXX";
    // mkostemp writes the chosen name into the pattern in place, and the unlink that follows needs
    // that name. The data lives on until the descriptor is closed.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwErrno("can't create the track's temporary file");
    ::unlink(pattern.c_str());
    return fd;
}

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

// The old reader took the first channel of a track; recordings are mono, but
// a stereo file must not change its level now.
void firstChannel(const float* const* planes, int, std::uint32_t frames, float* mono) {
    std::copy_n(planes[0], frames, mono);
}

// Runs WORK over a reader of PATH as 16 kHz mono (channel 0); a track the
// conversion refuses is FinalizeEngineError(conversionUnavailable).
template <typename Work>
auto convertingTrack(const std::filesystem::path& path, Work work) {
    media::MonoReader::Options options;
    options.targetRate = FinalizeEngine::kSampleRate;
    options.fold = firstChannel;
    try {
        auto reader = media::MonoReader::open(path, options);
        // Runs inside the try block because conversion can also fail while blocks are being read,
        // not only on opening.
        return work(reader);
    } catch (const media::MediaError& e) {
        // Other media errors keep their own type, so a caller can tell them from a refused
        // conversion.
        if (e.code() != media::MediaError::Code::conversionFailed) throw;
        const std::string name = path.filename().string();
        // The file is opened again just to learn its rate, so that the message can name an unusual
        // rate as the cause.
        const double rate = media::AudioFile::openForReading(path).processingFormat().sampleRate();
        if (!media::AudioFormat::isAudioSampleRate(rate)) {
            throw FinalizeEngineError(
                FinalizeEngineError::Code::conversionUnavailable,
                "Can't convert " + name + ": its sample rate of " + rateText(rate) + " Hz is not one audio uses");
        }
        throw FinalizeEngineError(FinalizeEngineError::Code::conversionUnavailable,
                                  "Can't convert " + name + ": " + e.what());
    }
}

}  // namespace

SpooledTrack::SpooledTrack() : fd_(openUnnamed()) {}

// The source is left with -1, which its destructor skips, so the descriptor is closed once. Its
// count is not reset: a moved-from track may only be destroyed or assigned to.
SpooledTrack::SpooledTrack(SpooledTrack&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), count_(other.count_), sumOfSquares_(other.sumOfSquares_) {}

SpooledTrack& SpooledTrack::operator=(SpooledTrack&& other) noexcept {
    // Without this test, assigning a track to itself would close the descriptor it goes on using.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        count_ = other.count_;
        sumOfSquares_ = other.sumOfSquares_;
    }
    return *this;
}

SpooledTrack::~SpooledTrack() {
    if (fd_ >= 0) ::close(fd_);
}

void SpooledTrack::append(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) sumOfSquares_ += static_cast<double>(samples[i]) * samples[i];
    const auto* bytes = reinterpret_cast<const char*>(samples);
    std::size_t left = count * sizeof(float);
    // The write position follows from the count: after 100 samples the next block starts at byte
    // 400. The count therefore grows only once the whole block is written.
    auto offset = static_cast<off_t>(count_ * sizeof(float));
    while (left > 0) {
        const ssize_t wrote = ::pwrite(fd_, bytes, left, offset);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throwErrno("can't write the track's temporary file");
        }
        // pwrite may take fewer bytes than asked for, so the loop goes on from where it stopped.
        bytes += wrote;
        offset += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    count_ += count;
}

SpooledTrack SpooledTrack::convert(const std::filesystem::path& path) {
    return convertingTrack(path, [&](media::MonoReader& reader) {
        SpooledTrack track;
        // An empty block marks the end of the track.
        for (auto block = reader.next(); !block.empty(); block = reader.next())
            track.append(block.data(), block.size());
        return track;
    });
}

std::vector<float> FinalizeEngine::samples(const std::filesystem::path& path) {
    return convertingTrack(path, [](media::MonoReader& reader) { return reader.readAll(); });
}

SpooledTrack SpooledTrack::of(const std::vector<float>& samples) {
    SpooledTrack track;
    track.append(samples.data(), samples.size());
    return track;
}

float SpooledTrack::rootMeanSquare() const {
    if (count_ == 0) return 0.0f;
    // Uses the sum kept by append, so the file isn't read again. Samples 0.6 and 0.8 sum to 1.0 in
    // squares; half of that is 0.5, and the result is about 0.707.
    return static_cast<float>(std::sqrt(sumOfSquares_ / static_cast<double>(count_)));
}

std::size_t SpooledTrack::copy(float* destination, std::size_t first, std::size_t count) const {
    if (first >= count_) return 0;
    // Clipped by subtraction, as first + count could wrap around. With 100 samples, asking for 20
    // from 90 copies 10.
    count = std::min(count, count_ - first);
    auto* bytes = reinterpret_cast<char*>(destination);
    std::size_t left = count * sizeof(float);
    auto offset = static_cast<off_t>(first * sizeof(float));
    while (left > 0) {
        const ssize_t got = ::pread(fd_, bytes, left, offset);
        if (got < 0 && errno == EINTR) continue;
        // After clipping, all the requested bytes were written earlier, so an early end of file is
        // treated as a failure too.
        if (got <= 0) throwErrno("can't read the track's temporary file");
        bytes += got;
        offset += got;
        left -= static_cast<std::size_t>(got);
    }
    return count;
}

std::vector<float> SpooledTrack::piece(std::size_t first, std::size_t last) const {
    // Clipping before the comparison makes a range wholly past the end, or a reversed one, come
    // back empty.
    last = std::min(last, count_);
    if (first >= last) return {};
    std::vector<float> out(last - first);
    copy(out.data(), first, out.size());
    return out;
}

}  // namespace vd::app
