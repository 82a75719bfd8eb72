/*
 * Answers which files a Parakeet repository must supply, and turns an encoder precision into its
 * text form and its file name. The name-set functions combine the header's file-name constants
 * into sets; parakeetModelFamily() registers callbacks that return such sets and then looks up the
 * wanted repository. For the v3 repository the variant text passes through fromRawValue() and
 * requiredModelsV3(), so it decides the encoder file. The fixed sets and the registration are
 * static state, built on first use and kept from then on.
 */
#include "speech/ASR/Parakeet/ParakeetModelFiles.hpp"

#include <initializer_list>

#include "speech/Catalogue/ModelNames.hpp"

namespace vd::speech {

std::string_view ParakeetEncoderPrecision::rawValue() const {
    switch (value_) {
        case int8: return "int8";
        case int8V2: return "int8-v2";
        case int4: return "int4";
    }
    // Reached when the value matches no named case, which a cast from int can produce; it then
    // counts as int8.
    return "int8";
}

std::string_view ParakeetEncoderPrecision::encoderFileName() const {
    switch (value_) {
        case int8: return "Encoder.mlmodelc";
        case int8V2: return "Encoder_v2.mlmodelc";
        case int4: return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

// Matches exactly, case included, by trying the cases of allCases(); a precision missing from that
// array is not found even if rawValue() knows it.
std::optional<ParakeetEncoderPrecision> ParakeetEncoderPrecision::fromRawValue(std::string_view raw) {
    for (auto p : allCases()) {
        if (p.rawValue() == raw) return p;
    }
    return std::nullopt;
}

const std::array<ParakeetEncoderPrecision, 3>& ParakeetEncoderPrecision::allCases() {
    static const std::array<ParakeetEncoderPrecision, 3> cases = {int8, int8V2, int4};
    return cases;
}

namespace ModelNames {

const NameSet& ASR::requiredModels() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& s = *new const NameSet(
        ModelNames::nameSet({preprocessorFile, encoderFile, decoderFile, jointFile}));
    return s;
}

// Three files, with no separate encoder among them.
const NameSet& ASR::requiredModelsFused() {
    static const auto& s = *new const NameSet(ModelNames::nameSet({preprocessorFile, decoderFile, jointFile}));
    return s;
}

// Returned by value because the set varies with the precision: int4 gives Preprocessor,
// EncoderInt4, Decoder and JointDecisionv3.
NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return ModelNames::nameSet({preprocessorFile, precision.encoderFileName(), decoderFile, jointV3File});
}

std::string ASR::vocabulary(Repo) { return std::string(vocabularyFile); }

const NameSet& TDTJa::requiredModels() {
    static const auto& s = *new const NameSet(
        ModelNames::nameSet({preprocessorFile, encoderFile, decoderFile, jointFile}));
    return s;
}

}  // namespace ModelNames

const ModelFamily& parakeetModelFamily(Repo repo) {
    // The initialiser of a local static runs once and concurrent first callers wait for it, so the
    // families are in place before the lookup below and are not added again by later calls.
    static const bool registered = [] {
        using ModelNames::VariantText;
        ModelFamilies::add({
            .name = "Parakeet TDT v2",
            .repo = Repo::parakeetV2,
            .requiredFiles = [](VariantText) { return ModelNames::ASR::requiredModels(); },
        });
        ModelFamilies::add({
            .name = "Parakeet TDT v3",
            .repo = Repo::parakeetV3,
            .requiredFiles =
                [](VariantText variant) {
                    ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8;
                    // The text "int8-v2" selects Encoder_v2.mlmodelc; a missing text, or an
                    // unknown one such as "int9", keeps int8.
                    if (variant) precision = ParakeetEncoderPrecision::fromRawValue(*variant).value_or(precision);
                    return ModelNames::ASR::requiredModelsV3(precision);
                },
        });
        // The v3 relatives ship one int8 encoder and the v3 joint.
        for (const auto& [name, relative] :
             std::initializer_list<std::pair<const char*, Repo>>{{"Parakeet Varnel", Repo::parakeetVarnel},
                                                                 {"Parakeet Ostrel", Repo::parakeetOstrel},
                                                                 {"Sembrik-2", Repo::sembrik2},
                                                                 {"Sembrik-2.5", Repo::sembrik25},
                                                                 {"Zarn 3.0", Repo::zarn3},
                                                                 {"Zarn 3.0 Clean", Repo::zarn3Clean}}) {
            ModelFamilies::add({
                .name = name,
                .repo = relative,
                .requiredFiles =
                    [](VariantText) {
                        // The same four names as requiredModelsV3(int8), but the variant is
                        // ignored: "int4" still asks for Encoder.mlmodelc.
                        return ModelNames::nameSet({ModelNames::ASR::preprocessorFile, ModelNames::ASR::encoderFile,
                                                    ModelNames::ASR::decoderFile, ModelNames::ASR::jointV3File});
                    },
            });
        }
        ModelFamilies::add({
            .name = "Parakeet TDT-CTC 110M",
            .repo = Repo::parakeetTdtCtc110m,
            .requiredFiles = [](VariantText) { return ModelNames::ASR::requiredModelsFused(); },
        });
        ModelFamilies::add({
            .name = "Parakeet TDT Japanese",
            .repo = Repo::parakeetJa,
            .requiredFiles = [](VariantText) { return ModelNames::TDTJa::requiredModels(); },
        });
        return true;
    }();
    (void)registered;
    return catalogue::family(repo);
}

}  // namespace vd::speech
