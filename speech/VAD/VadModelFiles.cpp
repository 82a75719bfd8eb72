#include "speech/VAD/VadModelFiles.hpp"

namespace vd::speech {

const ModelNames::NameSet& ModelNames::VAD::requiredModels() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& names = *new const NameSet(ModelNames::nameSet({sileroVadFile}));
    return names;
}

const ModelFamily& vad::modelFamily() {
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Silero VAD",
        .repo = Repo::vad,
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::VAD::requiredModels(); },
    });
    return family;
}

}  // namespace vd::speech
