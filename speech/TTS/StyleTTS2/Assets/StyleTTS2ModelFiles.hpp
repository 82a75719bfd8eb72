#pragma once

// The StyleTTS2 model set's file names (ModelNames::StyleTTS2) and the
// description of the repository they come from: eight default stages, and
// BERT and sampler variants for token buckets of 64, 128 and 256.

#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::StyleTTS2 {
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr std::string_view lexiconCacheFile = "us_lexicon_cache.json";
// The eight default stages.
const NameSet& requiredModels();
// The defaults and every bucket variant.
const NameSet& allModels();
// The BERT and sampler files of a 64, 128 or 256 token bucket; empty otherwise.
NameSet bucketModels(int t);
}  // namespace ModelNames::StyleTTS2

// The repository styletts2, registered with the model families on first
// use. Variants: "all", "t64", "t128", "t256"; any other, or none, the
// eight defaults.
const ModelFamily& styleTts2ModelFamily();

}  // namespace vd::speech
