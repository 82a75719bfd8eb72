#pragma once

// StyleTTS2, the text-to-speech family that speaks in the voice of a
// reference clip at 24 kHz. So far: its error type and the host-side pieces
// of its pipeline (the reference clip's normalised log-mel, durations and
// alignment, the style blend, the seeded noise and schedule); the model
// store, the phonemiser and the manager follow.
//
// Failures of the engine are StyleTTS2Error with one of the messages below.

#include <stdexcept>
#include <string>

namespace vd::speech {

enum class StyleTTS2ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
};

class StyleTTS2Error : public std::runtime_error {
public:
    StyleTTS2Error(StyleTTS2ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    StyleTTS2ErrorCode code() const noexcept { return code_; }

    // "StyleTTS2 model file not found: DETAIL"
    static StyleTTS2Error modelFileNotFound(const std::string& detail);
    // "StyleTTS2 model appears corrupted: NAME (UNDERLYING)"
    static StyleTTS2Error corruptedModel(const std::string& name, const std::string& underlying);
    // "StyleTTS2 download failed: DETAIL"
    static StyleTTS2Error downloadFailed(const std::string& detail);
    // "StyleTTS2 reference audio could not be loaded: DETAIL"
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& detail);
    // "Text produced N tokens; StyleTTS2 max bucket holds MAX."
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength);
    // "No StyleTTS2 token-axis bucket fits N tokens (max bucket = 256)."
    static StyleTTS2Error noBucketAvailable(int tokenCount);
    // "StyleTTS2 phonemization failed: DETAIL"
    static StyleTTS2Error phonemizationFailed(const std::string& detail);
    // "StyleTTS2 STAGE inference failed: UNDERLYING"
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
    // "StyleTTS2 STAGE tensor shape mismatch: expected EXPECTED, got GOT"
    static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                             const std::string& got);
    // "StyleTTS2 manager has not been initialized. Call initialize() first."
    static StyleTTS2Error notInitialized();

private:
    StyleTTS2ErrorCode code_;
};

}  // namespace vd::speech
