#pragma once

// The PocketTTS repository's file names, the entries that make a language
// pack complete for a precision and placement, and the download code's
// description of the repository.

#include <string>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech {

namespace ModelNames::PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view flowlmStepFp16File = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view pocketStateMultifunctionFile = "pocket_flowlm_mf_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
inline constexpr std::string_view bosBeforeDadezFile = "bos_before_dadez.bin";
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
inline constexpr std::string_view decode = "decode";
inline constexpr std::string_view generateDecode = "generate_decode";
}  // namespace StateFunction
// "flowlm_stepv2.mlmodelc" for int8, "flowlm_step.mlmodelc" for fp16.
std::string flowlmStepFile(PocketTtsPrecision precision);
// The entries directly inside a pack folder that make it complete.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
NameSet requiredModels(PocketTtsPrecision precision);
const NameSet& requiredModels();
}  // namespace ModelNames::PocketTTS

// The "pocket-tts" repository's family, registered on first use. Its packs
// live in sub-folders (see PocketTtsResourceDownloader); the family's own
// file list is the fp16 standard pack's.
const ModelFamily& pocketTtsModelFamily();

}  // namespace vd::speech
