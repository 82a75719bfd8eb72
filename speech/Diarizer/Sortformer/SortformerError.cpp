/*
 * Turns each failure case into an exception whose what() is ready to log. Cases with a detail put
 * a fixed prefix before it and also keep it bare, so modelLoadFailed("no file") reads "Failed to
 * load Sortformer model: no file" while message() returns "no file". The code is stored beside the
 * text, so callers can branch on it without parsing.
 */
#include "speech/Diarizer/Sortformer/SortformerError.hpp"

namespace vd::speech {

SortformerError SortformerError::modelLoadFailed(const std::string& message) {
    return SortformerError(Code::modelLoadFailed, "Failed to load Sortformer model: " + message, message);
}
SortformerError SortformerError::preprocessorFailed(const std::string& message) {
    return SortformerError(Code::preprocessorFailed, "Preprocessor failed: " + message, message);
}
SortformerError SortformerError::inferenceFailed(const std::string& message) {
    return SortformerError(Code::inferenceFailed, "Inference failed: " + message, message);
}
SortformerError SortformerError::invalidState(const std::string& message) {
    return SortformerError(Code::invalidState, "Invalid state: " + message, message);
}
SortformerError SortformerError::configurationError(const std::string& message) {
    return SortformerError(Code::configurationError, "Configuration error: " + message, message);
}
SortformerError SortformerError::insufficientChunkLength(const std::string& message) {
    return SortformerError(Code::insufficientChunkLength, "Insufficient chunk length: " + message, message);
}
SortformerError SortformerError::insufficientPredsLength(const std::string& message) {
    return SortformerError(Code::insufficientPredsLength, "Insufficient preds length: " + message, message);
}
// No third argument is given, so the constructor's default leaves message() empty and what() holds
// the whole text.
SortformerError SortformerError::notInitialized() {
    return SortformerError(Code::notInitialized, "Sortformer diarizer not initialized. Call initialize() first.");
}
SortformerError SortformerError::invalidAudioData() {
    return SortformerError(Code::invalidAudioData, "Invalid audio data provided.");
}

}  // namespace vd::speech
