/*
 * Turns the two sizes into their names and back, and builds the engine's errors. Each factory
 * pairs one code with a message of fixed words and the caller's details, so callers can branch on
 * code() and log what() as it stands.
 */
#include "speech/TTS/Lorvane/LorvaneTypes.hpp"

namespace vd::speech {

using Code = LorvaneErrorCode;

std::string_view lorvaneVariantName(LorvaneVariant variant) {
    return variant == LorvaneVariant::micro ? "micro" : "nano";
}

// The match is exact and case-sensitive: "Micro" gives none, and the caller decides what that
// means.
std::optional<LorvaneVariant> lorvaneVariantNamed(std::string_view raw) {
    if (raw == "micro") return LorvaneVariant::micro;
    if (raw == "nano") return LorvaneVariant::nano;
    return std::nullopt;
}

// The braces build the error through its two-argument constructor, which must stay non-explicit
// for this and the other factories to compile.
LorvaneError LorvaneError::downloadFailed(const std::string& detail) {
    return {Code::downloadFailed, "Lorvane model download failed: " + detail};
}

LorvaneError LorvaneError::modelFileNotFound(const std::string& fileName) {
    return {Code::modelFileNotFound, "Lorvane model file not found: " + fileName};
}

LorvaneError LorvaneError::corruptedModel(const std::string& fileName, const std::string& underlying) {
    return {Code::corruptedModel, "Lorvane model " + fileName + " failed to load: " + underlying};
}

LorvaneError LorvaneError::phonemizationFailed(const std::string& detail) {
    return {Code::phonemizationFailed, "Lorvane phonemization failed: " + detail};
}

LorvaneError LorvaneError::inputProcessingFailed(const std::string& detail) {
    return {Code::inputProcessingFailed, "Lorvane input processing failed: " + detail};
}

// Both numbers serve only the message; the comparison is made by the caller.
LorvaneError LorvaneError::durationOverflow(long frames, int maxFrames) {
    return {Code::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                        "); shorten the input chunk."};
}

LorvaneError LorvaneError::predictionFailed(const std::string& detail) {
    return {Code::predictionFailed, "Lorvane CoreML prediction failed: " + detail};
}

LorvaneError LorvaneError::notInitialized() {
    return {Code::notInitialized, "Lorvane backend is not initialized; call initialize() first."};
}

}  // namespace vd::speech
