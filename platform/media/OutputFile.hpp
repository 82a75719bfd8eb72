#pragma once

// Internal to the media layer: the file a muxer writes, opened by us (so we
// choose its mode and whether it may exist) and handed to FFmpeg as custom
// I/O with seeking.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/media/MediaWriter.hpp"

struct AVIOContext;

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

}  // namespace vd::media::detail
