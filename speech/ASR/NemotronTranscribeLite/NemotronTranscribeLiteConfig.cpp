/*
 * Builds the set of five required paths and the registered family entry, whose requiredFiles
 * callback returns that same set for whatever variant text it receives.
 */
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"

namespace vd::speech {

const ModelNames::NameSet& ModelNames::NemotronTranscribeLite::requiredModels() {
    static const NameSet s =
        ModelNames::nameSet({encoderFile, ctcHeadFile, vocabularyFile, melWindowFile, melFilterbankFile});
    return s;
}

const ModelFamily& nemotronTranscribeLiteModelFamily() {
    // The static makes registration run once, on the first call.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Nemotron Transcribe Lite",
        .repo = Repo::nemotron35TranscribeLite,
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::NemotronTranscribeLite::requiredModels(); },
    });
    return family;
}

}  // namespace vd::speech
