#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::speech {

// Failures of AudioConverter; the message is the description.
class AudioConverterError : public std::runtime_error {
public:
    enum class Code {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // "Audio conversion failed: " + the platform's description, or
    // "Unknown error" without one.
    static AudioConverterError conversionFailed(const std::optional<std::string>& platformDescription);
    // "Failed to copy samples from CMSampleBuffer (status: <code>)".
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Code code() const noexcept { return code_; }
    // The status of sampleBufferCopyFailed.
    std::int32_t status() const noexcept { return status_; }

private:
    AudioConverterError(Code code, const std::string& message, std::int32_t status = 0)
        : std::runtime_error(message), code_(code), status_(status) {}
    Code code_;
    std::int32_t status_;
};

}  // namespace vd::speech
