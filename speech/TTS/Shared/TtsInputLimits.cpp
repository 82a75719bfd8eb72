/*
 * Measures a call's input against fixed limits and answers with a message when it is over, leaving
 * the refusal itself to the caller.
 */
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech::TtsInputLimits {

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes look like 10xxxxxx and are skipped. "é" is C3 A9: C3 masks to
        // C0 and counts, A9 masks to 80 and does not, giving 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::optional<std::string> textTooLong(std::string_view text) {
    // Counting stops being needed once the bytes alone are within the limit.
    if (text.size() <= maxTextCharacters) return std::nullopt;
    const std::size_t count = characterCount(text);
    if (count <= maxTextCharacters) return std::nullopt;
    return "text of " + std::to_string(count) + " characters is longer than the " + std::to_string(maxTextCharacters) +
           " one call speaks";
}

std::optional<std::string> tooManySymbols(std::size_t count, std::string_view what) {
    // A count equal to the limit still passes.
    if (count <= maxSymbols) return std::nullopt;
    return std::to_string(count) + " " + std::string(what) + " are more than the " + std::to_string(maxSymbols) +
           " one call speaks";
}

}  // namespace vd::speech::TtsInputLimits
