/*
 * Pairs each case with a description made of a fixed prefix and the caller's message, and keeps
 * the bare message beside it: modelNotLoaded("offline-diarizer") reads "Model not loaded:
 * offline-diarizer". The braced returns call the private constructor, which must stay non-explicit
 * for them to compile.
 */
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"

namespace vd::speech {

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(const std::string& message) {
    return {Code::modelNotLoaded, "Model not loaded: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(const std::string& message) {
    return {Code::invalidConfiguration, "Invalid configuration: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(const std::string& message) {
    return {Code::invalidBatchSize, "Invalid batch size: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::processingFailed(const std::string& message) {
    return {Code::processingFailed, "Processing failed: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::exportFailed(const std::string& message) {
    return {Code::exportFailed, "Failed to export data: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::invalidSpan(const std::string& message) {
    return {Code::invalidSpan, "Invalid span: " + message, message};
}
// Takes no message, so message() is empty and what() is the whole text.
OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Code::noSpeechDetected, "No speech detected in audio", {}};
}

}  // namespace vd::speech
