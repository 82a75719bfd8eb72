#include "platform/media/MediaProbe.hpp"

#include "platform/media/AudioFile.hpp"
#include "platform/media/Codecs.hpp"

namespace vd::media {

namespace {

std::vector<MediaStream> ofKind(const std::vector<MediaStream>& streams, MediaStream::Kind kind) {
    std::vector<MediaStream> result;
    for (const MediaStream& stream : streams)
        if (stream.kind == kind) result.push_back(stream);
    return result;
}

}  // namespace

std::vector<MediaStream> MediaInfo::audioStreams() const { return ofKind(streams, MediaStream::Kind::audio); }
std::vector<MediaStream> MediaInfo::videoStreams() const { return ofKind(streams, MediaStream::Kind::video); }

MediaInfo probeMedia(const std::filesystem::path& path) {
    // A FIFO would hold the probe (and its caller) until someone writes to it.
    checkRegularFile(path);
    return detail::codecs(path.filename().string()).probe(path);
}

}  // namespace vd::media
