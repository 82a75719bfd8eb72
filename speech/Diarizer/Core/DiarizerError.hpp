/*
 * Defines an exception that joins a case code to a description kept by std::runtime_error, so
 * handlers can catch it as a standard exception or test code(). The describing constructor is
 * private, so callers get new errors from the static factories, which keep code and text in step.
 */
#pragma once

// The online diarizer's error: a case and its fixed description.

#include <stdexcept>
#include <string>

namespace vd::speech {

class DiarizerError : public std::runtime_error {
public:
    enum class Code {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // "Processing failed: " + message.
    static DiarizerError processingFailed(const std::string& message);
    static DiarizerError notInitialized();
    static DiarizerError modelDownloadFailed();
    static DiarizerError modelCompilationFailed();
    static DiarizerError embeddingExtractionFailed();
    static DiarizerError invalidAudioData();
    static DiarizerError memoryAllocationFailed();
    static DiarizerError invalidArrayBounds();

    Code code() const noexcept { return code_; }
    // The message of processingFailed; empty for the other cases.
    const std::string& message() const noexcept { return message_; }
    // Returns a copy of the text, so the string outlives the exception, unlike the pointer from
    // what().
    std::string errorDescription() const { return what(); }

private:
    DiarizerError(Code code, const std::string& description, std::string message = {})
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
