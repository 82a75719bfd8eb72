#pragma once

// The error every recogniser of the speech package raises.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace vd::speech {

// The recogniser's error. what() is the description the user sees.
class ASRError : public std::runtime_error {
public:
    enum class Code {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& file, const std::string& underlyingDescription);
    static ASRError encoderInstantiationFailed(const std::string& message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Code code() const noexcept { return code_; }
    // The message payload of the cases that carry one; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    ASRError(Code code, const std::string& description, std::string message)
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
