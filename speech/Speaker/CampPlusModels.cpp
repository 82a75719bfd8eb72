/*
 * Names, fetches and loads the two CAM++ models. The family lists the compiled folders a download
 * has to supply, and the download step hands modelsExist to the shared model set and returns a
 * folder that load can read. The same two name constants drive the file list, the existence check
 * and the loading, so a renamed model changes in one place.
 */
#include "speech/Speaker/CampPlusModels.hpp"

#include <system_error>

#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

const AppLogger& campPlusLogger() {
    // Allocated once and never deleted, so the logger stays usable even while other static objects
    // are being destroyed at exit.
    static const AppLogger* instance = new AppLogger("CampPlusModels");
    return *instance;
}

std::string compiledName(std::string_view name) { return std::string(name) + ".mlmodelc"; }

fs::path compiledFolder(const fs::path& folder, std::string_view name) { return folder / compiledName(name); }

// The compiled model, or else the model package through the shared package
// loader.
std::shared_ptr<vd::ml::Model> loadNamed(const fs::path& folder, std::string_view name,
                                         vd::ml::ComputeUnits computeUnits) {
    return ModelSet::model(folder, name, ModelSet::on(computeUnits), [](const std::string& missing) {
        return ASRError::processingFailed("CAM++ model not found: " + missing);
    });
}

}  // namespace

const ModelFamily& CampPlusModels::family() {
    // A function-local static, so the family is registered once, on the first call, even when
    // several threads arrive together; later calls return the same reference.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "CAM++",
        .repo = Repo::campPlus,
        .requiredFiles =
            [](ModelFamily::VariantText) {
                return ModelFamily::NameSet{compiledName(preprocessorName), compiledName(modelName)};
            },
    });
    return family;
}

fs::path CampPlusModels::defaultFolder() { return ModelLocation{family()}.folder(); }

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler,
                                  const vd::exec::CancelToken& cancel) {
    const ModelSet set(family(), std::nullopt, ModelSet::Naming::models("CAM++", campPlusLogger(), {}, false));
    return set.download(modelsExist, std::nullopt, force, progressHandler, cancel);
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    CampPlusModels models;
    models.preprocessor = loadNamed(folder, preprocessorName, vd::ml::ComputeUnits::cpuOnly);
    // If this second load throws, the shared pointer already held in the local struct releases the
    // preprocessor, and the caller never receives a half-filled pair.
    models.model = loadNamed(folder, modelName, vd::ml::ComputeUnits::cpuAndGPU);
    campPlusLogger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler,
                                               const vd::exec::CancelToken& cancel) {
    return load(download(false, progressHandler, cancel));
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
    // With an error code the checks do not throw; a path that cannot be examined counts as absent.
    std::error_code error;
    return fs::exists(compiledFolder(folder, preprocessorName), error) &&
           fs::exists(compiledFolder(folder, modelName), error);
}

}  // namespace vd::speech
