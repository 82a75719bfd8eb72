#pragma once

// The files of one multilingual Nemotron streaming variant (one language
// group and chunk length of the repository): the encoder, the optional
// decoder-side models in each arrangement, the vocabulary and the metadata.
// Each model is a compiled folder or, before compiling, a package.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ml/Model.hpp"

namespace vd::speech::ModelNames::NemotronMultilingualStreaming {

inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
// Prediction network and joint in one model, giving logits.
inline constexpr std::string_view decoderJoint = "decoder_joint";
// The same, also picking the arg-max token.
inline constexpr std::string_view decoderJointArgmax = "decoder_joint_argmax";
// The same, fed an encoder frame projected outside the model.
inline constexpr std::string_view decoderJointNoEncProj = "decoder_joint_noencproj";
// The joint over a batch of projected frames, for speculative blank skipping.
inline constexpr std::string_view jointNoEncProjBatched = "joint_noencproj_batched";

inline constexpr std::string_view compiledSuffix = vd::ml::kCompiledModelSuffix;
inline constexpr std::string_view packageSuffix = vd::ml::kPackageSuffix;

inline std::string compiledFile(std::string_view model) { return std::string(model) + std::string(compiledSuffix); }
inline std::string packageFile(std::string_view model) { return std::string(model) + std::string(packageSuffix); }

// Whether anything stands at PATH; an error reading it counts as nothing.
inline bool entryExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
// Where a defective tokenizer waits while its repair downloads a fresh one.
inline constexpr std::string_view corruptTokenizer = "tokenizer.json.corrupt";

// The two language groups of the repository.
inline constexpr std::string_view latinGroup = "latin";
inline constexpr std::string_view multilingualGroup = "multilingual";

}  // namespace vd::speech::ModelNames::NemotronMultilingualStreaming
