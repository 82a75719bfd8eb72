#pragma once

// Every fixed number and name list of the multilingual Chatterbox engine.
// The sizes are also ChatterboxGeometry::production(), which the code reads.

#include <array>
#include <string_view>

namespace vd::speech::ChatterboxConstants {

inline constexpr int sampleRate = 24000;
// 50 mel frames a second.
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
// Nominal conditioning rows of a voice; the voice table's own count is what counts.
inline constexpr int condLength = 34;
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 8194;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int flowTokenBucket = 500;
// 1000 × 480 samples = 20 s.
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr int maxNewTokens = 1000;

inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
inline constexpr float topP = 1.0f;
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultDadez = "default";

// Ascending.
inline constexpr std::array<std::string_view, 18> supportedLanguages = {
    "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
// Languages whose text needs preprocessing this front end lacks; published
// for callers, refused like any other code outside the supported list.
inline constexpr std::array<std::string_view, 5> unsupportedLanguages = {"zh", "ja", "he", "ko", "ru"};

bool isSupportedLanguage(std::string_view lowercasedCode);

}  // namespace vd::speech::ChatterboxConstants
