#pragma once

// The StyleTTS2 engine's error and the reference mel its calls take.

#include <stdexcept>
#include <string>
#include <vector>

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
    // "StyleTTS2 input too long: DETAIL" (a call's text or phonemes past
    // what one call speaks)
    static StyleTTS2Error textTooLong(const std::string& detail);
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

// A reference clip's normalised log-mel: 80 bands of FRAMES values each,
// band-major.
struct StyleTTS2ReferenceMel {
    std::vector<float> values;
    int frames = 0;
};

}  // namespace vd::speech
