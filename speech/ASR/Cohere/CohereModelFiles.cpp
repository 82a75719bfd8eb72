/*
 * Builds one set of file names per decoder version, alike but for the decoder, and registers a
 * model family whose callback picks a set by variant text.
 */
#include "speech/ASR/Cohere/CohereModelFiles.hpp"

namespace vd::speech {

namespace ModelNames::CohereTranscribe {

const NameSet& requiredModels() {
    static const NameSet s = ModelNames::nameSet({encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab});
    return s;
}

const NameSet& requiredModelsV2() {
    static const NameSet s = ModelNames::nameSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return s;
}

const NameSet& requiredModelsLegacy() {
    static const NameSet s = ModelNames::nameSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return s;
}

}  // namespace ModelNames::CohereTranscribe

const ModelFamily& cohereTranscribeModelFamily() {
    // The static reference makes add() run once, on the first call; later calls return that same
    // entry.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Cohere Transcribe",
        .repo = Repo::cohereTranscribeCoreml,
        .requiredFiles =
            [](ModelFamily::VariantText variant) {
                namespace names = ModelNames::CohereTranscribe;
                // Matching is exact, so "V2" or an unknown text ends at the v3 set, just as no
                // variant does.
                if (variant && *variant == "v2") return names::requiredModelsV2();
                if (variant && *variant == "v1") return names::requiredModelsLegacy();
                return names::requiredModels();
            },
    });
    return family;
}

}  // namespace vd::speech
