/*
 * Builds each kind of error from one text, which is kept as the payload and also set into a fixed
 * sentence for what().
 */
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech {

PocketTTSError PocketTTSError::downloadFailed(std::string message) {
    // The sentence is built first because the return moves the message away; building it later
    // would read a moved-from string.
    const std::string text = "Download failed: " + message;
    return {Code::downloadFailed, std::move(message), text};
}

PocketTTSError PocketTTSError::corruptedModel(std::string name) {
    const std::string text = "Model " + name + " is corrupted";
    return {Code::corruptedModel, std::move(name), text};
}

PocketTTSError PocketTTSError::modelNotFound(std::string name) {
    const std::string text = "Model " + name + " not found";
    return {Code::modelNotFound, std::move(name), text};
}

PocketTTSError PocketTTSError::processingFailed(std::string message) {
    const std::string text = "Processing failed: " + message;
    return {Code::processingFailed, std::move(message), text};
}

}  // namespace vd::speech
