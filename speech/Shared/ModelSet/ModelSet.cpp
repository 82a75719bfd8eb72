#include "speech/Shared/ModelSet/ModelSet.hpp"

#include <system_error>

#include "speech/Shared/Download/ModelCache.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

ModelSet::ModelSet(const ModelFamily& family, const std::optional<fs::path>& modelsRoot, Naming naming)
    : location_{family, modelsRoot.value_or(ModelLocation::defaultRoot())}, naming_(std::move(naming)) {}

fs::path ModelSet::download(const std::function<bool(const fs::path&)>& isPresent, VariantText variant, bool force,
                            const DownloadProgressHandler& progress, const vd::exec::CancelToken& cancel) const {
    const fs::path at = folder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(at, ignored);
    } else if (isPresent(at)) {
        naming_.logger.info(naming_.name + " models already present at: " + at.string());
        return at;
    }
    naming_.logger.info("Downloading " + naming_.name + " models" + naming_.downloadDetail + " from HuggingFace...");
    ModelHub::download(location_, variant, {}, DownloadConfig::defaults(), progress, std::nullopt, cancel);
    if (naming_.logsDownloaded) naming_.logger.info("Successfully downloaded " + naming_.name + " models");
    return at;
}

bool ModelSet::present(const fs::path& folder, const NameSet& required) {
    return ModelCache::incompleteFiles(folder, required, true).empty();
}

vd::ml::ModelConfiguration ModelSet::on(vd::ml::ComputeUnits units) {
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace vd::speech
