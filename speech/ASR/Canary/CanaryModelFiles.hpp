#pragma once

// The Canary model files of each precision and the download code's
// description of the repository they come from.

#include <string_view>

#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The base names of a precision's encoder and decoder.
std::string_view encoderName(CanaryPrecision precision);
std::string_view decoderName(CanaryPrecision precision);
// The five files of a precision.
NameSet requiredModels(CanaryPrecision precision);
}  // namespace ModelNames::Canary

namespace canary {
// The "canary-1b-v2" repository's family, registered on first use; a
// variant is a precision's raw value (none or an unknown one: int4).
const ModelFamily& modelFamily();
}  // namespace canary

}  // namespace vd::speech
