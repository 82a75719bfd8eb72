#pragma once

// The fixed quantities of the Canary recogniser and translator, its
// precision variants, the 25 languages it hears and writes, the 10-token
// task prompt that tells the decoder what to do, and the speech-detector
// preset used to pack speech spans into its windows.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/VAD/VadTypes.hpp"

namespace vd::speech {

// Encoder and decoder weights; raw values "int4", "fp16", "int8".
enum class CanaryPrecision { int4, fp16, int8 };
inline constexpr std::array<CanaryPrecision, 3> kAllCanaryPrecisions = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                        CanaryPrecision::int8};
std::string_view rawValue(CanaryPrecision precision);
// Exactly a raw value (case-sensitive); anything else gives none.
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw);

enum class CanaryLanguage {
    bulgarian,
    croatian,
    czech,
    danish,
    dutch,
    english,
    estonian,
    finnish,
    french,
    german,
    greek,
    hungarian,
    italian,
    latvian,
    lithuanian,
    maltese,
    polish,
    portuguese,
    romanian,
    russian,
    slovak,
    slovenian,
    spanish,
    swedish,
    ukrainian,
};
inline constexpr std::size_t kCanaryLanguageCount = 25;
// Every language, in the order above.
const std::array<CanaryLanguage, kCanaryLanguageCount>& allCanaryLanguages();
// The lower-case two-letter ISO 639-1 code.
std::string_view rawValue(CanaryLanguage language);
// Exactly a code of the table ("EN" and "ja" give none).
std::optional<CanaryLanguage> canaryLanguageFromRawValue(std::string_view raw);
// The vocabulary id of the language's prompt token.
std::int32_t tokenId(CanaryLanguage language);

namespace CanaryConfig {
inline constexpr int sampleRate = 16000;
// One model window: 15 s.
inline constexpr int maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int chunkOverlapSamples = 48000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
inline constexpr int encoderHidden = 1024;
inline constexpr int encoderFrames = 188;
// Decoder capacity (prompt and generated tokens) when the decoder declares
// none.
inline constexpr int maxDecoderSteps = 128;
inline constexpr int vocabSize = 16384;
inline constexpr std::int32_t eosId = 3;
inline constexpr std::int32_t padId = 2;
inline constexpr std::int32_t bosId = 4;
inline constexpr std::size_t promptSourceLangIndex = 4;
inline constexpr std::size_t promptTargetLangIndex = 5;
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

// The prompt for speech in SOURCE written as TARGET, with punctuation and
// capitalisation when PNC. Transcription in any language and translation to
// or from English are trained; any other pair throws
// ASRError::processingFailed ("... de→fr is not a trained task").
std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);

// Speech-detector segmentation for packing Canary windows: the defaults
// with MIN_SILENCE seconds of silence ending speech and no longest speech
// (the windows are packed by the recogniser). MIN_SILENCE below 0 or not a
// number throws std::invalid_argument naming the field.
VadSegmentationConfig vadSegmentation(double minSilence);
}  // namespace CanaryConfig

}  // namespace vd::speech
