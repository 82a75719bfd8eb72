/*
 * Maps a precision to its model and vocabulary names and loads them into one set. The precision
 * also travels as text: the family receives a variant string, turns it back into a precision and
 * lists the files for it, while load() uses the model names without their extension.
 */
#include "speech/ASR/Paraformer/ParaformerModels.hpp"

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Shared/PieceVocabulary.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::ParaformerZh;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger* logger = new AppLogger("ParaformerModels");
    return *logger;
}

// The callback returns the error instead of throwing it, which gives a missing model this set's
// own message.
std::shared_ptr<vd::ml::Model> loadNamed(std::string_view name, const fs::path& folder,
                                         const vd::ml::ModelConfiguration& configuration) {
    return ModelSet::model(folder, name, configuration, [](const std::string& missing) {
        return ASRError::processingFailed("Paraformer model not found: " + missing);
    });
}

// Anything but "int8", including no variant at all, means fp16. The text must match what
// rawValue() returns.
ParaformerPrecision precisionOf(ModelFamily::VariantText variant) {
    return variant && *variant == "int8" ? ParaformerPrecision::int8 : ParaformerPrecision::fp16;
}

}  // namespace

std::string_view rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

ModelFamily::NameSet ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    const bool int8 = precision == ParaformerPrecision::int8;
    // Only the encoder and decoder differ by precision. These choices must agree with those in
    // load(), or a complete download could lack a model that load() asks for.
    return ModelNames::nameSet({names::preprocessorFile, int8 ? names::encoderInt8File : names::encoderFile,
                                names::cifAlphasFile, int8 ? names::decoderInt8File : names::decoderFile,
                                names::vocabularyFile});
}

const ModelFamily& ParaformerModels::family() {
    // The static reference makes registration happen once, even when several threads call this
    // first.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Paraformer",
        .repo = Repo::paraformerLargeZh,
        .requiredFiles = [](ModelFamily::VariantText variant) { return requiredFiles(precisionOf(variant)); },
    });
    return family;
}

ModelSet::Naming ParaformerModels::naming() { return ModelSet::Naming::models("Paraformer", modelsLogger()); }

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    const auto cpu = ModelSet::on(vd::ml::ComputeUnits::cpuOnly);
    const auto neural = ModelSet::on(vd::ml::ComputeUnits::cpuAndNeuralEngine);
    const bool int8 = precision == ParaformerPrecision::int8;
    // If a later step throws, the models already loaded are released with this local set, so
    // callers never see a partial one.
    ParaformerModels models;
    models.preprocessor = loadNamed(names::preprocessor, folder, cpu);
    models.encoder = loadNamed(int8 ? names::encoderInt8 : names::encoder, folder, neural);
    models.cifAlphas = loadNamed(names::cifAlphas, folder, neural);
    models.decoder = loadNamed(int8 ? names::decoderInt8 : names::decoder, folder, neural);
    models.vocabulary = loadPieceVocabulary(folder / names::vocabularyFile);
    modelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace vd::speech
