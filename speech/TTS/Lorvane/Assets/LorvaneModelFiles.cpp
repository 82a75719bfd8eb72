/*
 * Builds the model file names and registers one model family per size. Both families ask for the
 * same set of files, which is built once from the frame buckets and then shared.
 */
#include "speech/TTS/Lorvane/Assets/LorvaneModelFiles.hpp"

namespace vd::speech {

namespace ModelNames::Lorvane {

std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

const NameSet& requiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (const int frames : frameBuckets) out.insert(synthesizerFile(frames));
        out.emplace(encoderFile);
        return out;
    }();
    return s;
}

}  // namespace ModelNames::Lorvane

const ModelFamily& lorvaneModelFamily(LorvaneVariant variant) {
    const auto make = [](Repo repo) -> const ModelFamily& {
        return ModelFamilies::add({
            .name = "Lorvane",
            .repo = repo,
            .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::Lorvane::requiredModels(); },
        });
    };
    // Both sizes are registered on the first call, whichever VARIANT it asks for; the statics keep
    // either from being added twice.
    static const ModelFamily& micro = make(Repo::lorvaneMicro);
    static const ModelFamily& nano = make(Repo::lorvaneNano);
    return variant == LorvaneVariant::micro ? micro : nano;
}

}  // namespace vd::speech
