/*
 * Builds the file names of the unified model sets and registers each family with the download
 * code. A variant text is first reduced to an offline encoder precision or none; the
 * requiredModels functions then add that encoder to the files their family always needs.
 * modelFamily ties those functions to a repository through callbacks.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedModelFiles.hpp"

#include <initializer_list>

#include "platform/text/Text.hpp"

namespace vd::speech {

namespace {

using ModelNames::NameSet;
using ModelNames::VariantText;

// "offline…" names the offline encoder, of the precision the text ends with.
std::optional<UnifiedEncoderPrecision> offlinePrecision(VariantText variant) {
    if (!variant || !text::startsWith(*variant, "offline")) return std::nullopt;
    // "offline-fp16" gives fp16, while plain "offline" or any other ending falls back to int8.
    return text::endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8;
}

}  // namespace

namespace ModelNames {

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    std::string name = "parakeet_unified_encoder_streaming_";
    name += contextSuffix;
    // Only int8 is marked in the name: suffix "70_13_13" gives "..._70_13_13_int8.mlmodelc" for
    // int8 and "..._70_13_13.mlmodelc" for fp16, matching the constants in the header.
    name += precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc";
    return name;
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}

NameSet ParakeetUnified::requiredModels(VariantText variant) {
    NameSet s = ModelNames::nameSet({decoderFile, jointDecisionFile, vocab, metadata});
    if (const auto precision = offlinePrecision(variant)) s.insert(offlineEncoderFile(*precision));
    return s;
}

NameSet NemotronUnified::requiredModels(VariantText variant) {
    NameSet s =
        ModelNames::nameSet({"nemotron_unified_decoder.mlmodelc",
                             "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"});
    // One file set whatever the language.
    const auto family = unified::UnifiedModelFamily::nemotronMultilingual(unified::NemotronUnifiedLanguage::auto_);
    // The language passed above only serves to reach the family's file naming.
    if (const auto precision = offlinePrecision(variant)) s.insert(family.offlineEncoderFile(*precision));
    return s;
}

}  // namespace ModelNames

const ModelFamily& unified::modelFamily(UnifiedModelFamily::Kind kind) {
    if (kind == UnifiedModelFamily::Kind::parakeetEnglish) {
        // A function-local static registers the family once, even when several threads make the
        // first call together; later calls return the same reference.
        static const ModelFamily& english = ModelFamilies::add({
            .name = "Parakeet Unified 0.6B",
            .repo = Repo::parakeetUnified,
            .requiredFiles = [](VariantText variant) { return ModelNames::ParakeetUnified::requiredModels(variant); },
        });
        return english;
    }
    // Reached for every kind other than English, with its own static, so asking for one family
    // doesn't register the other.
    static const ModelFamily& multilingual = ModelFamilies::add({
        .name = "Nemotron Unified ASR 0.6B",
        .repo = Repo::nemotronUnified,
        .requiredFiles = [](VariantText variant) { return ModelNames::NemotronUnified::requiredModels(variant); },
    });
    return multilingual;
}

}  // namespace vd::speech
