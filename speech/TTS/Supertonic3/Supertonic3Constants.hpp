#pragma once

// Every fixed number of the Supertonic-3 engine: the output rate and
// latent framing (also the defaults of tts.json), the voice-style tensor
// shapes, the text length the encoder takes, the defaults offered to
// callers, the chunk limits and the accepted languages.

#include <array>
#include <string_view>

namespace vd::speech::Supertonic3Constants {

inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int textTFixed = 128;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;

inline constexpr std::array<std::string_view, 32> availableLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
inline constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};

constexpr bool isAvailableLanguage(std::string_view code) {
    for (const auto language : availableLanguages)
        if (language == code) return true;
    return false;
}

// The chunk limit for a language: Korean and Japanese pack more sound into
// a character.
constexpr int maxChunkLength(std::string_view code) {
    for (const auto language : cjkLanguages)
        if (language == code) return maxChunkLengthCJK;
    return maxChunkLengthLatin;
}

}  // namespace vd::speech::Supertonic3Constants
