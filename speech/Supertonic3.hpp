#pragma once

// Supertonic-3, the text-to-speech family that speaks 32 languages with ten
// stored voice styles at 44.1 kHz by flow matching. So far: its error type;
// the text front end (speech/TTS/Supertonic3/Pipeline/Preprocess) and the
// configuration and voice-style formats (speech/TTS/Supertonic3/Assets);
// the model store, synthesizer and manager follow.
//
// Failures of the engine are Supertonic3Error with one of the messages below.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech {

enum class Supertonic3ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    dadezStyleLoadFailed,
    dadezStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
};

class Supertonic3Error : public std::runtime_error {
public:
    Supertonic3Error(Supertonic3ErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    Supertonic3ErrorCode code() const noexcept { return code_; }

    // "Supertonic3 model file not found: FILE"
    static Supertonic3Error modelFileNotFound(const std::string& file);
    // "Supertonic3 model appears corrupted: FILE (UNDERLYING)"
    static Supertonic3Error corruptedModel(const std::string& file, const std::string& underlying);
    // "Supertonic3 download failed: DETAIL"
    static Supertonic3Error downloadFailed(const std::string& detail);
    // "Supertonic3 unsupported language 'CODE'. Available: en, ko, …, na"
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    // "Supertonic3 dadez style load failed at PATH: UNDERLYING"
    static Supertonic3Error dadezStyleLoadFailed(const std::string& path, const std::string& underlying);
    // "Supertonic3 dadez style COMPONENT shape mismatch: expected [1, 50, 256], got [1, 50, 128]"
    static Supertonic3Error dadezStyleShapeMismatch(const std::string& component,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    // "Supertonic3 unicode_indexer.json load failed: DETAIL"
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& detail);
    // "Supertonic3 tts.json load failed: DETAIL"
    static Supertonic3Error configLoadFailed(const std::string& detail);
    // "Supertonic3 input chunk has N chars; max chunk length is MAX."
    static Supertonic3Error textTooLong(long long charCount, long long maxLength);
    // "Supertonic3 STAGE inference failed: UNDERLYING"
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    // "Supertonic3 STAGE tensor shape mismatch: expected EXPECTED, got GOT"
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    // "Supertonic3 manager has not been initialized. Call initialize() first."
    static Supertonic3Error notInitialized();
    // "Supertonic3 received empty text after normalization."
    static Supertonic3Error emptyText();

private:
    Supertonic3ErrorCode code_;
};

}  // namespace vd::speech
