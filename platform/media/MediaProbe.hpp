#pragma once

// What a media file holds, without decoding it: its length and its streams
// in the file's order, with each video stream's picture size and rotation.

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/media/Video.hpp"

namespace vd::media {

struct MediaStream {
    enum class Kind { audio, video, other };
    Kind kind = Kind::other;
    int index = 0;        // the stream's number in the file
    double duration = 0;  // seconds; 0 when the file does not say
    int width = 0;        // video only
    int height = 0;
    int sampleRate = 0;                          // audio only: the rate the file declares; 0 when it does not say
    std::optional<DisplayMatrix> displayMatrix;  // video only
};

struct MediaInfo {
    double duration = 0;  // seconds: the file's, else its longest stream's
    std::vector<MediaStream> streams;

    std::vector<MediaStream> audioStreams() const;
    std::vector<MediaStream> videoStreams() const;
};

// Throws MediaError(openFailed) when the file cannot be opened or read as media.
MediaInfo probeMedia(const std::filesystem::path& path);

}  // namespace vd::media
