/*
 * Builds the LuxTTS errors, pairing a code that callers can branch on with a message that carries
 * the details of the failure. Nothing is thrown here; the caller throws the returned value.
 */
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {

LuxTtsError LuxTtsError::downloadFailed(const std::string& text) {
    return {LuxTtsErrorCode::downloadFailed, "LuxTTS model download failed: " + text};
}

LuxTtsError LuxTtsError::modelFileNotFound(const std::string& text) {
    return {LuxTtsErrorCode::modelFileNotFound, "LuxTTS model file not found: " + text};
}

LuxTtsError LuxTtsError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {LuxTtsErrorCode::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying};
}

LuxTtsError LuxTtsError::tokenizerFailed(const std::string& text) {
    return {LuxTtsErrorCode::tokenizerFailed, "LuxTTS tokenizer failure: " + text};
}

LuxTtsError LuxTtsError::invalidPromptAudio(const std::string& text) {
    return {LuxTtsErrorCode::invalidPromptAudio, "LuxTTS prompt audio invalid: " + text};
}

LuxTtsError LuxTtsError::inputTooLong(const std::string& text) {
    return {LuxTtsErrorCode::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + text};
}

// Shares the inputTooLong code with the function above, so only the message tells a request over
// the input limits from one that does not fit the model's shapes.
LuxTtsError LuxTtsError::callTooLong(const std::string& text) {
    return {LuxTtsErrorCode::inputTooLong, "LuxTTS input too long: " + text};
}

// The message explains the ratio behind the failure: 40 frames for 50 tokens is 0.8 frames per
// token, so some tokens would get no frame of their own.
LuxTtsError LuxTtsError::degenerateDuration(int featuresLength, int tokensCount) {
    return {LuxTtsErrorCode::degenerateDuration,
            "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                " < token count " + std::to_string(tokensCount) +
                " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too short "
                "or too many tokens)"};
}

LuxTtsError LuxTtsError::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {LuxTtsErrorCode::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying};
}

LuxTtsError LuxTtsError::notInitialized() {
    return {LuxTtsErrorCode::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace vd::speech
