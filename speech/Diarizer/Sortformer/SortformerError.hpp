#pragma once

// The Sortformer diarizers' error: a case and its fixed description.

#include <stdexcept>
#include <string>

namespace vd::speech {

class SortformerError : public std::runtime_error {
public:
    enum class Code {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    // "Failed to load Sortformer model: " + message.
    static SortformerError modelLoadFailed(const std::string& message);
    // "Preprocessor failed: " + message.
    static SortformerError preprocessorFailed(const std::string& message);
    // "Inference failed: " + message.
    static SortformerError inferenceFailed(const std::string& message);
    // "Invalid state: " + message.
    static SortformerError invalidState(const std::string& message);
    // "Configuration error: " + message.
    static SortformerError configurationError(const std::string& message);
    // "Insufficient chunk length: " + message.
    static SortformerError insufficientChunkLength(const std::string& message);
    // "Insufficient preds length: " + message.
    static SortformerError insufficientPredsLength(const std::string& message);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    Code code() const noexcept { return code_; }
    // The case's text; empty for the cases without one.
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    SortformerError(Code code, const std::string& description, std::string message = {})
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
