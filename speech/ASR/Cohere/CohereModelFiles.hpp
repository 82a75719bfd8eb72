#pragma once

// The file names of the Cohere Transcribe model set (ModelNames::CohereTranscribe)
// and the description of the repository they come from. The pipeline loads
// from folders its caller names; the repository holds the same three items
// for each decoder version.

#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV3CompiledFile = "cohere_decoder_cache_external_v3.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// Encoder, decoder and vocabulary: the v3 decoder, the v2 one, the first one.
const NameSet& requiredModels();
const NameSet& requiredModelsV2();
const NameSet& requiredModelsLegacy();
}  // namespace ModelNames::CohereTranscribe

// The repository cohereTranscribeCoreml, registered with the model families
// on first use. The variant text "v2" or "v1" asks for that decoder; any
// other text, or none, for v3.
const ModelFamily& cohereTranscribeModelFamily();

}  // namespace vd::speech
