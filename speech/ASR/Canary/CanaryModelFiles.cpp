/*
 * Maps a Canary precision to the files it needs on disk and hands that mapping to the download
 * code. The name lookups feed the required file set, which the family's callback builds from a
 * variant text, so a download and a check of the folder agree on the same names.
 */
#include "speech/ASR/Canary/CanaryModelFiles.hpp"

#include <string>

namespace vd::speech {

std::string_view ModelNames::Canary::encoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16: return encoder;
        case CanaryPrecision::int8: return encoderInt8;
        case CanaryPrecision::int4: break;
    }
    // Placed after the switch so that a value outside the enumerators also gets a name.
    return encoderInt4;
}

std::string_view ModelNames::Canary::decoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16: return decoder;
        case CanaryPrecision::int8: return decoderInt8;
        case CanaryPrecision::int4: break;
    }
    return decoderInt4;
}

ModelNames::NameSet ModelNames::Canary::requiredModels(CanaryPrecision precision) {
    NameSet names = ModelNames::nameSet({preprocessorFile, projectionFile, vocabularyFile});
    // For int8 this adds "EncoderInt8.mlmodelc"; the three names above are shared by the
    // precisions.
    names.insert(std::string(encoderName(precision)) + ".mlmodelc");
    names.insert(std::string(decoderName(precision)) + ".mlmodelc");
    return names;
}

const ModelFamily& canary::modelFamily() {
    // The static's initialiser runs once, even with concurrent first callers, so the family is
    // added a single time.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Canary",
        .repo = Repo::canary1bV2,
        .requiredFiles =
            [](ModelFamily::VariantText variant) {
                const auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
                return ModelNames::Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
            },
    });
    return family;
}

}  // namespace vd::speech
