#pragma once

// Internal to the media layer: the file a muxer writes, opened by us (so we
// choose its mode and whether it may exist) and handed to FFmpeg as custom
// I/O with seeking.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaError.hpp"
#include "platform/media/MediaWriter.hpp"

struct AVIOContext;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace vd::media::detail {

class OutputFile {
public:
    // Throws MediaError(openFailed) naming the file.
    OutputFile(const std::filesystem::path& path, const FileCreation& creation);
    ~OutputFile();  // closes without syncing
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    AVIOContext* io() const { return io_; }
    // Flushes FFmpeg's buffer, then the file to disk; returns 0 or an
    // AVERROR code.
    int sync();
    // The first write error (errno), 0 when none.
    int writeError() const { return writeError_; }

private:
    static int writePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    std::int64_t position_ = 0;
    int writeError_ = 0;
};

// writeFailed, naming the file PATH, the step and FFmpeg's reason for RC
// (none when RC is not negative).
MediaError writeFailure(const std::filesystem::path& path, const std::string& what, int rc);

// The encoders whose packets a muxer writes into one file: what the audio
// and the video writer share. The order of use: encoder() and open() for
// each stream (the first is the file's main stream), begin(), then
// packets, then end().
class EncodedFile {
public:
    // The muxer's context; throws MediaError(unsupportedFormat).
    EncodedFile(std::filesystem::path path, const char* muxer);
    ~EncodedFile();
    EncodedFile(const EncodedFile&) = delete;
    EncodedFile& operator=(const EncodedFile&) = delete;

    // A new encoder context for CODEC (asking for global headers when the
    // muxer wants them), for the caller to fill in; it becomes the next
    // stream.
    AVCodecContext* encoder(const AVCodec* codec);
    // Opens the newest encoder with OPTIONS and adds its stream; throws
    // MediaError(unsupportedFormat). The stream's time base is the
    // encoder's.
    void open(AVDictionary** options);
    // Creates the file and writes the header with MUXER_OPTIONS; throws
    // MediaError(openFailed, writeFailed).
    void begin(const FileCreation& creation, AVDictionary** muxerOptions);
    // Receives the finished packets of stream INDEX's encoder (in the
    // stream's time base) and hands each to WRITE; throws on an encoder
    // error.
    template <typename Write>
    void drain(Write write, int index = 0);
    // Writes one packet; throws MediaError(writeFailed).
    void write(AVPacket* packet);
    // The trailer, then the file flushed to disk; throws MediaError(writeFailed).
    void end();

    // writeFailed, naming the file, the step and FFmpeg's reason for RC.
    MediaError failure(const std::string& what, int rc) const;
    MediaError unsupported(const std::string& why) const;
    const std::filesystem::path& path() const { return path_; }

    AVCodecContext* context(int index = 0) const { return tracks_.at(static_cast<std::size_t>(index)).encoder; }
    AVStream* stream(int index = 0) const { return tracks_.at(static_cast<std::size_t>(index)).stream; }
    AVPacket* packet() const { return packet_; }
    int trackCount() const { return static_cast<int>(tracks_.size()); }

private:
    struct Track {
        AVCodecContext* encoder = nullptr;
        AVStream* stream = nullptr;
    };
    bool receive(const Track& track);  // the next packet into packet_; false when none now

    std::filesystem::path path_;
    std::unique_ptr<OutputFile> file_;
    AVFormatContext* format_ = nullptr;
    std::vector<Track> tracks_;
    AVPacket* packet_ = nullptr;
};

template <typename Write>
void EncodedFile::drain(Write write, int index) {
    const Track& track = tracks_.at(static_cast<std::size_t>(index));
    while (receive(track)) write(packet_);
}

}  // namespace vd::media::detail
