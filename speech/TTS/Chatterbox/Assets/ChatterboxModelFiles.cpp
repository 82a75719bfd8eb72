/*
 * Supplies the required model names and the registered model family, each built on first call and
 * then shared.
 */
#include "speech/TTS/Chatterbox/Assets/ChatterboxModelFiles.hpp"

namespace vd::speech {

const ModelFamily::NameSet& ModelNames::Chatterbox::requiredModels() {
    static const NameSet s = ModelNames::nameSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return s;
}

const ModelFamily& chatterboxModelFamily() {
    // The static reference keeps the entry add() returns, so registration happens once.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Chatterbox",
        .repo = Repo::chatterbox,
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::Chatterbox::requiredModels(); },
    });
    return family;
}

}  // namespace vd::speech
