#pragma once

// Internal to the media layer: FFmpeg's text for one of its error codes.

#include <string>

namespace vd::media::detail {

std::string ffmpegErrorText(int code);

}  // namespace vd::media::detail
