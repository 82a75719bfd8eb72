/*
 * Lists the files a build needs for download and for loading, and registers one model family per
 * chunk size. modelFamily passes describe's record to ModelFamilies::add once per size and
 * afterwards returns the same reference.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronModelFiles.hpp"

namespace vd::speech {

const ModelNames::NameSet& ModelNames::NemotronStreaming::requiredModels() {
    static const NameSet s = ModelNames::nameSet(
        {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return s;
}

// Unlike the download set, this one leaves out the preprocessor, the fused model and the metadata.
const ModelNames::NameSet& ModelNames::NemotronStreaming::loadRequiredModels() {
    static const NameSet s = ModelNames::nameSet({encoderInt8File, decoderFile, jointFile, tokenizer});
    return s;
}

namespace {

ModelFamily describe(NemotronChunkSize size) {
    return {
        .name = "Nemotron Streaming",
        .repo = nemotron::repo(size),
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::NemotronStreaming::requiredModels(); },
    };
}

}  // namespace

const ModelFamily& nemotron::modelFamily(NemotronChunkSize size) {
    // One registration per repository, each made the first time its size
    // is asked for.
    switch (size) {
        // Each size needs its own static. A single shared one would be initialised by the first
        // size asked for and then returned for the others too.
        case NemotronChunkSize::ms2240: {
            static const ModelFamily& family = ModelFamilies::add(describe(size));
            return family;
        }
        case NemotronChunkSize::ms1120: {
            static const ModelFamily& family = ModelFamilies::add(describe(size));
            return family;
        }
        // Leaves the switch for the registration below, so the function returns on every path.
        case NemotronChunkSize::ms560: break;
    }
    static const ModelFamily& family = ModelFamilies::add(describe(NemotronChunkSize::ms560));
    return family;
}

}  // namespace vd::speech
