#pragma once

// The files of an English Nemotron streaming build and the download code's
// description of the three repositories (one per chunk size) they come
// from.

#include <string_view>

#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// The encoder the recogniser runs, in a sub-folder of the build.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
// Optional: prediction network and joint in one model, loaded when present.
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
// What a complete download of a build holds.
const NameSet& requiredModels();
// What the recogniser cannot load without: the int8 encoder, the
// prediction network, the joint and the vocabulary.
const NameSet& loadRequiredModels();
}  // namespace ModelNames::NemotronStreaming

namespace nemotron {
// The family of SIZE's repository, registered on first use.
const ModelFamily& modelFamily(NemotronChunkSize size);
}  // namespace nemotron

}  // namespace vd::speech
