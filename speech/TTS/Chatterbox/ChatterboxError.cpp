/*
 * Builds the exceptions of both engines, each pairing an error code for callers to branch on with
 * a finished message for people to read. The factories only return the error; throwing it is left
 * to the caller. The language test lives here too, and it reads the same list that the
 * unsupported-language message prints, so the two agree.
 */
#include <algorithm>

#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"

namespace vd::speech {

using Code = ChatterboxErrorCode;

// The comparison is exact, so the caller must lowercase first: "en" is found, "EN" is not.
bool ChatterboxConstants::isSupportedLanguage(std::string_view lowercasedCode) {
    return std::find(supportedLanguages.begin(), supportedLanguages.end(), lowercasedCode) != supportedLanguages.end();
}

ChatterboxError ChatterboxError::downloadFailed(const std::string& message) {
    return {Code::downloadFailed, "Chatterbox download failed: " + message};
}

ChatterboxError ChatterboxError::modelNotFound(const std::string& message) {
    return {Code::modelNotFound, "Chatterbox model not found: " + message};
}

ChatterboxError ChatterboxError::malformedAsset(const std::string& message) {
    return {Code::malformedAsset, "Chatterbox asset is malformed: " + message};
}

ChatterboxError ChatterboxError::unsupportedLanguage(const std::string& code) {
    std::string supported;
    // The separator is left out while the string is still empty, which gives "ar, da, de" with no
    // leading comma.
    for (const auto language : ChatterboxConstants::supportedLanguages)
        supported += (supported.empty() ? "" : ", ") + std::string(language);
    return {Code::unsupportedLanguage, "Chatterbox language '" + code +
                                           "' is not supported by the native frontend yet (needs language-specific "
                                           "text preprocessing). Supported: " +
                                           supported};
}

ChatterboxError ChatterboxError::textTooLong(long tokens, long max) {
    return {Code::textTooLong, "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                                   std::to_string(max) +
                                   " (the prefill window minus the dadez's conditioning); split the text"};
}

ChatterboxError ChatterboxError::textTooLong(const std::string& detail) {
    return {Code::textTooLong, "Chatterbox text too long: " + detail};
}

ChatterboxError ChatterboxError::generationTooLong(long tokens, long max) {
    // A speech token is two mel frames of 480 samples, 960 samples or 0.04 s at 24 kHz, hence 25
    // tokens a second. A budget of 260 tokens comes to 10.4 s; integer division would have cut
    // that to 10.
    const std::string seconds = formatFixed(static_cast<double>(max) / 25.0, 1);
    return {Code::generationTooLong,
            "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max) +
                " \u2248 " + seconds +
                " s of audio (the flow bucket minus the dadez's prompt tokens); split the text or load "
                "ChatterboxNanoOutputCapacity.extended (Nano only)"};
}

ChatterboxError ChatterboxError::processingFailed(const std::string& message) {
    return {Code::processingFailed, "Chatterbox synthesis failed: " + message};
}

}  // namespace vd::speech
