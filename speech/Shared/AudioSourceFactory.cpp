/*
 * Turns an audio file into a sample source over mapped bytes. A WAV that already has the wanted
 * rate and sample format is mapped where it lies; other input is converted block by block into a
 * temporary file of raw floats, which is mapped in turn, so the converted signal is not gathered
 * in a buffer here. A guard deletes the temporary file on failure until the source has taken it
 * over. Standard exceptions raised along the way reach the caller as AudioSourceError.
 */
#include "speech/Shared/AudioSourceFactory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MonoReader.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/Descriptor.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

using vd::media::AudioFormat;

namespace {

constexpr std::uint32_t kInputFrames = 16'384;

std::string randomIdentifier() {
    static std::mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t hi, lo;
    {
        // Callers on different threads share one engine, and each draw changes its state. The
        // formatting below uses locals only and needs no lock.
        std::lock_guard guard(lock);
        hi = engine();
        lo = engine();
    }
    // A version-4 UUID in its canonical upper-case text form.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    // Sets the top two bits to 10, so the fourth group of the text starts with 8, 9, A or B.
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // 32 digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // write may take only part of the data: if 40000 of 65536 bytes go out, the next pass
        // offers the remaining 25536. A call interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Writing the temporary audio buffer failed");
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Removes the temporary file on every failure; released once the source
// owns it.
class TemporaryFile {
public:
    void set(std::filesystem::path path) { path_ = std::move(path); }
    // An empty path disarms the destructor.
    void release() { path_.clear(); }
    ~TemporaryFile() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

private:
    std::filesystem::path path_;
};

}  // namespace

// Only makes up a name; the file itself is created by makeDiskBackedSource.
std::filesystem::path AudioSourceFactory::makeTemporaryURL() const {
    return vd::paths::temporaryDirectory() / ("corvelaudio-streaming-" + randomIdentifier() + ".raw");
}

// Appends the reader's blocks to fd until an empty one marks the end, and returns the number of
// samples written, not bytes. The floats go out in the machine's own byte order, as the mapped
// source reads them back.
std::int64_t AudioSourceFactory::streamConvert(vd::media::MonoReader& reader, int fd) const {
    std::int64_t total = 0;
    while (true) {
        std::span<const float> block;
        try {
            block = reader.next();
        } catch (const vd::media::MediaError& error) {
            if (error.code() == vd::media::MediaError::Code::conversionFailed) {
                throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error.what());
            }
            throw AudioSourceError::processingFailed(std::string("Failed while reading audio: ") + error.what());
        }
        if (block.empty()) return total;
        // Stays outside the try block above, so a full disk is not reported as a failure to read
        // the audio.
        writeAll(fd, block.data(), block.size() * sizeof(float));
        total += static_cast<std::int64_t>(block.size());
    }
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& file,
                                                                    int targetSampleRate) const {
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    // Declared outside the try block, so on failure the file is removed only after the descriptor
    // opened inside has gone out of scope.
    TemporaryFile temporary;
    try {
        std::string extension = file.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // The extension is in lower case by now, so "A.WAV" matches too. A WAV that the parser
        // turns down, such as a stereo one or one at another rate, falls through to the conversion
        // below.
        if (extension == ".wav") {
            vd::media::checkRegularFile(file);
            auto bytes = MappedData::map(file);
            if (auto layout = PcmWavLayout::parse(bytes->bytes(), targetSampleRate)) {
                logger_.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
                DiskBackedAudioSampleSource source(std::move(bytes),
                                                   DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset),
                                                   std::nullopt, layout->sampleCount);
                // No temporary path is passed on, so cleanup() on this source does nothing.
                return {std::move(source), elapsed()};
            }
        }

        auto outputFormat = AudioFormat::makeFloat(targetSampleRate, 1);
        if (!outputFormat) {
            throw AudioSourceError::processingFailed("Unsupported target sample rate " +
                                                     std::to_string(targetSampleRate));
        }
        vd::media::MonoReader::Options options;
        options.targetRate = outputFormat->sampleRate();
        options.readFrames = kInputFrames;
        std::optional<vd::media::MonoReader> reader;
        try {
            reader.emplace(vd::media::MonoReader::open(file, std::move(options)));
        } catch (const vd::media::MediaError& error) {
            // Other media errors go on to the last handler of this function, which logs and wraps
            // them.
            if (error.code() != vd::media::MediaError::Code::conversionFailed) throw;
            throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error.what());
        }
        const AudioFormat& inputFormat = reader->sourceFormat();

        const std::filesystem::path path = makeTemporaryURL();
        // O_EXCL makes the call fail if the name already exists, rather than write into another
        // file; mode 0600 keeps the audio readable by its owner only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + path.string());
        // Armed only once open has succeeded: earlier, a name clash would make the guard delete a
        // file that this call did not create.
        temporary.set(path);
        vd::sys::Descriptor handle(fd);

        logger_.debug("Streaming conversion " + formatDouble(inputFormat.sampleRate()) + "Hz×" +
                      std::to_string(inputFormat.channelCount()) + "ch → " + formatDouble(outputFormat->sampleRate()) +
                      "Hz×" + std::to_string(outputFormat->channelCount()) + "ch");

        std::int64_t written = 0;
        try {
            written = streamConvert(*reader, handle.get());
        } catch (const std::exception& error) {
            // Logs the cause at the point of failure and passes it on; an AudioSourceError is not
            // logged again further down.
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }

        // The file is read back through the same page cache, so it needs no
        // flush to the disk before mapping.
        if (::close(handle.release()) != 0) {
            throw std::system_error(errno, std::generic_category(), "Closing the temporary audio buffer failed");
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot read the temporary audio buffer's size");
        }
        logger_.debug("Streaming audio temp file size=" + std::to_string(info.st_size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        // If mapping throws, the guard is still armed and removes the file.
        DiskBackedAudioSampleSource source(MappedData::map(path), path);
        // From here on the source owns the file, and its cleanup() is what removes it.
        temporary.release();
        // A mismatch is only logged; the source keeps the count taken from the mapped size, so
        // reads stay within the mapping.
        if (static_cast<std::int64_t>(source.sampleCount()) != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        return {std::move(source), elapsed()};
    } catch (const AudioSourceError&) {
        // Rethrown as it is, since the handler below would put a second prefix before its message.
        throw;
    } catch (const std::exception& error) {
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

}  // namespace vd::speech
