#pragma once

// Small parameter types owned by the recogniser, enhancer and speech-engine
// families. The file tables name their models by these values, so they are
// declared here, next to the tables, in the form the tables need.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech {

// Weights of the unified recognisers' encoders.
enum class UnifiedEncoderPrecision { int8, fp16 };
inline constexpr std::array<UnifiedEncoderPrecision, 2> kAllUnifiedEncoderPrecisions = {UnifiedEncoderPrecision::int8,
                                                                                         UnifiedEncoderPrecision::fp16};

// The two model families of the unified recogniser: the English Parakeet
// models and the multilingual Nemotron models (one file set whatever the
// language).
class UnifiedModelFamily {
public:
    enum class Kind { nemotronMultilingual, parakeetEnglish };

    static UnifiedModelFamily parakeetEnglish() { return UnifiedModelFamily(Kind::parakeetEnglish); }
    static UnifiedModelFamily nemotronMultilingual() { return UnifiedModelFamily(Kind::nemotronMultilingual); }

    Kind kind() const { return kind_; }

    // "parakeet_unified" / "nemotron_unified", then "_encoder_int8.mlmodelc"
    // for int8 or "_encoder.mlmodelc" for fp16.
    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;

    friend bool operator==(const UnifiedModelFamily&, const UnifiedModelFamily&) = default;

private:
    explicit UnifiedModelFamily(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// Canary encoder/decoder weights; raw values "int4", "fp16", "int8".
enum class CanaryPrecision { int4, fp16, int8 };
inline constexpr std::array<CanaryPrecision, 3> kAllCanaryPrecisions = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                        CanaryPrecision::int8};
std::string_view rawValue(CanaryPrecision precision);
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw);

// Versions of the speech-enhancement model and its processing chunk.
enum class HalvikVariant { v13, v12 };
inline constexpr std::array<HalvikVariant, 2> kAllHalvikVariants = {HalvikVariant::v13, HalvikVariant::v12};
enum class HalvikChunk { realtime16ms, batch256ms };
inline constexpr std::array<HalvikChunk, 2> kAllHalvikChunks = {HalvikChunk::realtime16ms, HalvikChunk::batch256ms};

// PocketTTS weights and where its models run.
enum class PocketTtsPrecision { fp16, int8 };
inline constexpr std::array<PocketTtsPrecision, 2> kAllPocketTtsPrecisions = {PocketTtsPrecision::fp16,
                                                                              PocketTtsPrecision::int8};
enum class PocketTtsModelPlacement { gpu, ane, aneState };
inline constexpr std::array<PocketTtsModelPlacement, 3> kAllPocketTtsModelPlacements = {
    PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState};

// Output length class of the small speech-token synthesiser; raw values
// "standard", "extended".
enum class ChatterboxNanoOutputCapacity { standard, extended };
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> kAllChatterboxNanoOutputCapacities = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};
std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view raw);

}  // namespace vd::speech
