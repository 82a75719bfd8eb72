#pragma once

// A family's set of models in the cache, as one piece of code: the family
// lists its files (its ModelFamily and the names a variant needs), and the
// set is fetched into the family's folder under a models root, checked,
// loaded with each model's compute units and kept by the family's own
// record. A family fills in only its names, its variant text, its log lines
// and its load step; where the files come from, when they are fetched again
// and in which order the lines are said are the same for every family.
//
//   const ModelSet set{family(), modelsRoot, ModelSet::Naming::models("Paraformer", logger)};
//   return set.downloadAndLoad(requiredFiles(precision), rawValue(precision), progress,
//                              [&] { return load(set.folder(), precision); }, cancel);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/CompiledOrPackage.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

namespace vd::speech {

class ModelSet {
public:
    using NameSet = ModelFamily::NameSet;
    using VariantText = ModelFamily::VariantText;

    // How the set speaks of itself while its folder is filled. An empty line
    // is not said.
    struct Naming {
        const AppLogger& logger;
        // Said before the folder when it is whole already.
        std::string found;
        // Said when a download starts.
        std::string downloading;
        // Said when the download has ended.
        std::string downloaded;

        // The recognisers' lines: "NAME models already present at: FOLDER",
        // "Downloading NAME modelsDETAIL from HuggingFace..." and, when
        // LOGS_DOWNLOADED, "Successfully downloaded NAME models".
        static Naming models(const std::string& name, const AppLogger& logger, const std::string& downloadDetail = {},
                             bool logsDownloaded = true);
    };

    // How fill() brings a folder up.
    struct Fill {
        // The folder said in the log and returned: the set's own when unset,
        // or the one a caller named (whose namesake the set fills).
        std::optional<std::filesystem::path> shown;
        // Download anew: the set's folder is deleted first and the check is
        // skipped.
        bool force = false;
        // With FORCE, a folder that cannot be deleted is an error (thrown)
        // rather than left for the download to complete.
        bool strictDelete = false;
    };

    // The set of FAMILY under MODELS_ROOT (none: the model cache's root).
    ModelSet(const ModelFamily& family, const std::optional<std::filesystem::path>& modelsRoot,
             std::optional<Naming> naming = std::nullopt);
    // The set at LOCATION.
    explicit ModelSet(const ModelLocation& location, std::optional<Naming> naming = std::nullopt);
    // The set a caller names by its folder, REPOSITORY_FOLDER: the hub fills
    // that folder when it bears the family's folder name, its namesake
    // beside it otherwise (ModelLocation::holding).
    static ModelSet holding(const ModelFamily& family, const std::filesystem::path& repositoryFolder,
                            std::optional<Naming> naming = std::nullopt);

    const ModelLocation& location() const { return location_; }
    // The same set, fetched with CONFIG (a caller's ceiling for a file the
    // hub lists without a size, say) rather than the downloader's defaults.
    ModelSet withDownloadConfig(const DownloadConfig& config) const;
    // The family's folder under the root.
    std::filesystem::path folder() const { return location_.folder(); }
    // The files the family needs for VARIANT.
    NameSet required(VariantText variant = std::nullopt) const { return location_.family.required(variant); }

    // Checks the folder against the repository's revision and REQUIRED,
    // downloads what is missing (VARIANT names the family's variant), runs
    // LOAD (which reads folder()) and returns its value; a load that fresh
    // files could cure is repaired once (ModelHub::loadWithRecovery).
    template <typename Load>
    auto downloadAndLoad(const NameSet& required, VariantText variant, const DownloadProgressHandler& progress,
                         Load&& load, const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const {
        return ModelHub::loadWithRecovery(location_, required, variant, download_, progress, std::forward<Load>(load),
                                          cancel);
    }

    // The folder (Fill::shown), unless IS_PRESENT() finds it whole: then
    // FETCH() brings the files, between the downloading and the downloaded
    // lines. With Fill::force the set's folder is deleted first and always
    // fetched. FETCH's errors pass through.
    std::filesystem::path fill(const std::function<bool()>& isPresent, const std::function<void()>& fetch,
                               const Fill& how) const;
    std::filesystem::path fill(const std::function<bool()>& isPresent, const std::function<void()>& fetch) const;

    // The hub's download of the family's files of VARIANT (a download without
    // one brings the default variant's only) into the folder.
    void fetch(VariantText variant, const DownloadProgressHandler& progress,
               const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // fill() with IS_PRESENT(folder) and the hub's download of VARIANT:
    // FORCE deletes the folder first (an error doing so is ignored) and
    // always downloads. Download errors pass through.
    std::filesystem::path download(const std::function<bool(const std::filesystem::path&)>& isPresent,
                                   VariantText variant, bool force, const DownloadProgressHandler& progress,
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // SUBPATH of the family's repository (minus what SKIP refuses) brought
    // into the folder (ModelHub::downloadSubdirectory).
    void fetchSubfolder(const std::string& subPath, const DownloadProgressHandler& progress,
                        const vd::exec::CancelToken& cancel, ModelHub::SkipPredicate skip = {}) const;

    // True when the folder holds every file of REQUIRED whole, for the
    // repository's revision (ModelHub::missingFiles).
    bool isCurrent(const NameSet& required) const;

    // The compiled models NAMES of the folder, each loaded with UNITS, by
    // name: fetched first when missing (VARIANT names the family's files for
    // the hub), and a load that fails deletes the named models and fetches
    // them once more (ModelHub::loadModels).
    ModelHub::LoadedModels fetchModels(const std::vector<std::string>& names, vd::ml::ComputeUnits units,
                                       VariantText variant, const DownloadProgressHandler& progress,
                                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // fetchModels(), the models in the order of NAMES; NOT_LOADED(name) is
    // thrown for a name the hub gave no model.
    template <typename NotLoaded>
    std::vector<std::shared_ptr<vd::ml::Model>> loadModels(const std::vector<std::string>& names,
                                                           vd::ml::ComputeUnits units, VariantText variant,
                                                           const DownloadProgressHandler& progress,
                                                           const vd::exec::CancelToken& cancel,
                                                           NotLoaded&& notLoaded) const {
        const ModelHub::LoadedModels loaded = fetchModels(names, units, variant, progress, cancel);
        std::vector<std::shared_ptr<vd::ml::Model>> models;
        models.reserve(names.size());
        for (const auto& name : names) {
            const auto found = loaded.find(name);
            if (found == loaded.end() || !found->second) throw notLoaded(name);
            models.push_back(found->second);
        }
        return models;
    }

    // The one compiled model NAME, likewise.
    template <typename NotLoaded>
    std::shared_ptr<vd::ml::Model> loadModel(const std::string& name, vd::ml::ComputeUnits units, VariantText variant,
                                             const DownloadProgressHandler& progress,
                                             const vd::exec::CancelToken& cancel, NotLoaded&& notLoaded) const {
        return loadModels({name}, units, variant, progress, cancel, std::forward<NotLoaded>(notLoaded)).front();
    }

    // True when FOLDER holds every file of REQUIRED complete.
    static bool present(const std::filesystem::path& folder, const NameSet& required);
    // True when every one of NAMES exists in FOLDER (its contents unchecked).
    template <typename Names>
    static bool allExist(const std::filesystem::path& folder, const Names& names) {
        for (const auto& name : names) {
            if (!exists(folder / name)) return false;
        }
        return true;
    }

    // A configuration that asks for UNITS and changes nothing else.
    static vd::ml::ModelConfiguration on(vd::ml::ComputeUnits units);

    // NAME of FOLDER, compiled or as a package (loadCompiledOrPackage);
    // NOT_FOUND(name) is thrown when the folder holds it in neither form.
    template <typename NotFound>
    static std::shared_ptr<vd::ml::Model> model(const std::filesystem::path& folder, std::string_view name,
                                                const vd::ml::ModelConfiguration& configuration, NotFound&& notFound) {
        auto loaded = loadCompiledOrPackage(folder, name, configuration);
        if (!loaded) throw std::forward<NotFound>(notFound)(std::string(name));
        return loaded;
    }

private:
    // Whether PATH exists, an error reading it counting as no.
    static bool exists(const std::filesystem::path& path);
    void say(const std::string& line, const std::string& after = {}) const;

    ModelLocation location_;
    std::optional<Naming> naming_;
    DownloadConfig download_ = DownloadConfig::defaults();
};

// The operations of a family whose set comes in variants (a precision), for
// the family's record SET to inherit. SET fills in its family(),
// requiredFiles(variant), naming() and load(folder, variant), and
// rawValue(variant) names a variant for the hub (the value-initialised
// VARIANT is the default one).
template <typename Set, typename Variant>
struct VariantModelSet {
    // The set under MODELS_ROOT (default: the model cache), downloaded when
    // incomplete; a set that fails to load is fetched again once.
    static Set downloadAndLoad(Variant variant = Variant{}, const DownloadProgressHandler& progressHandler = {},
                               const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        const ModelSet set = at(modelsRoot);
        const std::filesystem::path folder = set.folder();
        return set.downloadAndLoad(
            Set::requiredFiles(variant), rawValue(variant), progressHandler, [&] { return Set::load(folder, variant); },
            cancel);
    }

    // The set's folder, filled when incomplete; FORCE deletes it first and
    // always downloads. The variant is named to the hub, which fetches a
    // family's files per variant. Download errors pass through.
    static std::filesystem::path download(Variant variant = Variant{}, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        return at(modelsRoot)
            .download([&](const std::filesystem::path& folder) { return modelsExist(folder, variant); },
                      rawValue(variant), force, progressHandler, cancel);
    }

    // True when FOLDER holds every file of VARIANT complete.
    static bool modelsExist(const std::filesystem::path& folder, Variant variant = Variant{}) {
        return ModelSet::present(folder, Set::requiredFiles(variant));
    }

private:
    static ModelSet at(const std::optional<std::filesystem::path>& modelsRoot) {
        return ModelSet(Set::family(), modelsRoot, Set::naming());
    }
};

}  // namespace vd::speech
