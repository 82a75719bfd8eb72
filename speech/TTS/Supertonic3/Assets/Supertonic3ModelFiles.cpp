/*
 * Works out which files a download must hold by building file names from a variant text and
 * collecting them in a set. requiredFiles() starts from a copy of the fixed names and adds the
 * estimator builds. The family registered at the end answers through that same function, so a
 * change to the naming here also changes what counts as a complete download.
 */
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelFiles.hpp"

namespace vd::speech {

namespace ModelNames::Supertonic3 {

const NameSet& sharedModelFiles() {
    static const NameSet s = nameSet({textEncoderFile, durationPredictorFile, vocoderFile});
    return s;
}

const NameSet& companionFiles() {
    static const NameSet s = nameSet({configFile, unicodeIndexerFile});
    return s;
}

std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) {
        name += "_";
        name += *precisionSuffix;
    }
    return name;
}

std::string variantFile(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
    return std::string(variantsSubdir) + "/" + vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
}

NameSet requiredFiles(VariantText veVariant) {
    NameSet s = sharedModelFiles();
    s.insert(companionFiles().begin(), companionFiles().end());
    // The prefix is four characters long, so "dyn-int8" asks for
    // VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc, with no bucket in the name.
    if (veVariant && veVariant->starts_with("dyn-")) {
        s.insert(variantFile(veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (const int bucket : aneBuckets) s.insert(variantFile(veVariant->substr(4), bucket));
    } else {
        s.emplace(vectorEstimatorFile);
    }
    return s;
}

}  // namespace ModelNames::Supertonic3

const ModelFamily& supertonic3ModelFamily() {
    // Binding a static reference makes add() run once, on the first call, even when several
    // threads arrive together.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Supertonic-3",
        .repo = Repo::supertonic3,
        .requiredFiles =
            [](ModelFamily::VariantText variant) { return ModelNames::Supertonic3::requiredFiles(variant); },
    });
    return family;
}

}  // namespace vd::speech
