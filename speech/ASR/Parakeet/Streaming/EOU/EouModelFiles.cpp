/*
 * Names the files a model build needs and registers one download family per chunk size, on first
 * request.
 */
#include "speech/ASR/Parakeet/Streaming/EOU/EouModelFiles.hpp"

namespace vd::speech {

const ModelNames::NameSet& ModelNames::ParakeetEOU::requiredModels() {
    static const NameSet s = ModelNames::nameSet({encoderFile, decoderFile, jointFile, vocab});
    return s;
}

namespace {

ModelFamily describe(StreamingChunkSize size) {
    return {
        .name = "Parakeet EOU",
        .repo = eou::repo(size),
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::ParakeetEOU::requiredModels(); },
    };
}

}  // namespace

const ModelFamily& eou::modelFamily(StreamingChunkSize size) {
    // One registration per repository, each made the first time its size
    // is asked for.
    switch (size) {
        // Each size has its own static because a shared one would keep the family of whichever
        // size was asked for first. Initialisation of a local static is thread-safe, so concurrent
        // first calls still register once.
        case StreamingChunkSize::ms160: {
            static const ModelFamily& family = ModelFamilies::add(describe(size));
            return family;
        }
        case StreamingChunkSize::ms320: {
            static const ModelFamily& family = ModelFamilies::add(describe(size));
            return family;
        }
        // Leaves the switch for the registration below, which also serves a value outside the
        // enum.
        case StreamingChunkSize::ms1280: break;
    }
    static const ModelFamily& family = ModelFamilies::add(describe(StreamingChunkSize::ms1280));
    return family;
}

}  // namespace vd::speech
