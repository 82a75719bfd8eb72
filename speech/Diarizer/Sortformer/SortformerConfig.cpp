/*
 * Builds the streaming settings and ties them to the model bundles. The named presets pass through
 * one helper into the constructor, which clamps three of the lengths; the public fields stay
 * editable afterwards, so validate() checks the geometry again. The frame helpers turn output
 * frames into mel frames and seconds, and isCompatible compares the sizes that result. The last
 * part leads the catalogue from a bundle variant to its preset, and from a configuration to its
 * bundle's file name.
 */
#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"

#include <algorithm>

#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SpeakerCacheSelection.hpp"

namespace vd::speech {

namespace {

using Variant = ModelNames::Sortformer::Variant;

// The presets differ only in variant, core length, look-ahead, FIFO length and update period. Left
// context 1, cache length 188, fp16 and the scoring values are shared, so a change here reaches
// all of them.
SortformerConfig preset(Variant variant, std::int64_t chunkLen, std::int64_t rightContext, std::int64_t fifoLen,
                        std::int64_t updatePeriod) {
    SortformerConfig config(variant, ModelNames::Sortformer::ModelPrecision::fp16, chunkLen, 1, rightContext, fifoLen,
                            188, updatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
    return config;
}

}  // namespace

// The parameters hide the fields of the same name, so the update period has to clamp the raw
// chunkLen again. With 3 silence frames the cache holds at least (3 + 1) × 4 = 16 slots. An update
// period of 500 with chunkLen 6 and fifoLen 40 becomes 46, and one of 2 becomes 6. The contexts
// and fifoLen are stored unchecked; a negative one is left for validate() to report.
SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, std::int64_t chunkLen,
                                   std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                                   std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : precision(precision),
      chunkLen(std::max<std::int64_t>(chunkLen, 1)),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4)),
      spkcacheUpdatePeriod(std::max(std::max<std::int64_t>(chunkLen, 1),
                                    std::min(spkcacheUpdatePeriod, fifoLen + std::max<std::int64_t>(chunkLen, 1)))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
      debugMode(debugMode),
      silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold),
      scoresBoostLatest(scoresBoostLatest),
      strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate),
      minPosScoresRate(minPosScoresRate),
      modelVariant_(modelVariant) {}

SortformerConfig SortformerConfig::defaultPreset() {
    // Same variant and numbers as fastV2_1(), so the two compare equal.
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

SortformerConfig SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

SortformerConfig SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

SortformerConfig SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

SortformerConfig SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

SortformerConfig SortformerConfig::highContextV2() {
    // One core is 340 × 0.08 = 27.2 s. The update period may exceed the FIFO of 40 because its
    // upper limit is 40 + 340 = 380.
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

SortformerConfig SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

SortformerConfig SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return config;
}

float SortformerConfig::frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor()) * static_cast<float>(melStride()) / static_cast<float>(sampleRate());
}

// The fast presets give (6 + 1 + 7) × 8 = 112 mel frames, the high-context ones (340 + 1 + 40) × 8
// = 3048.
std::int64_t SortformerConfig::chunkMelFrames() const {
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor();
}

std::int64_t SortformerConfig::coreFrames() const { return chunkLen * subsamplingFactor(); }

// Only the sum of core and contexts counts, not how it is split: 6 + 1 + 7 and 7 + 1 + 6 both give
// 112 and pass. Variant, precision, update period and scoring are not compared, so fastV2 and
// fastV2_1 are compatible.
bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

void SortformerConfig::validate() const {
    const auto problem = speakercache::geometryProblem(speakercache::geometryOf(*this));
    if (problem) throw SortformerError::configurationError(*problem);
}

// The catalogue's view of the presets: which one belongs to a bundle, and
// whether a configuration fits it. Declared with the file tables
// (speech/Catalogue/ModelNames.hpp); defined here, beside the presets.

SortformerConfig ModelNames::Sortformer::Variant::defaultConfiguration() const {
    switch (value_) {
        case fastV2: return SortformerConfig::fastV2();
        case fastV2_1: return SortformerConfig::fastV2_1();
        case balancedV2: return SortformerConfig::balancedV2();
        case balancedV2_1: return SortformerConfig::balancedV2_1();
        case highContextV2: return SortformerConfig::highContextV2();
        case highContextV2_1: return SortformerConfig::highContextV2_1();
        case efficientV2_1: return SortformerConfig::efficientV2_1();
    }
    // Reached only when value_ matches none of the cases above.
    return SortformerConfig::fastV2_1();
}

bool ModelNames::Sortformer::Variant::isCompatible(const SortformerConfig& config) const {
    return config.isCompatible(defaultConfiguration());
}

// Goes by variant and precision alone; the lengths play no part, so a preset with edited lengths
// still names the bundle it started from.
std::optional<std::string> ModelNames::Sortformer::bundle(const SortformerConfig& config) {
    if (!config.modelVariant()) return std::nullopt;
    return config.modelVariant()->fileName(config.precision);
}

}  // namespace vd::speech
