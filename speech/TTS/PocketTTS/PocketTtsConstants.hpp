#pragma once

// The PocketTTS engine's shared vocabulary: the models' fixed dimensions and
// tuning numbers, the language packs with their repository folders, the
// weight precisions and model placements, and the per-stage compute units.
// Plain values; nothing here touches the disk.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/Model.hpp"

namespace vd::speech {

namespace PocketTtsConstants {
inline constexpr std::int64_t audioSampleRate = 24000;
inline constexpr std::int64_t samplesPerFrame = 1920;
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t numLsdSteps = 8;
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t extraFramesAfterDetection = 2;
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t preferredTokensPerChunk = 50;
inline constexpr std::int64_t maxTokensPerChunk = 512;
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultDadez = "alba";
inline constexpr std::int64_t dadezPromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

// The language packs, in declaration order.
enum class PocketTtsLanguage {
    english,
    english2026Apr,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

namespace PocketTtsLanguages {
inline constexpr std::array<PocketTtsLanguage, 11> allCases = {
    PocketTtsLanguage::english,    PocketTtsLanguage::english2026Apr, PocketTtsLanguage::french24L,
    PocketTtsLanguage::german,     PocketTtsLanguage::german24L,      PocketTtsLanguage::italian,
    PocketTtsLanguage::italian24L, PocketTtsLanguage::portuguese,     PocketTtsLanguage::portuguese24L,
    PocketTtsLanguage::spanish,    PocketTtsLanguage::spanish24L};

// "english", "english_2026-04", "french_24l", …
std::string_view rawValue(PocketTtsLanguage language);
// Exactly one of the eleven raw values (case-sensitive); none otherwise.
std::optional<PocketTtsLanguage> fromRawValue(std::string_view raw);
// The pack's folder in the repository: "v2.1/" + the raw value, except
// english ("v2.1/english_2026-10") and english2026Apr ("v2.1/english").
std::string repoSubdirectory(PocketTtsLanguage language);
// 24 for the packs whose names end in 24L, 6 for the others.
int transformerLayers(PocketTtsLanguage language);
bool isEnglish(PocketTtsLanguage language);
// 0.3 for english, 0.7 for every other pack.
float defaultTemperature(PocketTtsLanguage language);
// Whether the pack's cloned voices need the speaker projection and the
// re-projection matrix (english and the 24-layer packs).
bool fetchesProjectionFiles(PocketTtsLanguage language);
}  // namespace PocketTtsLanguages

// The weight precision of a pack's model files.
enum class PocketTtsPrecision { fp16, int8 };
inline constexpr std::array<PocketTtsPrecision, 2> kAllPocketTtsPrecisions = {PocketTtsPrecision::fp16,
                                                                              PocketTtsPrecision::int8};
// "fp16" or "int8", for log lines.
std::string_view name(PocketTtsPrecision precision);

// Which of a pack's model files run: the standard ones, the accelerator
// variants, or the one stateful multifunction model.
enum class PocketTtsModelPlacement { gpu, ane, aneState };
inline constexpr std::array<PocketTtsModelPlacement, 3> kAllPocketTtsModelPlacements = {
    PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState};
// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement);
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw);

// Per-stage compute-unit choices; an absent one takes the placement's
// default when resolved. Every model runs on the CPU here; the choices are
// recorded and passed to the model layer.
struct PocketTtsComputeUnits {
    std::optional<vd::ml::ComputeUnits> conditioner;
    std::optional<vd::ml::ComputeUnits> flowLM;
    std::optional<vd::ml::ComputeUnits> flowDecoder;
    std::optional<vd::ml::ComputeUnits> mimiDecoder;
    std::optional<vd::ml::ComputeUnits> mimiEncoder;

    // The four stages of the separate-model pipeline, each decided.
    struct Resolved {
        vd::ml::ComputeUnits conditioner;
        vd::ml::ComputeUnits flowLM;
        vd::ml::ComputeUnits flowDecoder;
        vd::ml::ComputeUnits mimiDecoder;
        bool operator==(const Resolved&) const = default;
    };

    // Every stage at its default.
    static PocketTtsComputeUnits defaults() { return {}; }
    // CPU and GPU everywhere but the codec decoder, which stays on the CPU.
    static PocketTtsComputeUnits avoidNeuralEngine();
    // All five stages on UNITS.
    static PocketTtsComputeUnits uniform(vd::ml::ComputeUnits units);

    // Present choices win; absent ones become all units, except the flow
    // LM (CPU and accelerator under `ane`) and the codec decoder (CPU only).
    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; any other value
// "unknown(<raw>)".
inline std::string pocketTtsLabel(vd::ml::ComputeUnits units) { return vd::ml::computeUnitsName(units); }

}  // namespace vd::speech
