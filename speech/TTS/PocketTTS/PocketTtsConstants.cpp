/*
 * Maps the language, precision and placement enums to their fixed texts, folders and numbers, and
 * fills in compute units the caller left open. Parsing a language or placement runs its rawValue
 * over the list of cases and compares, so the two directions cannot drift apart. A new case
 * therefore needs both a branch in rawValue and an entry in that list, or its text will not parse.
 */
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech {

using vd::ml::ComputeUnits;

std::string_view PocketTtsLanguages::rawValue(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::english: return "english";
        case PocketTtsLanguage::english2026Apr: return "english_2026-04";
        case PocketTtsLanguage::french24L: return "french_24l";
        case PocketTtsLanguage::german: return "german";
        case PocketTtsLanguage::german24L: return "german_24l";
        case PocketTtsLanguage::italian: return "italian";
        case PocketTtsLanguage::italian24L: return "italian_24l";
        case PocketTtsLanguage::portuguese: return "portuguese";
        case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
        case PocketTtsLanguage::spanish: return "spanish";
        case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    return "english";
}

std::optional<PocketTtsLanguage> PocketTtsLanguages::fromRawValue(std::string_view raw) {
    for (PocketTtsLanguage language : allCases) {
        // The whole text must match: "french_24l" is found, while "french" gives none.
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

std::string PocketTtsLanguages::repoSubdirectory(PocketTtsLanguage language) {
    // The current English pack took a dated folder; the earlier one kept the
    // plain name.
    if (language == PocketTtsLanguage::english) return "v2.1/english_2026-10";
    // Folder names do not go back through fromRawValue: this pack's folder ends in "english",
    // which is the raw value of the other English pack.
    if (language == PocketTtsLanguage::english2026Apr) return "v2.1/english";
    return "v2.1/" + std::string(rawValue(language));
}

int PocketTtsLanguages::transformerLayers(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::french24L:
        case PocketTtsLanguage::german24L:
        case PocketTtsLanguage::italian24L:
        case PocketTtsLanguage::portuguese24L:
        case PocketTtsLanguage::spanish24L: return 24;
        // A new 24-layer pack must be listed above, or it lands here with 6 and
        // fetchesProjectionFiles turns false for it too.
        default: return 6;
    }
}

bool PocketTtsLanguages::isEnglish(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::english || language == PocketTtsLanguage::english2026Apr;
}

float PocketTtsLanguages::defaultTemperature(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::english ? 0.3f : 0.7f;
}

bool PocketTtsLanguages::fetchesProjectionFiles(PocketTtsLanguage language) {
    // english has 6 layers, so it needs its own test; english2026Apr also has 6 and gets false.
    return language == PocketTtsLanguage::english || transformerLayers(language) == 24;
}

std::string_view name(PocketTtsPrecision precision) { return precision == PocketTtsPrecision::int8 ? "int8" : "fp16"; }

std::string_view rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw) {
    for (PocketTtsModelPlacement placement : kAllPocketTtsModelPlacements) {
        if (rawValue(placement) == raw) return placement;
    }
    return std::nullopt;
}

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    // The values follow the struct's field order, so the fourth, the CPU-only one, is mimiDecoder.
    return {ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU, ComputeUnits::cpuOnly,
            ComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(ComputeUnits units) { return {units, units, units, units, units}; }

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    // mimiEncoder is left out because Resolved has no field for it. Under aneState an absent
    // flowLM becomes all, as under gpu.
    return {conditioner.value_or(ComputeUnits::all),
            flowLM.value_or(placement == PocketTtsModelPlacement::ane ? ComputeUnits::cpuAndNeuralEngine
                                                                      : ComputeUnits::all),
            flowDecoder.value_or(ComputeUnits::all), mimiDecoder.value_or(ComputeUnits::cpuOnly)};
}

}  // namespace vd::speech
