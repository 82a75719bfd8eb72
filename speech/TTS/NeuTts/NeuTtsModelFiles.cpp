/*
 * Builds the NeuTTS file name lists from the name constants and the speaker list, and registers
 * the model family that uses them. The set of required models leaves out the tokenizer and the
 * references, so callers must ask for those separately.
 */
#include "speech/TTS/NeuTts/NeuTtsModelFiles.hpp"

#include "speech/TTS/NeuTts/NeuTtsConstants.hpp"

namespace vd::speech {

namespace Names = ModelNames::NeuTts;

const ModelFamily::NameSet& Names::requiredModels() {
    static const NameSet s = ModelNames::nameSet({prefillFile, decodeFile, codecFile});
    return s;
}

std::string Names::speakerReferenceFile(std::string_view speaker) {
    return "samples/" + std::string(speaker) + ".json";
}

std::vector<std::string> Names::speakerReferenceFiles() {
    std::vector<std::string> files;
    for (const auto speaker : NeuTtsConstants::speakers) files.push_back(speakerReferenceFile(speaker));
    return files;
}

const ModelFamily& neuTtsModelFamily() {
    // A function-local static, so the family is added once, on the first call, and later calls
    // return the same entry.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "NeuTTS",
        .repo = Repo::neuTts,
        .requiredFiles = [](ModelFamily::VariantText) { return Names::requiredModels(); },
    });
    return family;
}

}  // namespace vd::speech
