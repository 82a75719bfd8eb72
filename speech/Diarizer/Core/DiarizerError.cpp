/*
 * Builds the diarizer's errors through named factories, each pairing one Code with its wording, so
 * a caller can branch on code() while what() stays readable. Only processingFailed takes a detail
 * from the caller; the others leave message() empty.
 */
#include "speech/Diarizer/Core/DiarizerError.hpp"

namespace vd::speech {

DiarizerError DiarizerError::processingFailed(const std::string& message) {
    // The detail goes in twice, prefixed for what() and bare for message(): "bad shape" gives
    // what() "Processing failed: bad shape" and message() "bad shape".
    return DiarizerError(Code::processingFailed, "Processing failed: " + message, message);
}
DiarizerError DiarizerError::notInitialized() {
    return DiarizerError(Code::notInitialized, "Diarization system not initialized. Call initialize() first.");
}
DiarizerError DiarizerError::modelDownloadFailed() {
    return DiarizerError(Code::modelDownloadFailed, "Failed to download required models.");
}
DiarizerError DiarizerError::modelCompilationFailed() {
    return DiarizerError(Code::modelCompilationFailed, "Failed to compile CoreML models.");
}
DiarizerError DiarizerError::embeddingExtractionFailed() {
    return DiarizerError(Code::embeddingExtractionFailed, "Failed to extract speaker embedding from audio.");
}
DiarizerError DiarizerError::invalidAudioData() {
    return DiarizerError(Code::invalidAudioData, "Invalid audio data provided.");
}
DiarizerError DiarizerError::memoryAllocationFailed() {
    return DiarizerError(Code::memoryAllocationFailed, "Failed to allocate ANE-aligned memory.");
}
DiarizerError DiarizerError::invalidArrayBounds() {
    return DiarizerError(Code::invalidArrayBounds, "Array bounds exceeded for zero-copy view.");
}

}  // namespace vd::speech
