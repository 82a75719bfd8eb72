/*
 * Builds every kind of error through a factory that pairs a code with its finished message and
 * keeps the bare detail or name as the payload.
 */
#include "speech/TTS/Shared/TTSError.hpp"

namespace vd::speech {

TTSError TTSError::downloadFailed(std::string detail) {
    // Composed before the call, because detail is moved from there and must still be intact here.
    const std::string message = "Download failed: " + detail;
    return TTSError(Code::downloadFailed, std::move(detail), message);
}

TTSError TTSError::corruptedModel(std::string name) {
    const std::string message = "Model " + name + " is corrupted";
    return TTSError(Code::corruptedModel, std::move(name), message);
}

TTSError TTSError::modelNotFound(std::string name) {
    const std::string message = "Model " + name + " not found";
    return TTSError(Code::modelNotFound, std::move(name), message);
}

TTSError TTSError::processingFailed(std::string detail) {
    const std::string message = "Processing failed: " + detail;
    return TTSError(Code::processingFailed, std::move(detail), message);
}

}  // namespace vd::speech
