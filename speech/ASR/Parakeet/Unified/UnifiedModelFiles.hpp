#pragma once

// The file names of the unified model sets (ModelNames::ParakeetUnified,
// ModelNames::NemotronUnified) and the download code's description of the
// two repositories they come from. Paths are relative to the repository's
// folder; a name ending ".mlmodelc" is a compiled model folder.

#include <string>
#include <string_view>

#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames {

namespace ParakeetUnified {
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
NameSet requiredModels(VariantText variant);
}  // namespace ParakeetUnified

namespace NemotronUnified {
NameSet requiredModels(VariantText variant);
}  // namespace NemotronUnified

}  // namespace ModelNames

namespace unified {

// The repository and files of KIND's models, registered with the model
// families on first use. The required files follow the variant text:
// "offline…" adds the offline encoder (fp16 when the text ends with "fp16",
// else int8); any other text adds no encoder, and the caller names the
// streaming encoder it needs as an extra file.
const ModelFamily& modelFamily(UnifiedModelFamily::Kind kind);

}  // namespace unified

}  // namespace vd::speech
