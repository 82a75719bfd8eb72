#pragma once

// A family's set of models in the cache, as one piece of code: the family
// lists its files (its ModelFamily and the names a variant needs), and the
// set is fetched into the family's folder under a models root, checked,
// loaded with each model's compute units and kept by the family's own
// record. A family fills in only its names, its variant text and its load
// step; where the files come from, when they are fetched again and what is
// logged on the way are the same for every family.
//
//   const ModelSet set{family(), modelsRoot, {.name = "Paraformer", .logger = logger}};
//   return set.downloadAndLoad(requiredFiles(precision), rawValue(precision), progress,
//                              [&] { return load(set.folder(), precision); }, cancel);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

    // How the set speaks of itself in the log.
    struct Naming {
        // "Paraformer": "Paraformer models already present at: FOLDER".
        std::string name;
        const AppLogger& logger;
        // Said after "models" when a download starts (" (fp16)"); none by
        // default.
        std::string downloadDetail;
        // Whether a finished download is logged ("Successfully downloaded
        // NAME models").
        bool logsDownloaded = true;
    };

    // The set of FAMILY under MODELS_ROOT (none: the model cache's root).
    ModelSet(const ModelFamily& family, const std::optional<std::filesystem::path>& modelsRoot, Naming naming);

    const ModelLocation& location() const { return location_; }
    // The family's folder under the root.
    std::filesystem::path folder() const { return location_.folder(); }

    // Checks the folder against the repository's revision and REQUIRED,
    // downloads what is missing (VARIANT names the family's variant), runs
    // LOAD (which reads folder()) and returns its value; a load that fresh
    // files could cure is repaired once (ModelHub::loadWithRecovery).
    template <typename Load>
    auto downloadAndLoad(const NameSet& required, VariantText variant, const DownloadProgressHandler& progress,
                         Load&& load, const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const {
        return ModelHub::loadWithRecovery(location_, required, variant, DownloadConfig::defaults(), progress,
                                          std::forward<Load>(load), cancel);
    }

    // The folder, filled unless IS_PRESENT(folder) finds it whole: FORCE
    // deletes it first and always downloads. The hub fetches the family's
    // files of VARIANT (a download without one brings the default variant's
    // only). Download errors pass through.
    std::filesystem::path download(const std::function<bool(const std::filesystem::path&)>& isPresent,
                                   VariantText variant, bool force, const DownloadProgressHandler& progress,
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // True when FOLDER holds every file of REQUIRED complete.
    static bool present(const std::filesystem::path& folder, const NameSet& required);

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
    ModelLocation location_;
    Naming naming_;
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
