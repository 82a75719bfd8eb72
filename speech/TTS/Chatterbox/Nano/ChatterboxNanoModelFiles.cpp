/*
 * Ties an output capacity to the model files it needs and registers the family through which
 * downloads look them up. Both capacities share the prefill and decode files and differ in flow
 * and vocoder.
 */
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModelFiles.hpp"

namespace vd::speech {

namespace Names = ModelNames::ChatterboxNano;
using Capacity = ChatterboxNanoOutputCapacity;

std::string_view Names::flowFileOf(Capacity capacity) {
    return capacity == Capacity::extended ? flowFileExtended : flowFile;
}

std::string_view Names::vocoderFileOf(Capacity capacity) {
    return capacity == Capacity::extended ? vocoderFileExtended : vocoderFile;
}

const ModelFamily::NameSet& Names::requiredModels() {
    static const NameSet s = requiredModels(Capacity::standard);
    return s;
}

ModelFamily::NameSet Names::requiredModels(Capacity capacity) {
    return ModelNames::nameSet({prefillFile, decodeFile, flowFileOf(capacity), vocoderFileOf(capacity)});
}

const ModelFamily& chatterboxNanoModelFamily() {
    // The static initializer registers the family once, even when first calls come from several
    // threads.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Chatterbox Nano",
        .repo = Repo::chatterboxNano,
        .requiredFiles =
            [](ModelFamily::VariantText variant) {
                // No variant, or a text other than exactly "extended", selects the standard files.
                return Names::requiredModels(variant && *variant == "extended" ? Capacity::extended
                                                                               : Capacity::standard);
            },
    });
    return family;
}

}  // namespace vd::speech
