#pragma once

// The files of an end-of-utterance model build and the download code's
// description of the three repositories (one per chunk size) they come
// from.

#include <string_view>

#include "speech/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// Optional: prediction network and joint in one model, taken only when
// CORVEL_EOU_FUSED=1.
inline constexpr std::string_view fusedFile = "decoder_joint_decision_fused.mlmodelc";
// Encoder, decoder, joint and vocabulary.
const NameSet& requiredModels();
}  // namespace ModelNames::ParakeetEOU

namespace eou {
// The family of SIZE's repository, registered on first use.
const ModelFamily& modelFamily(StreamingChunkSize size);
}  // namespace eou

}  // namespace vd::speech
