#pragma once

// The one error type of the offline diarization pipeline: a case and, for
// all but the last, a message; what() is the case's description.

#include <stdexcept>
#include <string>

namespace vd::speech {

class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Code {
        modelNotLoaded,        // "Model not loaded: " + message
        invalidConfiguration,  // "Invalid configuration: " + message
        invalidBatchSize,      // "Invalid batch size: " + message
        processingFailed,      // "Processing failed: " + message
        exportFailed,          // "Failed to export data: " + message
        invalidSpan,           // "Invalid span: " + message
        noSpeechDetected,      // "No speech detected in audio"
    };

    static OfflineDiarizationError modelNotLoaded(const std::string& message);
    static OfflineDiarizationError invalidConfiguration(const std::string& message);
    static OfflineDiarizationError invalidBatchSize(const std::string& message);
    static OfflineDiarizationError processingFailed(const std::string& message);
    static OfflineDiarizationError exportFailed(const std::string& message);
    static OfflineDiarizationError invalidSpan(const std::string& message);
    static OfflineDiarizationError noSpeechDetected();

    Code code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    OfflineDiarizationError(Code code, const std::string& description, std::string message)
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
