/*
 * Maps an encoder precision to file names, registers the model family for download, and loads the
 * preprocessor, encoder and vocabulary from a folder. The same encoderName choice feeds both
 * requiredFiles and load, so the encoder that is fetched is the one that is opened. The download
 * side knows the precision only as variant text, which precisionOf reads in the spellings that
 * rawValue writes.
 */
#include "speech/ASR/SenseDadez/SenseDadezModels.hpp"

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Shared/PieceVocabulary.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::SenseDadez;

namespace {

// Created on the first call and never deleted, so code running during static destruction can still
// log through it.
const AppLogger& modelsLogger() {
    static const AppLogger* logger = new AppLogger("SenseDadezModels");
    return *logger;
}

std::shared_ptr<vd::ml::Model> loadNamed(std::string_view name, const fs::path& folder,
                                         const vd::ml::ModelConfiguration& configuration) {
    return ModelSet::model(folder, name, configuration, [](const std::string& missing) {
        return ASRError::processingFailed("SenseDadez model not found: " + missing);
    });
}

// No variant, or text other than "int8" and "fp32", selects fp16, so an unknown variant is not an
// error here.
SenseDadezEncoderPrecision precisionOf(ModelFamily::VariantText variant) {
    if (variant && *variant == "int8") return SenseDadezEncoderPrecision::int8;
    if (variant && *variant == "fp32") return SenseDadezEncoderPrecision::fp32;
    return SenseDadezEncoderPrecision::fp16;
}

std::string_view encoderName(SenseDadezEncoderPrecision precision) {
    switch (precision) {
        case SenseDadezEncoderPrecision::int8: return names::encoderInt8;
        case SenseDadezEncoderPrecision::fp32: return names::encoderFp32;
        case SenseDadezEncoderPrecision::fp16: break;
    }
    return names::encoder;
}

}  // namespace

// Relies on the buckets being in ascending order: 128 frames give 128, 129 give 256, and 0 gives
// 128. With 1801 frames the result is 1800, which is less than was asked, so a caller can't assume
// that its frames fit.
int SenseDadezConfig::pickBucket(std::int64_t frames) {
    for (int bucket : buckets) {
        if (bucket >= frames) return bucket;
    }
    return maxFrames;
}

std::string_view rawValue(SenseDadezEncoderPrecision precision) {
    switch (precision) {
        case SenseDadezEncoderPrecision::int8: return "int8";
        case SenseDadezEncoderPrecision::fp32: return "fp32";
        case SenseDadezEncoderPrecision::fp16: break;
    }
    return "fp16";
}

ModelFamily::NameSet SenseDadezModels::requiredFiles(SenseDadezEncoderPrecision precision) {
    // The encoder constants are bare model names, so the extension is added here: int8 gives
    // "SenseDadezSmall_int8.mlmodelc".
    return {std::string(names::preprocessorFile), std::string(encoderName(precision)) + ".mlmodelc",
            std::string(names::vocabularyFile)};
}

const ModelFamily& SenseDadezModels::family() {
    // The static reference makes the registration happen once, even when several threads make the
    // first call together.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "SenseDadez",
        .repo = Repo::senseDadezSmall,
        .requiredFiles = [](ModelFamily::VariantText variant) { return requiredFiles(precisionOf(variant)); },
    });
    return family;
}

ModelSet::Naming SenseDadezModels::naming() { return ModelSet::Naming::models("SenseDadez", modelsLogger()); }

SenseDadezModels SenseDadezModels::load(const fs::path& folder, SenseDadezEncoderPrecision precision) {
    const auto cpu = ModelSet::on(vd::ml::ComputeUnits::cpuOnly);
    const auto encoderConfiguration =
        ModelSet::on(precision == SenseDadezEncoderPrecision::fp32 ? vd::ml::ComputeUnits::all
                                                                   : vd::ml::ComputeUnits::cpuAndNeuralEngine);
    SenseDadezModels models;
    models.preprocessor = loadNamed(names::preprocessor, folder, cpu);
    models.encoder = loadNamed(encoderName(precision), folder, encoderConfiguration);
    models.vocabulary = loadPieceVocabulary(folder / names::vocabularyFile);
    // Reached only when all three parts have loaded; an exception from any of them leaves load
    // before this line.
    modelsLogger().info("Loaded SenseDadez (encoder: " + std::string(rawValue(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace vd::speech
