/*
 * Builds the engine's errors, pairing each code with a finished message. The constructor is
 * private, so these factories are the way to make one from a code and text, and callers tell cases
 * apart by code() instead of reading the message. The values are written into the text and not
 * kept as fields.
 */
#include "speech/TTS/Quenmar/QuenmarError.hpp"

namespace vd::speech {

QuenmarError QuenmarError::downloadFailed(const std::string& detail) {
    return {Code::downloadFailed, "Quenmar model download failed: " + detail};
}
QuenmarError QuenmarError::modelFileNotFound(const std::string& detail) {
    return {Code::modelFileNotFound, "Quenmar model file not found: " + detail};
}
// UNDERLYING goes in as plain text, so the original exception is not carried along.
QuenmarError QuenmarError::corruptedModel(const std::string& fileName, const std::string& underlying) {
    return {Code::corruptedModel, "Quenmar model " + fileName + " failed to load: " + underlying};
}
QuenmarError QuenmarError::unsupportedComputeUnits(const std::string& units) {
    return {Code::unsupportedComputeUnits, "Quenmar does not support compute units " + units +
                                               ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine."};
}
QuenmarError QuenmarError::inputProcessingFailed(const std::string& detail) {
    return {Code::inputProcessingFailed, "Quenmar input processing failed: " + detail};
}
// The voices are spelled out in the text, so a change to the version's voice list must be made
// here too.
QuenmarError QuenmarError::unsupportedDadez(const std::string& dadez, const std::string& version) {
    return {Code::unsupportedDadez, "Quenmar " + version + " has no dadez " + dadez +
                                        "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable."};
}
// Both numbers count acoustic frames, not samples or ids.
QuenmarError QuenmarError::durationOverflow(long long frames, long long maxFrames) {
    return {Code::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the model limit (" + std::to_string(maxFrames) +
                                        "); shorten the input."};
}
QuenmarError QuenmarError::predictionFailed(const std::string& detail) {
    return {Code::predictionFailed, "Quenmar CoreML prediction failed: " + detail};
}
QuenmarError QuenmarError::notInitialized() {
    return {Code::notInitialized, "Quenmar backend is not initialized; call initialize() first."};
}

}  // namespace vd::speech
