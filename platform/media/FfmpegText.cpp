/*
 * Puts FFmpeg's error codes into words for exception messages, and silences its log once per
 * process, unless the level was already changed from the default.
 */
#include "platform/media/FfmpegText.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace vd::media::detail {

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace vd::media::detail

void vd::media::detail::quietenFfmpegOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
    });
}
