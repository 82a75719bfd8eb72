#pragma once

// Internal to the codec module: opening an audio file's container.

#include <string>

extern "C" {
struct AVFormatContext;
}

namespace vd::media::detail {

// Opens URL into FORMAT (which may come allocated, with its own reader) and
// reads its streams' information; NAME appears in the messages. Throws
// MediaError: openFailed, unsupportedFormat.
void openAudioInput(AVFormatContext*& format, const std::string& url, const std::string& name);

}  // namespace vd::media::detail
