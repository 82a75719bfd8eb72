#include "platform/media/FfmpegInput.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <mutex>

#include "platform/media/FfmpegText.hpp"
#include "platform/media/MediaError.hpp"

namespace vd::media::detail {

namespace {

// FFmpeg prints its warnings to standard error; a library that reads files
// for others keeps quiet unless something is really wrong.
void quietenFfmpegOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
    });
}

}  // namespace

void openAudioInput(AVFormatContext*& format, const std::string& url, const std::string& name) {
    quietenFfmpegOnce();
    int rc = avformat_open_input(&format, url.c_str(), nullptr, nullptr);
    if (rc < 0) {
        throw MediaError(MediaError::Code::openFailed,
                         "The audio file “" + name + "” could not be opened: " + ffmpegErrorText(rc));
    }
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        throw MediaError(MediaError::Code::unsupportedFormat,
                         "The audio file “" + name + "” could not be read: " + ffmpegErrorText(rc));
    }
}

}  // namespace vd::media::detail
