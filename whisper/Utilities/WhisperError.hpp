/*
 * Pairs a machine-readable case with readable text in an exception that can also be caught as
 * std::runtime_error. The static functions build a value for the caller to throw; a handler then
 * branches on code() or reads the text. The text lives in the base class, and only the case is
 * stored here.
 */
#pragma once

// The Whisper package's one error type: a case and the fixed message it is
// thrown with. The description is the message; reading it through
// errorDescription() also writes it to the package log at error level.

#include "whisper/ThessicCore/Logging.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::whisper {

class WhisperError : public std::runtime_error {
public:
    // The order matters: caseName uses the value as an index, so a new case needs its name at the
    // same position in that table.
    enum class Code {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    // Left non-explicit because the static functions below return a braced pair, which an explicit
    // constructor would reject.
    WhisperError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

    static WhisperError tokenizerUnavailable(const std::string& m = "Tokenizer is unavailable") {
        return {Code::tokenizerUnavailable, m};
    }
    // The text can carry meaning for this case: isMissingUpstream checks how it begins, so
    // rewording what is passed here can change that answer.
    static WhisperError modelsUnavailable(const std::string& m = "Models are unavailable") {
        return {Code::modelsUnavailable, m};
    }
    static WhisperError prefillFailed(const std::string& m) { return {Code::prefillFailed, m}; }
    static WhisperError audioProcessingFailed(const std::string& m) { return {Code::audioProcessingFailed, m}; }
    static WhisperError decodingLogitsFailed(const std::string& m) { return {Code::decodingLogitsFailed, m}; }
    static WhisperError segmentingFailed(const std::string& m) { return {Code::segmentingFailed, m}; }
    static WhisperError loadAudioFailed(const std::string& m) { return {Code::loadAudioFailed, m}; }
    static WhisperError prepareDecoderInputsFailed(const std::string& m) {
        return {Code::prepareDecoderInputsFailed, m};
    }
    static WhisperError transcriptionFailed(const std::string& m) { return {Code::transcriptionFailed, m}; }
    static WhisperError decodingFailed(const std::string& m) { return {Code::decodingFailed, m}; }
    static WhisperError microphoneUnavailable(const std::string& m) { return {Code::microphoneUnavailable, m}; }
    static WhisperError initializationError(const std::string& m) { return {Code::initializationError, m}; }

    Code code() const noexcept { return code_; }
    // Returns a copy without logging, for callers that only need to inspect the text.
    std::string message() const { return what(); }

    // The message; every read also logs it at error level.
    std::string errorDescription() const {
        Logging::error(std::string(what()));
        return what();
    }

    // The views compare characters; comparing the what() pointers directly would make two
    // separately built errors with the same text unequal.
    friend bool operator==(const WhisperError& a, const WhisperError& b) {
        return a.code_ == b.code_ && std::string_view(a.what()) == std::string_view(b.what());
    }

private:
    Code code_;
};

// The case name ("tokenizerUnavailable", …).
inline std::string_view caseName(WhisperError::Code code) noexcept {
    // Runs parallel to Code, from tokenizerUnavailable at 0 to initializationError at 11. The
    // argument must be a declared case, as the index is not checked. The returned view points at a
    // string literal and so outlives the call.
    constexpr std::string_view names[] = {"tokenizerUnavailable",  "modelsUnavailable",          "prefillFailed",
                                          "audioProcessingFailed", "decodingLogitsFailed",       "segmentingFailed",
                                          "loadAudioFailed",       "prepareDecoderInputsFailed", "transcriptionFailed",
                                          "decodingFailed",        "microphoneUnavailable",      "initializationError"};
    return names[static_cast<int>(code)];
}

}  // namespace vd::whisper
