/*
 * Turns variant, precision and step values into repository-relative paths, gathers those paths
 * into required-file sets, and registers one family description per pending repository. Control
 * enters through getRequiredModelNames() or catalogue::family(): both run registerFamilies() first
 * and then look the repository up in ModelFamilies, so these rows are in place before the lookup.
 * Each description carries a callback that chooses the file set, in some families from the
 * optional variant text. The sets and the row list are built on first use, under the language's
 * thread-safe static initialisation, and are never freed.
 */
#include "speech/Catalogue/ModelNames.hpp"

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

namespace vd::speech {

namespace ModelNames {

// Speech recognition families.

const NameSet& CTC::requiredModels() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& s = *new const NameSet(ModelNames::nameSet({melSpectrogramPath, audioEncoderPath}));
    return s;
}

// A two-way test: whatever is not fp16 reads as palettized. A third precision would need its own
// branch here and in subdirectory().
std::string_view Sortformer::ModelPrecision::rawValue() const { return value_ == fp16 ? "fp16" : "palettized"; }

std::string_view Sortformer::ModelPrecision::subdirectory() const {
    return value_ == fp16 ? "v3/fp16" : "v3/palettized";
}

std::optional<Sortformer::ModelPrecision> Sortformer::ModelPrecision::fromRawValue(std::string_view raw) {
    // Compares with what rawValue() returns, so the spelling lives in one place. The match is
    // exact: "FP16" gives nullopt.
    for (auto p : allCases()) {
        if (p.rawValue() == raw) return p;
    }
    return std::nullopt;
}

const std::array<Sortformer::ModelPrecision, 2>& Sortformer::ModelPrecision::allCases() {
    static const std::array<ModelPrecision, 2> cases = {fp16, palettized};
    return cases;
}

std::string_view Sortformer::Variant::name() const {
    // These strings become file names in fileName(), so they cannot be reworded freely. They also
    // differ from the enumerators: balanced is spelled NvidiaLow, high context NvidiaHigh.
    switch (value_) {
        case fastV2: return "Sortformer_v2";
        case fastV2_1: return "Sortformer_v2.1";
        case balancedV2: return "SortformerNvidiaLow_v2";
        case balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case highContextV2: return "SortformerNvidiaHigh_v2";
        case highContextV2_1: return "SortformerNvidiaHigh_v2.1";
        case efficientV2_1: return "SortformerEfficient_v2.1";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it then shares
    // the name of defaultVariant.
    return "Sortformer_v2.1";
}

std::string Sortformer::Variant::fileName(ModelPrecision precision) const {
    // For example, balancedV2 with palettized gives
    // "v3/palettized/SortformerNvidiaLow_v2.mlmodelc".
    return std::string(precision.subdirectory()) + "/" + std::string(name()) + ".mlmodelc";
}

const std::array<Sortformer::Variant, 7>& Sortformer::Variant::allCases() {
    // requiredModels() walks this list, so a variant left out of it would not be among the
    // required files.
    static const std::array<Variant, 7> cases = {fastV2,        fastV2_1,        balancedV2,   balancedV2_1,
                                                 highContextV2, highContextV2_1, efficientV2_1};
    return cases;
}

std::string Sortformer::bundle(Variant variant) { return variant.fileName(ModelPrecision::fp16); }

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) { return variant.fileName(precision); }

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    // The offline model is not a Variant, so requiredModels() does not include it; its name is the
    // same in both precision folders.
    return std::string(precision.subdirectory()) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

const NameSet& Sortformer::requiredModels() {
    static const auto& s = *new const NameSet([] {
        NameSet out;
        // Seven paths, all fp16. A palettized bundle is required only when a caller names its path
        // as the variant text.
        for (auto v : Variant::allCases()) out.insert(v.fileName(ModelPrecision::fp16));
        return out;
    }());
    return s;
}

// The raw value counts units of 100 ms: step300ms has raw value 3 and gives "300ms".
std::string LSEEND::StepSize::description() const { return std::to_string(rawValue() * 100) + "ms"; }

std::optional<LSEEND::StepSize> LSEEND::StepSize::fromRawValue(int raw) {
    // The check must come before the cast, which would accept any integer. It relies on the
    // enumerators running from 1 to 5 without a gap, so a new step means moving the bound.
    if (raw < 1 || raw > 5) return std::nullopt;
    return StepSize(static_cast<Case>(raw));
}

const std::array<LSEEND::StepSize, 5>& LSEEND::StepSize::allCases() {
    static const std::array<StepSize, 5> cases = {step100ms, step200ms, step300ms, step400ms, step500ms};
    return cases;
}

std::string_view LSEEND::Variant::description() const {
    switch (value_) {
        case ami: return "ls_eend_ami";
        case callhome: return "ls_eend_ch";
        case dihard2: return "ls_eend_dih2";
        case dihard3: return "ls_eend_dih3";
    }
    // The fallback has to agree with the one in repo(), or a value outside the enumerators would
    // pair one variant's file names with another's repository.
    return "ls_eend_dih3";
}

Repo LSEEND::Variant::repo() const {
    switch (value_) {
        case ami: return Repo::lseendAmi;
        case callhome: return Repo::lseendCallHome;
        case dihard2: return Repo::lseendDihard2;
        case dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string LSEEND::Variant::name(StepSize step) const { return std::string(description()) + "_" + step.description(); }

std::string LSEEND::Variant::fileName(StepSize step) const {
    // The step appears twice, as folder and as name suffix: ami at 300 ms gives
    // "300ms/ls_eend_ami_300ms.mlmodelc".
    return step.description() + "/" + name(step) + ".mlmodelc";
}

const std::array<LSEEND::Variant, 4>& LSEEND::Variant::allCases() {
    static const std::array<Variant, 4> cases = {ami, callhome, dihard2, dihard3};
    return cases;
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) { return {variant.fileName(step)}; }

const std::vector<std::string>& LSEEND::defaultBundle() {
    // With the current defaults this holds one path, "100ms/ls_eend_dih3_100ms.mlmodelc".
    static const auto& b = *new const std::vector<std::string>(bundle(defaultVariant, defaultStep));
    return b;
}

const NameSet& LSEEND::requiredModels() {
    static const auto& s = *new const NameSet([] {
        NameSet out;
        // Four variants by five steps make 20 paths.
        for (auto v : Variant::allCases())
            for (auto step : StepSize::allCases()) out.insert(v.fileName(step));
        return out;
    }());
    return s;
}

const NameSet& Nemotron3::requiredAssets() {
    static const auto& s = *new const NameSet(ModelNames::nameSet({silenceEmbeddingFile, preEncodeProjectionFile}));
    return s;
}

// Speech synthesis.

const NameSet& G2P::requiredModels() {
    static const auto& s = *new const NameSet(ModelNames::nameSet({encoderFile, decoderFile, vocabularyFile}));
    return s;
}

const NameSet& MultilingualG2P::requiredModels() {
    static const auto& s = *new const NameSet(ModelNames::nameSet({encoderFile, decoderFile}));
    return s;
}

// The families whose code has not landed yet, one description per
// repository. A family that lands takes its row (and its namespace above)
// into its own folder.

namespace {

// One row of the registration list. Rows are initialised by position, so the order of these fields
// must match the order of the values in pendingFamilies().
struct PendingFamily {
    const char* name;
    std::vector<Repo> repos;
    std::function<NameSet(VariantText)> requiredFiles;
    // Rows that leave this out keep true; only the Kokoro G2P row passes false.
    bool sweepsRootMetadata = true;
};

const std::vector<PendingFamily>& pendingFamilies() {
    // Where a row uses the variant text, that one file replaces the whole set. Sortformer and
    // Nemotron 3 diarization take the text as a complete path, but LS-EEND appends ".mlmodelc", so
    // its text must come without the suffix: "100ms/ls_eend_dih3_100ms", not the result of
    // fileName().
    static const auto& families = *new const std::vector<PendingFamily>{
        {"Parakeet CTC",
         {Repo::parakeetCtc110m, Repo::parakeetCtc06b},
         [](VariantText) { return CTC::requiredModels(); }},
        {"Nemotron Multilingual Streaming",
         {Repo::nemotronMultilingual},
         [](VariantText) {
             // The variant text is ignored: these seven files are required whatever it says.
             return ModelNames::nameSet({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc",
                                         "joint.mlmodelc", "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                                         "joint_noencproj_batched.mlmodelc"});
         }},
        // The G2P repository's root holds notes and other languages' files.
        {"Kokoro G2P", {Repo::kokoro}, [](VariantText) { return G2P::requiredModels(); }, false},
        {"Sortformer",
         {Repo::sortformer},
         [](VariantText v) { return v ? NameSet{std::string(*v)} : Sortformer::requiredModels(); }},
        {"Nemotron 3 diarization",
         {Repo::nemotron3Diarization},
         [](VariantText v) { return v ? NameSet{std::string(*v)} : Nemotron3::requiredAssets(); }},
        {"LS-EEND",
         {Repo::lseendAmi, Repo::lseendCallHome, Repo::lseendDihard2, Repo::lseendDihard3},
         [](VariantText v) { return v ? NameSet{std::string(*v) + ".mlmodelc"} : LSEEND::requiredModels(); }},
        {"Multilingual G2P", {Repo::multilingualG2p}, [](VariantText) { return MultilingualG2P::requiredModels(); }},
    };
    return families;
}

}  // namespace

NameSet getRequiredModelNames(Repo repo, VariantText variant) {
    catalogue::registerFamilies();
    return ModelFamilies::of(repo).required(variant);
}

}  // namespace ModelNames

void catalogue::registerFamilies() {
    // The static's initialiser does the work, so concurrent first callers wait until all rows are
    // in. If add() throws, the static stays uninitialised and the next call starts again from the
    // first row.
    static const bool registered = [] {
        for (const auto& pending : ModelNames::pendingFamilies()) {
            // A row is repeated for each of its repositories with only the repo changed: the
            // LS-EEND row yields four descriptions, and the seven rows together yield 11.
            for (Repo repo : pending.repos) {
                ModelFamilies::add({.name = pending.name,
                                    .repo = repo,
                                    .requiredFiles = pending.requiredFiles,
                                    .sweepsRootMetadata = pending.sweepsRootMetadata});
            }
        }
        return true;
    }();
    (void)registered;
}

const ModelFamily& catalogue::family(Repo repo) {
    registerFamilies();
    return ModelFamilies::of(repo);
}

}  // namespace vd::speech
