/*
 * Fills a model family's folder and loads models from it, logging the steps when the set has a
 * naming. The three-argument fill() holds the order of work: check the folder or delete it,
 * announce, fetch, announce again. download() runs through it, supplying a presence check and the
 * hub's fetch as callbacks. The fetching methods pass the stored location and download settings on
 * to ModelHub.
 */
#include "speech/Shared/ModelSet/ModelSet.hpp"

#include <system_error>

#include "speech/Shared/Download/ModelCache.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

// The detail is joined on without a space and must bring its own: " (int8)" gives "Downloading
// NAME models (int8) from HuggingFace...". The logger is kept by reference, so it must outlive
// every set that holds the naming.
ModelSet::Naming ModelSet::Naming::models(const std::string& name, const AppLogger& logger,
                                          const std::string& downloadDetail, bool logsDownloaded) {
    return {logger, name + " models already present at: ",
            "Downloading " + name + " models" + downloadDetail + " from HuggingFace...",
            logsDownloaded ? "Successfully downloaded " + name + " models" : std::string()};
}

ModelSet::ModelSet(const ModelFamily& family, const std::optional<fs::path>& modelsRoot, std::optional<Naming> naming)
    : location_{family, modelsRoot.value_or(ModelLocation::defaultRoot())}, naming_(std::move(naming)) {}

ModelSet::ModelSet(const ModelLocation& location, std::optional<Naming> naming)
    : location_(location), naming_(std::move(naming)) {}

ModelSet ModelSet::holding(const ModelFamily& family, const fs::path& repositoryFolder, std::optional<Naming> naming) {
    return ModelSet(ModelLocation::holding(family, repositoryFolder), std::move(naming));
}

ModelSet ModelSet::withDownloadConfig(const DownloadConfig& config) const {
    // Works on a copy, so the set it is called on keeps its own settings.
    ModelSet set = *this;
    set.download_ = config;
    return set;
}

void ModelSet::say(const std::string& line, const std::string& after) const {
    if (naming_ && !line.empty()) naming_->logger.info(line + after);
}

fs::path ModelSet::fill(const std::function<bool()>& isPresent, const std::function<void()>& fetch,
                        const Fill& how) const {
    // Only the log line and the return value use this path; deletion below always acts on
    // folder().
    const fs::path shown = how.shown.value_or(folder());
    if (how.force) {
        if (how.strictDelete) {
            std::error_code error;
            // symlink_status looks at a link itself, so a dangling link also counts as existing
            // and is removed. remove_all without an error code throws, which ends the call before
            // anything is fetched.
            if (fs::exists(fs::symlink_status(folder(), error))) fs::remove_all(folder());
        } else {
            std::error_code ignored;
            // A failed deletion is dropped, and the fetch then runs over whatever is left.
            fs::remove_all(folder(), ignored);
        }
    } else if (isPresent()) {
        // The test comes before the call because the argument already dereferences naming_, too
        // early for the check inside say().
        if (naming_) say(naming_->found, shown.string());
        return shown;
    }
    if (naming_) say(naming_->downloading);
    // An exception from here skips the downloaded line, so that line is said only after a fetch
    // that returned.
    fetch();
    if (naming_) say(naming_->downloaded);
    return shown;
}

fs::path ModelSet::fill(const std::function<bool()>& isPresent, const std::function<void()>& fetch) const {
    return fill(isPresent, fetch, Fill());
}

void ModelSet::fetch(VariantText variant, const DownloadProgressHandler& progress,
                     const vd::exec::CancelToken& cancel) const {
    ModelHub::download(location_, variant, {}, download_, progress, std::nullopt, cancel);
}

fs::path ModelSet::download(const std::function<bool(const fs::path&)>& isPresent, VariantText variant, bool force,
                            const DownloadProgressHandler& progress, const vd::exec::CancelToken& cancel) const {
    // Capturing by reference is fine here because fill() runs both callbacks before it returns.
    return fill([&] { return isPresent(folder()); }, [&] { fetch(variant, progress, cancel); }, {.force = force});
}

void ModelSet::fetchSubfolder(const std::string& subPath, const DownloadProgressHandler& progress,
                              const vd::exec::CancelToken& cancel, ModelHub::SkipPredicate skip) const {
    ModelHub::SubdirectoryDownload options;
    options.config = download_;
    options.progressHandler = progress;
    options.shouldSkip = std::move(skip);
    ModelHub::downloadSubdirectory(location_.family.repo, subPath, folder(), options, cancel);
}

bool ModelSet::isCurrent(const NameSet& required) const { return ModelHub::missingFiles(location_, required).empty(); }

ModelHub::LoadedModels ModelSet::fetchModels(const std::vector<std::string>& names, vd::ml::ComputeUnits units,
                                             VariantText variant, const DownloadProgressHandler& progress,
                                             const vd::exec::CancelToken& cancel) const {
    return ModelHub::loadModels(location_, names, units, variant, download_, progress, cancel);
}

bool ModelSet::present(const fs::path& folder, const NameSet& required) {
    return ModelCache::incompleteFiles(folder, required, true).empty();
}

bool ModelSet::exists(const fs::path& path) {
    std::error_code error;
    // With the error code overload, a path that cannot be examined gives false instead of
    // throwing.
    return fs::exists(path, error);
}

vd::ml::ModelConfiguration ModelSet::on(vd::ml::ComputeUnits units) {
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace vd::speech
