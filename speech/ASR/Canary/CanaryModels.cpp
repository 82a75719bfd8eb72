/*
 * Gets the Canary model files into a folder and turns them into a loaded model set. Downloading
 * and loading are separate steps joined by the folder path, and both take the precision, which
 * must be the same in each because it picks the encoder and decoder file names. A set is returned
 * only when its four models and the vocabulary have loaded, since an error on the way leaves by
 * exception.
 */
#include "speech/ASR/Canary/CanaryModels.hpp"

#include <string>

#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

// Allocated once and never deleted, so the logger stays usable while other statics are destroyed
// at exit.
const AppLogger& canaryModelsLogger() {
    static const AppLogger* logger = new AppLogger("CanaryModels");
    return *logger;
}

std::shared_ptr<vd::ml::Model> loadNamed(const fs::path& folder, std::string_view name,
                                         const vd::ml::ModelConfiguration& configuration) {
    // The callback supplies the error for a missing model, so the shared loader reports it in
    // Canary's own words.
    return ModelSet::model(folder, name, configuration, [](const std::string& missing) {
        return ASRError::processingFailed("Canary model not found: " + missing);
    });
}

}  // namespace

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler,
                                const std::optional<fs::path>& modelsRoot, const vd::exec::CancelToken& cancel) {
    const ModelSet set(
        canary::modelFamily(), modelsRoot,
        ModelSet::Naming::models("Canary", canaryModelsLogger(), " (" + std::string(rawValue(precision)) + ")"));
    // The folder check and the variant text both come from the same precision. The family's
    // callback parses that text back into a precision, so the files fetched are those the check
    // looks for.
    return set.download([&](const fs::path& folder) { return modelsExist(folder, precision); }, rawValue(precision),
                        force, progressHandler, cancel);
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
    // The compute units the platform's runtimes would be asked for, per
    // precision; the models here all run on the CPU.
    const auto preprocessorUnits = ModelSet::on(vd::ml::ComputeUnits::cpuOnly);
    // Encoder and decoder share one configuration: int8 asks for the CPU alone, the other
    // precisions for the CPU and neural engine.
    const auto encoderDecoderUnits = ModelSet::on(
        precision == CanaryPrecision::int8 ? vd::ml::ComputeUnits::cpuOnly : vd::ml::ComputeUnits::cpuAndNeuralEngine);
    const auto projectionUnits = ModelSet::on(vd::ml::ComputeUnits::cpuAndNeuralEngine);
    CanaryModels models;
    models.preprocessor = loadNamed(folder, ModelNames::Canary::preprocessor, preprocessorUnits);
    models.encoder = loadNamed(folder, ModelNames::Canary::encoderName(precision), encoderDecoderUnits);
    models.decoder = loadNamed(folder, ModelNames::Canary::decoderName(precision), encoderDecoderUnits);
    models.projection = loadNamed(folder, ModelNames::Canary::projection, projectionUnits);
    // The vocabulary is read last, so a missing model is reported before a problem with the
    // vocabulary.
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::Canary::vocabularyFile);
    canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler,
                                           const std::optional<fs::path>& modelsRoot,
                                           const vd::exec::CancelToken& cancel) {
    // The download has to finish first, as its result is the folder to load from. Force is off, so
    // files already in place are kept.
    return load(download(precision, false, progressHandler, modelsRoot, cancel), precision);
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
    return ModelSet::allExist(folder, ModelNames::Canary::requiredModels(precision));
}

}  // namespace vd::speech
