#pragma once

// The LuxTTS model set's file names (ModelNames::LuxTts) and the description
// of the repository they come from. A variant ("gpu" or "ane") has its own
// text encoder and decoder; the two vocoders and the token table are shared.

#include <optional>
#include <string>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::LuxTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// CORVELAUDIO_LUXTTS_VARIANT, trimmed and lower-cased, when it is "gpu" or "ane".
std::optional<std::string> variantOverride();
// variantOverride(), else "gpu".
std::string defaultVariant();
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// The six files of VARIANT (none: defaultVariant()).
NameSet requiredFiles(VariantText variant);
}  // namespace ModelNames::LuxTts

// The repository luxtts, registered with the model families on first use.
const ModelFamily& luxTtsModelFamily();

}  // namespace vd::speech
