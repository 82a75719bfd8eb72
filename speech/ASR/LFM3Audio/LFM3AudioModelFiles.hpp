#pragma once

// The files of the audio language model's two repositories: the Core ML
// pack (stages, head, encoder, speech models and the raw tables beside
// them) and the Core AI bundles. Paths are relative to a repository's local
// folder. The catalogue registers both repositories with these sets.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech::ModelNames {

namespace LFM3Audio {
inline constexpr std::string_view encoder = "AudioEncoder-fp16";
inline constexpr std::string_view head = "LFM3-Head-int8b32";
inline constexpr std::string_view depthDecoder = "DepthDecoder-fp16";
inline constexpr std::string_view codec = "CodecDecoder-fp16";
inline constexpr std::string_view coreAILanguageModel = "LFM3-Audio-u8b32-f16L20-23";
inline constexpr std::string_view coreAIDepthDecoder = "DepthDecoder-fp16-gpu";
inline constexpr std::array<std::string_view, 2> backboneStages = {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
inline constexpr std::string_view packConfigFile = "assets/config.json";
inline constexpr std::string_view tokenizerFile = "assets/tokenizer.json";
inline constexpr std::string_view embeddingFile = "assets/embed_tokens.f16.bin";
inline constexpr std::string_view codebookFile = "assets/codebook_embedding.f16.bin";
inline constexpr std::string_view codecHeadFile = "assets/codec_head.f32.bin";
inline constexpr std::string_view depthTablesFile = "assets/depth_tables.f16.bin";
std::string compiledModelFile(std::string_view name);
std::string coreAIBundleFile(std::string_view name);
std::vector<std::string> coreAIBundleFiles(std::string_view name);
const NameSet& languageModels();
const NameSet& sharedRecognitionModels();
const NameSet& recognitionModels();
const NameSet& speechCodecModels();
const NameSet& speechModels();
const NameSet& requiredModels();
const NameSet& coreAIRequiredModels();
// The Core ML pack's files: "recognition" leaves the speech models out,
// "coreai" (the files a Core AI backbone still takes from the pack) the
// Core ML backbone and depth decoder, "coreai-recognition" both and the
// rest of speech; any other variant, or none, asks for everything.
NameSet requiredModels(VariantText variant);
// The Core AI bundles' files: "recognition" the language model's bundle
// only, anything else both bundles.
NameSet coreAIRequiredModels(VariantText variant);
}  // namespace LFM3Audio

}  // namespace vd::speech::ModelNames
