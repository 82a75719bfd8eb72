#pragma once

// The sliding-window recogniser's error. what() is the description the
// user sees.

#include "speech/Shared/AudioSource.hpp"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::speech {

class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr error);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const noexcept { return kind_; }
    // The source of streamAlreadyExists.
    std::optional<AudioSource> source() const noexcept { return source_; }
    // The wrapped error of the three failure cases.
    std::exception_ptr underlying() const noexcept { return underlying_; }
    // The text of invalidConfiguration.
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }
    // The case with its payload, as logs name it:
    // "modelProcessingFailed(<description>)", "modelsNotLoaded".
    std::string caseDescription() const;

    // "microphone", "system".
    static std::string sourceName(AudioSource source);
    // The description of any error: what() of a standard exception.
    static std::string describe(const std::exception_ptr& error);

private:
    SlidingWindowAsrError(Kind kind, const std::string& description);

    Kind kind_;
    std::optional<AudioSource> source_;
    std::exception_ptr underlying_;
    std::string message_;
};

}  // namespace vd::speech
