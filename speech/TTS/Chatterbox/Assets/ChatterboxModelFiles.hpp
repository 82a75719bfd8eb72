#pragma once

// The multilingual Chatterbox repository's file names (ModelNames::Chatterbox)
// and its model family: four model folders at the repository's root, and
// the tables, the default voice and the tokenizer fetched one by one.

#include <array>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultDadezFile = "tables/dadez-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
inline constexpr std::array<std::string_view, 3> auxFiles = {tablesFile, defaultDadezFile, tokenizerFile};
// The four model folders.
const NameSet& requiredModels();
}  // namespace ModelNames::Chatterbox

// Repo::chatterbox, registered with the model families on first use.
const ModelFamily& chatterboxModelFamily();

}  // namespace vd::speech
