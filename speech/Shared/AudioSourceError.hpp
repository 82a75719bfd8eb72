#pragma once

#include <stdexcept>
#include <string>

namespace vd::speech {

// Failures of building an audio sample source. The description is
// "Processing failed: " followed by the message.
class AudioSourceError : public std::runtime_error {
public:
    enum class Code { processingFailed };

    static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }

    Code code() const noexcept { return Code::processingFailed; }
    const std::string& message() const noexcept { return message_; }

private:
    explicit AudioSourceError(const std::string& message)
        : std::runtime_error("Processing failed: " + message), message_(message) {}
    std::string message_;
};

}  // namespace vd::speech
