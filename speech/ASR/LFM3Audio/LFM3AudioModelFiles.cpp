/*
 * Builds the sets of relative file paths that each form of the model needs. Small sets are joined
 * into larger ones, each built on first use and then shared by reference for the life of the
 * program. The variant overloads choose among them by text and return copies.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioModelFiles.hpp"

namespace vd::speech::ModelNames {
namespace {

// Works on a copy of the first set, so the shared sets stay unchanged; names in both appear once.
NameSet unite(const NameSet& a, const NameSet& b) {
    NameSet out = a;
    out.insert(b.begin(), b.end());
    return out;
}

}  // namespace

// The name "x" gives "coreml/x.mlmodelc".
std::string LFM3Audio::compiledModelFile(std::string_view name) { return "coreml/" + std::string(name) + ".mlmodelc"; }

std::string LFM3Audio::coreAIBundleFile(std::string_view name) { return "coreai/" + std::string(name) + ".aimodel"; }

// A bundle is a directory, so its files are listed one by one.
std::vector<std::string> LFM3Audio::coreAIBundleFiles(std::string_view name) {
    const std::string bundle = coreAIBundleFile(name);
    return {bundle + "/main.mlirb", bundle + "/main.hash", bundle + "/metadata.json"};
}

const NameSet& LFM3Audio::languageModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto stage : backboneStages) out.insert(compiledModelFile(stage));
        out.insert(compiledModelFile(head));
        return out;
    }();
    return s;
}

const NameSet& LFM3Audio::sharedRecognitionModels() {
    static const NameSet s = [] {
        NameSet out = ModelNames::nameSet({packConfigFile, tokenizerFile, embeddingFile});
        out.insert(compiledModelFile(encoder));
        return out;
    }();
    return s;
}

const NameSet& LFM3Audio::recognitionModels() {
    static const NameSet s = unite(languageModels(), sharedRecognitionModels());
    return s;
}

const NameSet& LFM3Audio::speechCodecModels() {
    static const NameSet s = [] {
        NameSet out = ModelNames::nameSet({codebookFile, codecHeadFile});
        out.insert(compiledModelFile(codec));
        return out;
    }();
    return s;
}

const NameSet& LFM3Audio::speechModels() {
    static const NameSet s = [] {
        // Copies the codec set before adding to it, because the bundle form needs that set alone.
        NameSet out = speechCodecModels();
        out.insert(compiledModelFile(depthDecoder));
        out.emplace(depthTablesFile);
        return out;
    }();
    return s;
}

const NameSet& LFM3Audio::requiredModels() {
    static const NameSet s = unite(recognitionModels(), speechModels());
    return s;
}

const NameSet& LFM3Audio::coreAIRequiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto& f : coreAIBundleFiles(coreAILanguageModel)) out.insert(f);
        for (auto& f : coreAIBundleFiles(coreAIDepthDecoder)) out.insert(f);
        return out;
    }();
    return s;
}

// The "coreai" choices leave out the compiled backbone and depth decoder, whose bundle
// counterparts coreAIRequiredModels lists. Unrecognised text gives the full compiled set.
NameSet LFM3Audio::requiredModels(VariantText variant) {
    if (variant == std::string_view("recognition")) return recognitionModels();
    if (variant == std::string_view("coreai")) return unite(sharedRecognitionModels(), speechCodecModels());
    if (variant == std::string_view("coreai-recognition")) return sharedRecognitionModels();
    return requiredModels();
}

NameSet LFM3Audio::coreAIRequiredModels(VariantText variant) {
    // Only "recognition" narrows the result to the language model's bundle; other text,
    // "coreai-recognition" included, gives both bundles.
    if (variant == std::string_view("recognition")) {
        auto files = coreAIBundleFiles(coreAILanguageModel);
        return NameSet(files.begin(), files.end());
    }
    return coreAIRequiredModels();
}

}  // namespace vd::speech::ModelNames
