/*
 * Builds the errors AudioConverter throws, each pairing a code with its fixed message; only a
 * failed copy also carries a status.
 */
#include "speech/Shared/AudioConverterError.hpp"

namespace vd::speech {

// Only an absent description becomes "Unknown error"; a given one is used as it is.
AudioConverterError AudioConverterError::conversionFailed(const std::optional<std::string>& platformDescription) {
    return {Code::conversionFailed, "Audio conversion failed: " + platformDescription.value_or("Unknown error")};
}

// The status goes into both the text and status(), which stays 0 for the other errors.
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return {Code::sampleBufferCopyFailed,
            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", status};
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {Code::failedToCreateConverter, "Failed to create audio converter"};
}

// Also covers frame counts beyond 32 bits.
AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Code::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Code::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Code::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

}  // namespace vd::speech
