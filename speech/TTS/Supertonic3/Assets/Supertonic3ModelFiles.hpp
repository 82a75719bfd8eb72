#pragma once

// The Supertonic-3 repository's file names (ModelNames::Supertonic3) and its
// model family: three shared models, the configuration and character
// indexer beside them, and the vector-estimator build(s) of the chosen
// download variant. Voice styles are fetched one at a time and are no part
// of a complete download.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::Supertonic3 {
inline constexpr std::string_view textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator_v2.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// Latent frames of the fixed-length builds, rising.
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};

// The text encoder, duration predictor and vocoder.
const NameSet& sharedModelFiles();
// tts.json and unicode_indexer.json.
const NameSet& companionFiles();
// "VectorEstimator_v2", then "_L" + BUCKET when given, then "_" + SUFFIX
// when given: VectorEstimator_v2_L256_int4, VectorEstimator_v2_int8.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// "VectorEstimatorVariants/" + vectorEstimatorName(SUFFIX, BUCKET) + ".mlmodelc".
std::string variantFile(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// What a complete download of VE_VARIANT holds: the shared models and
// companions, plus the build of a "dyn-<q>" variant, the three buckets of
// an "ane-<q>" one, or the root's VectorEstimator_v2.mlmodelc for none or
// any other text.
NameSet requiredFiles(VariantText veVariant);
}  // namespace ModelNames::Supertonic3

// The repository's family, registered with the model families on first use.
const ModelFamily& supertonic3ModelFamily();

}  // namespace vd::speech
