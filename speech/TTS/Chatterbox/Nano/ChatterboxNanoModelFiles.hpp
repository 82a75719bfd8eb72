#pragma once

// The Chatterbox Nano repository's file names (ModelNames::ChatterboxNano)
// and its model family: the language-model pair, a flow and a vocoder per
// output capacity (the variant "extended" names the longer pair), and the
// tables, the voice and the tokenizer files fetched one by one.

#include <array>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

namespace vd::speech {

namespace ModelNames::ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultDadezFile = "tables/dadez-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
inline constexpr std::array<std::string_view, 5> auxFiles = {tablesFile, defaultDadezFile, vocabFile, mergesFile,
                                                             addedTokensFile};
// The standard capacity's four models.
const NameSet& requiredModels();
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
std::string_view flowFileOf(ChatterboxNanoOutputCapacity capacity);
std::string_view vocoderFileOf(ChatterboxNanoOutputCapacity capacity);
}  // namespace ModelNames::ChatterboxNano

// Repo::chatterboxNano, registered with the model families on first use.
const ModelFamily& chatterboxNanoModelFamily();

}  // namespace vd::speech
