/*
 * Fetches the FSMN detector's two models and opens them. download() pairs the registered
 * repository description with modelsExist() as its test for a complete folder, and hands back the
 * folder; load() then opens both models from it. downloadAndLoad() runs the two in that order,
 * while load() alone serves a folder that is already filled.
 */
#include "speech/VAD/Fsmn/FsmnVadModels.hpp"

#include <array>

#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

const AppLogger& fsmnModelsLogger() {
    // Allocated once and never freed, so code that still logs while the program shuts down finds a
    // live object.
    static const AppLogger* logger = new AppLogger("FsmnVadModels");
    return *logger;
}

std::shared_ptr<vd::ml::Model> loadNamed(std::string_view name, const fs::path& folder,
                                         vd::ml::ComputeUnits computeUnits) {
    return ModelSet::model(folder, name, ModelSet::on(computeUnits), [](const std::string& missing) {
        return ASRError::processingFailed("FSMN-VAD model not found: " + missing);
    });
}

}  // namespace

const ModelNames::NameSet& ModelNames::FsmnVad::requiredModels() {
    static const NameSet names = nameSet({preprocessorFile, scorerFile});
    return names;
}

const ModelFamily& FsmnVadModels::family() {
    // The static reference makes add() run once, even when several threads arrive together; later
    // calls return the same registration.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "FSMN VAD",
        .repo = Repo::fsmnVad,
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::FsmnVad::requiredModels(); },
    });
    return family;
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler,
                                 const std::optional<fs::path>& modelsRoot, const vd::exec::CancelToken& cancel) {
    const ModelSet set(family(), modelsRoot, ModelSet::Naming::models("FSMN-VAD", fsmnModelsLogger(), {}, false));
    return set.download(modelsExist, std::nullopt, force, progressHandler, cancel);
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels models;
    models.preprocessor = loadNamed(ModelNames::FsmnVad::preprocessor, folder, vd::ml::ComputeUnits::cpuOnly);
    models.scorer = loadNamed(ModelNames::FsmnVad::scorer, folder, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    fsmnModelsLogger().info("Loaded FSMN-VAD models");
    return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler,
                                             const std::optional<fs::path>& modelsRoot,
                                             const vd::exec::CancelToken& cancel) {
    return load(download(false, progressHandler, modelsRoot, cancel));
}

bool FsmnVadModels::modelsExist(const fs::path& folder) {
    // Looks for the compiled names only, so a folder holding just the packages counts as
    // incomplete here although load() could compile them.
    return ModelSet::allExist(folder,
                              std::array{ModelNames::FsmnVad::preprocessorFile, ModelNames::FsmnVad::scorerFile});
}

}  // namespace vd::speech
