/*
 * Decides which entries a pack folder must hold for a precision and placement, and registers the
 * repository with the shared download code under the fp16 gpu list.
 */
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"

namespace vd::speech {

namespace PT = ModelNames::PocketTTS;

std::string PT::flowlmStepFile(PocketTtsPrecision precision) {
    return std::string(precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFp16File);
}

ModelNames::NameSet PT::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: {
            NameSet s = ModelNames::nameSet({condPrefillFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
            // Only this placement looks at the precision; int8 swaps the step file and leaves the
            // other four entries unchanged.
            s.insert(flowlmStepFile(precision));
            return s;
        }
        case PocketTtsModelPlacement::ane:
            return ModelNames::nameSet(
                {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState:
            // The state model takes the place of the conditioner, flow LM and flow decoder
            // entries.
            return ModelNames::nameSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}

ModelNames::NameSet PT::requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

const ModelNames::NameSet& PT::requiredModels() {
    static const NameSet s = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    return s;
}

const ModelFamily& pocketTtsModelFamily() {
    // The static makes add run once, on the first call, even when several threads arrive together.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "PocketTTS",
        .repo = Repo::pocketTts,
        .requiredFiles = [](ModelFamily::VariantText) { return PT::requiredModels(); },
    });
    return family;
}

}  // namespace vd::speech
