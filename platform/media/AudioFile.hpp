#pragma once

// Reading audio files of any format FFmpeg knows (WAV, FLAC, MP3, M4A/AAC,
// Ogg, ...) as 32-bit float frames at the file's own rate and channel count.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/AudioFormat.hpp"
#include "platform/media/MediaError.hpp"

namespace vd::media {

class AudioFile {
public:
    // Opens a file; throws MediaError (openFailed, unsupportedFormat).
    // Anything but a regular file (a FIFO, a device, a folder) is refused
    // before it is opened: opening a FIFO blocks until someone writes to it.
    static AudioFile openForReading(const std::filesystem::path& path);

    // Reads the file's bytes from a caller's source instead of the file
    // system. `read` fills up to `size` bytes and returns how many, 0 at the
    // end, or a negative errno value when reading fails. `name` appears in
    // messages. The source is read front to back, without seeking.
    using ByteSource = std::function<long(std::uint8_t* buffer, std::size_t size)>;
    static AudioFile openForReading(ByteSource read, const std::string& name);

    ~AudioFile();
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;

    // 32-bit float, one plane per channel, at the file's rate and channel count.
    const AudioFormat& processingFormat() const noexcept;

    // Frames in the file. Exact for PCM and lossless formats; for
    // compressed formats it is the container's estimate until the end has
    // been decoded, and exact from then on.
    std::int64_t length() const noexcept;

    // Frames handed out so far.
    std::int64_t framePosition() const noexcept;

    // Reads up to `frames` frames (bounded by the buffer's capacity) at the
    // current position into `buffer`, which must be in the processing
    // format, and sets its frame length to the frames read: 0 only at the
    // end of the file. Throws MediaError(readFailed) when the bytes cannot
    // be read; a packet the decoder rejects is skipped, as players do.
    std::uint32_t read(PcmBuffer& buffer, std::uint32_t frames);

private:
    struct Impl;
    explicit AudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Throws MediaError(openFailed) when PATH names something other than a
// regular file (a symbolic link counts as what it points to); every reader
// of media files asks this first. A path that does not exist passes:
// opening it reports that.
void checkRegularFile(const std::filesystem::path& path);

// How many output frames to set aside before converting a file that claims
// `claimedFrames` at `fromRate` to `toRate`. The length is only the
// header's claim (a small FLAC file may say it holds days), so at most the
// first ten minutes of output are set aside; the rest grows as the samples
// really arrive.
std::size_t outputFramesToReserve(std::int64_t claimedFrames, double fromRate, double toRate);

}  // namespace vd::media
