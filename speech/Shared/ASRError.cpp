/*
 * Builds the recognisers' errors through named factories, each pairing a code with the full
 * sentence that what() returns. Where the caller supplies a detail, it is worked into that
 * sentence and also kept apart for message().
 */
#include "speech/Shared/ASRError.hpp"

namespace vd::speech {

ASRError ASRError::processingFailed(const std::string& m) {
    return ASRError(Code::processingFailed, "ASR processing failed: " + m, m);
}
// The caller's text is used without a prefix, so what() and message() are the same here.
ASRError ASRError::unsupportedPlatform(const std::string& m) { return ASRError(Code::unsupportedPlatform, m, m); }
ASRError ASRError::streamingConversionFailed(const std::string& d) {
    return ASRError(Code::streamingConversionFailed, "Streaming audio conversion failed: " + d, d);
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::string& d) {
    // The path appears only in the description; message() holds just the underlying cause.
    return ASRError(Code::fileAccessFailed, "Failed to access audio file at " + file.string() + ": " + d, d);
}
ASRError ASRError::encoderInstantiationFailed(const std::string& m) {
    return ASRError(Code::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + m, m);
}
ASRError ASRError::notInitialized() {
    return ASRError(Code::notInitialized, "AsrManager not initialized. Call initialize() first.", {});
}
ASRError ASRError::invalidAudioData() {
    // 300 ms at 16 kHz is 4800 samples, the same as minimumRequiredSamples(16000).
    return ASRError(Code::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {});
}
ASRError ASRError::modelLoadFailed() {
    return ASRError(Code::modelLoadFailed, "Failed to load Parakeet CoreML models.", {});
}
ASRError ASRError::modelCompilationFailed() {
    return ASRError(Code::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {});
}

}  // namespace vd::speech
