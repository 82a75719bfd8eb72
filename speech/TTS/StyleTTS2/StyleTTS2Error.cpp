/*
 * Builds the engine's errors: each factory pairs one code with a message that carries the caller's
 * details. Callers can branch on code() and show what() to a person, so the wording may change
 * without touching control flow. The factories return the error and leave the throw to the caller.
 */
#include "speech/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {

using Code = StyleTTS2ErrorCode;

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& detail) {
    return {Code::modelFileNotFound, "StyleTTS2 model file not found: " + detail};
}

StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Code::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")"};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& detail) {
    return {Code::downloadFailed, "StyleTTS2 download failed: " + detail};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& detail) {
    return {Code::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + detail};
}

// Both overloads carry the same code, so only the message tells them apart. This one is for
// counted tokens: 300 and 256 give "Text produced 300 tokens; StyleTTS2 max bucket holds 256."
StyleTTS2Error StyleTTS2Error::textTooLong(int tokenCount, int maxLength) {
    return {Code::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(maxLength) + "."};
}

// For a limit that is already described in words, such as the text and phoneme limits that
// synthesize() checks before any model runs.
StyleTTS2Error StyleTTS2Error::textTooLong(const std::string& detail) {
    return {Code::textTooLong, "StyleTTS2 input too long: " + detail};
}

// The limit in the message is read from the last entry of bucketTokenSizes, which is the largest
// only while that list stays ascending.
StyleTTS2Error StyleTTS2Error::noBucketAvailable(int tokenCount) {
    return {Code::noBucketAvailable,
            "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                " tokens (max bucket = " + std::to_string(StyleTTS2Constants::bucketTokenSizes.back()) + ")."};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& detail) {
    return {Code::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Code::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                  const std::string& got) {
    return {Code::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

// Also what a call after cleanup() gets, since the manager then has no engine until initialize()
// runs again.
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Code::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace vd::speech
