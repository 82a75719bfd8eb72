#pragma once

// Internal to the media layer: FFmpeg's text for one of its error codes,
// and its logging kept quiet.

#include <string>

namespace vd::media::detail {

std::string ffmpegErrorText(int code);

// FFmpeg prints its warnings to standard error; a library that reads files
// for others keeps quiet unless something is really wrong.
void quietenFfmpegOnce();

}  // namespace vd::media::detail
