/*
 * Turns a variant and a chunk into names, block sizes and model file sets, and builds the engine's
 * errors. The raw values are the base: both parsers search by them and variantKey joins two of
 * them, while modelFile takes the chunk's raw value but the variant's separate base name.
 * requiredModels goes from a key back to a file by building each key in turn, and modelFamily
 * hands that function to the shared registry.
 */
#include "speech/Enhancement/Halvik/HalvikTypes.hpp"

namespace vd::speech {

std::string_view rawValue(HalvikVariant variant) { return variant == HalvikVariant::v13 ? "v1.3" : "v1.2"; }

// Compares against rawValue itself, so parsing and printing cannot disagree. A new variant can be
// parsed only once it is in kAllHalvikVariants.
std::optional<HalvikVariant> halvikVariantFromRawValue(std::string_view raw) {
    for (HalvikVariant variant : kAllHalvikVariants) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

std::string_view modelBaseName(HalvikVariant variant) {
    return variant == HalvikVariant::v13 ? "halvik-v1.3-4.8M" : "halvik-v1.2-1.3M";
}

std::string_view rawValue(HalvikChunk chunk) { return chunk == HalvikChunk::realtime16ms ? "16ms" : "256ms"; }

std::optional<HalvikChunk> halvikChunkFromRawValue(std::string_view raw) {
    for (HalvikChunk chunk : kAllHalvikChunks) {
        if (rawValue(chunk) == raw) return chunk;
    }
    return std::nullopt;
}

int samplesPerCall(HalvikChunk chunk) { return chunk == HalvikChunk::realtime16ms ? 256 : 4096; }

int framesPerCall(HalvikChunk chunk) { return samplesPerCall(chunk) / 256; }

// For example, v12 with realtime16ms gives "halvik-v1.2-1.3M-16ms.mlmodelc".
std::string ModelNames::Halvik::modelFile(HalvikVariant variant, HalvikChunk chunk) {
    return std::string(modelBaseName(variant)) + "-" + std::string(rawValue(chunk)) + ".mlmodelc";
}

std::string ModelNames::Halvik::variantKey(HalvikVariant variant, HalvikChunk chunk) {
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}

const ModelNames::NameSet& ModelNames::Halvik::allModels() {
    static const NameSet names = [] {
        NameSet out;
        for (auto variant : kAllHalvikVariants) {
            for (auto chunk : kAllHalvikChunks) out.insert(modelFile(variant, chunk));
        }
        return out;
    }();
    return names;
}

// "v1.2-16ms" equals one key and yields one file. "v1.2" alone equals none, so it yields the full
// set, just as no variant does.
ModelNames::NameSet ModelNames::Halvik::requiredModels(VariantText variant) {
    if (variant) {
        for (auto v : kAllHalvikVariants) {
            for (auto c : kAllHalvikChunks) {
                if (variantKey(v, c) == *variant) return {modelFile(v, c)};
            }
        }
    }
    return allModels();
}

const ModelFamily& halvik::modelFamily() {
    // The static makes add run once, even when several threads make the first call together.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Halvik",
        .repo = Repo::halvik,
        .requiredFiles = [](ModelFamily::VariantText variant) { return ModelNames::Halvik::requiredModels(variant); },
    });
    return family;
}

HalvikError HalvikError::modelLoadingFailed(const std::string& message) {
    return HalvikError(Code::modelLoadingFailed, "Failed to load Halvik model: " + message, message);
}

// The counts are kept as numbers beside the description; message() stays empty.
HalvikError HalvikError::lengthMismatch(std::size_t mic, std::size_t reference) {
    return HalvikError(Code::lengthMismatch,
                       "Halvik mic (" + std::to_string(mic) + ") and reference (" + std::to_string(reference) +
                           ") sample counts differ",
                       {}, mic, reference);
}

HalvikError HalvikError::modelProcessingFailed(const std::string& message) {
    return HalvikError(Code::modelProcessingFailed, "Halvik processing failed: " + message, message);
}

HalvikError HalvikError::notInitialized() { return HalvikError(Code::notInitialized, "Halvik not initialized"); }

}  // namespace vd::speech
