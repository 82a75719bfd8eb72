// Reading what a media file holds with libavformat: the codec module's part
// behind probeMedia (see Codecs.hpp).

#include "platform/media/FfmpegCodecs.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

#include "platform/media/FfmpegText.hpp"

namespace vd::media {

// Describes every stream without opening a decoder. Both failures carry openFailed, so only the
// message tells a file that would not open from one whose streams could not be read.
MediaInfo detail::probeFfmpegMedia(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string url = "file:" + path.string();
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, url.c_str(), nullptr, nullptr);
    if (rc < 0)
        throw MediaError(MediaError::Code::openFailed, "“" + name + "” could not be opened: " + ffmpegErrorText(rc));
    // Declared only after the open succeeded, it closes the file on every way out below,
    // exceptions included.
    struct Closer {
        AVFormatContext** format;
        ~Closer() { avformat_close_input(format); }
    } closer{&format};
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0)
        throw MediaError(MediaError::Code::openFailed, "“" + name + "” could not be read: " + ffmpegErrorText(rc));

    MediaInfo info;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        MediaStream stream;
        stream.index = static_cast<int>(i);
        // Ticks times the time base give seconds: 90000 ticks of 1/30000 s are 3 s. An unknown
        // duration keeps the field's default.
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            stream.duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
        switch (s->codecpar->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                stream.kind = MediaStream::Kind::audio;
                stream.sampleRate = s->codecpar->sample_rate;
                break;
            case AVMEDIA_TYPE_VIDEO: {
                stream.kind = MediaStream::Kind::video;
                stream.width = s->codecpar->width;
                stream.height = s->codecpar->height;
                std::size_t size = 0;
                const std::uint8_t* data = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
                // Shorter side data is ignored, so the copy never reads past its end.
                if (data && size >= sizeof(DisplayMatrix)) {
                    DisplayMatrix m{};
                    std::memcpy(m.data(), data, sizeof m);
                    stream.displayMatrix = m;
                }
                break;
            }
            // Subtitle, data and other streams are still listed, with the default kind, so an
            // index in the list matches FFmpeg's.
            default: break;
        }
        info.duration = std::max(info.duration, stream.duration);
        info.streams.push_back(stream);
    }
    // The container's duration, when known, replaces the longest stream's: streams of 9.8 and 10 s
    // in a container of 10050000 units give 10.05 s.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    return info;
}

}  // namespace vd::media
