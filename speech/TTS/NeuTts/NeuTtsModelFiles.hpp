#pragma once

// The NeuTTS-2E repository's file names (ModelNames::NeuTts) and its model
// family: three model folders and the tokenizer at the repository's root,
// and one speaker reference per preset below "samples/", fetched one by
// one.

#include <string>
#include <string_view>
#include <vector>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
// The three model folders.
const NameSet& requiredModels();
// "samples/<speaker>.json".
std::string speakerReferenceFile(std::string_view speaker);
// Every speaker's reference, in the order of the speaker list.
std::vector<std::string> speakerReferenceFiles();
}  // namespace ModelNames::NeuTts

// Repo::neuTts, registered with the model families on first use.
const ModelFamily& neuTtsModelFamily();

}  // namespace vd::speech
