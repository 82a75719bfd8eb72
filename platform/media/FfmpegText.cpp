#include "platform/media/FfmpegText.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace vd::media::detail {

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace vd::media::detail
