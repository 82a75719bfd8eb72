#pragma once

#include <stdexcept>
#include <string>

namespace vd::media {

// The one error type of the media layer; the message is the description.
class MediaError : public std::runtime_error {
public:
    enum class Code { openFailed, unsupportedFormat, readFailed, writeFailed, conversionFailed };
    MediaError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

}  // namespace vd::media
