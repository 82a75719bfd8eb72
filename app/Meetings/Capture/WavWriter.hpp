#pragma once

// Streams mono float audio into a 16-bit PCM WAV file while it is being
// produced. A recording may run for hours and the program may die in the
// middle of it, so the header is rewritten with the current sizes (and the
// file flushed to disk) every checkpoint interval: a file cut off by a crash
// opens as a valid WAV holding everything up to its last checkpoint, and
// repairHeader() recovers the samples written after it.
//
// Layout: the canonical 44-byte RIFF/WAVE header ("fmt " of 16 bytes: PCM,
// one channel, the sample rate, 16 bits; then "data") and the samples as
// signed 16-bit little-endian integers.
//
// One writer is used from one thread at a time.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::app {

class WavWriterError : public std::runtime_error {
public:
    enum class Code {
        openFailed = 1,    // "Can't open <path> for writing"
        writeFailed,       // the system's reason; the samples were not counted
        checkpointFailed,  // the header or the flush failed; the samples were counted
        sizeLimit,         // the file cannot hold more samples
        closeFailed,
    };
    WavWriterError(Code code, const std::string& message, int systemError = 0)
        : std::runtime_error(message), code_(code), systemError_(systemError) {}
    static constexpr const char* domain = "WavWriter";
    Code code() const { return code_; }
    // The system's error number behind a failed write, checkpoint or close
    // (ENOSPC for a full disk); 0 when there is none.
    int systemError() const { return systemError_; }

private:
    Code code_;
    int systemError_;
};

class WavWriter {
public:
    // The 32-bit size fields allow dataBytes + 36 <= 4,294,967,295.
    static constexpr std::uint64_t maxDataBytes = 4294967259ull;
    static constexpr std::size_t headerSize = 44;

    struct Options {
        int sampleRate = 48000;
        // Between header rewrites (measured on the monotonic clock).
        std::chrono::duration<double> checkpointInterval{5.0};
        // Fail when the file exists instead of emptying it.
        bool exclusive = false;
        // The most data bytes the file takes (rounded down to whole samples).
        std::uint64_t dataByteLimit = maxDataBytes;

        static Options defaults() { return Options(); }
    };

    // Creates the file (mode 0600; an existing one is emptied unless
    // exclusive), writes the header for no data. Throws WavWriterError:
    // openFailed ("Can't open " + path + " for writing"), writeFailed.
    WavWriter(const std::filesystem::path& url, Options options);
    // Closes the file without a last checkpoint.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends N samples scaled by GAIN x 32,767, clipped to the 16-bit range
    // and truncated toward zero. Nothing is counted when the write fails
    // (the next append writes over the failed bytes). Throws
    // WavWriterError: writeFailed, sizeLimit (nothing written) when the
    // samples would take the file past its limit, or checkpointFailed when
    // the samples went in but the checkpoint due after them failed.
    void append(const float* samples, std::size_t n, float gain = 1.0f);
    void append(const std::vector<float>& samples, float gain = 1.0f) { append(samples.data(), samples.size(), gain); }
    // Appends N samples of digital silence, with the same errors.
    void appendSilence(std::size_t n);
    // Takes back the last N samples written (at most all of them).
    void dropLast(std::size_t n);

    // Rewrites the header with the current sizes and flushes the file to
    // disk. Throws WavWriterError(checkpointFailed).
    void checkpoint();
    // Cuts what a failed write left past the counted samples, writes a last
    // checkpoint, then closes the file. Throws; after a failed
    // checkpoint the file stays open.
    void finalizeFile();

    const std::filesystem::path& url() const { return url_; }
    int sampleRate() const { return options_.sampleRate; }
    std::uint64_t dataBytes() const { return dataBytes_; }
    std::uint64_t samples() const { return dataBytes_ / 2; }

    // The 44 header bytes for DATA_BYTES of mono 16-bit samples.
    static std::array<std::uint8_t, headerSize> header(std::uint32_t dataBytes, int sampleRate);

    // Makes the sizes of a track written by this class agree with its file
    // size (data = the whole 16-bit samples after the header, up to the
    // limit; a trailing odd byte is cut off). True when it changed the
    // file; false when it was already consistent or is not such a track.
    // Throws WavWriterError(writeFailed) when the file cannot be updated.
    static bool repairHeader(const std::filesystem::path& path);

private:
    void writeAll(const void* bytes, std::size_t size, std::uint64_t offset);
    void maybeCheckpoint();

    std::filesystem::path url_;
    Options options_;
    int fd_ = -1;
    std::uint64_t dataBytes_ = 0;
    std::chrono::steady_clock::time_point lastCheckpoint_;
    std::vector<std::int16_t> scratch_;
};

}  // namespace vd::app
