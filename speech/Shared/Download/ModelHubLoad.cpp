// Loading a model set with one delete-and-download recovery, the size
// diagnosis after a second failure, and clearing the caches.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/paths/Paths.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelCachePreservingError.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RepositoryFolderLock.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/SystemInfo.hpp"
#include "platform/text/CFormat.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

// ["a", "b"]
std::string quotedList(const std::vector<std::string>& names) {
    // An empty list gives "[]". Names go in unescaped; the result is used in log lines only.
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

// An exception_ptr cannot be inspected directly, so the error is rethrown and sorted by the catch
// clauses. The pointer must not be null; the callers of keepsCache take it from
// current_exception() inside a handler, which guarantees that.
bool preservesCache(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ModelCachePreservingError& e) {
        // The type alone does not save the cache: the error's own preservesModelCache() must also
        // say so.
        return e.preservesModelCache();
    } catch (...) {
        return false;
    }
}

// The first rows of the classification: failures that keep the cache.
// Logs its line and returns true when one of them matches.
bool keepsCache(const std::exception_ptr& error, bool considerPreservingErrors) {
    const std::string description = localizedDescription(error);
    const AppLogger& log = ModelHub::logger();
    // Tested first, so that no failure while offline leads to a purge: the deleted files could not
    // be fetched again in this mode.
    if (HFClient::offlineMode()) {
        log.warning("Offline mode: load failed and re-download blocked. " + description);
        return true;
    }
    if (RetryPolicy::isCancellation(error)) {
        log.info("Load cancelled; preserving model cache. " + description);
        return true;
    }
    if (RetryPolicy::isRetryable(error)) {
        log.warning("Load failed with transient network error; preserving model cache for resume. " + description);
        return true;
    }
    // Asked only on request. loadWithRecoveryImpl passes true; loadModels passes false, so there
    // such an error is treated like any other that gets this far.
    if (considerPreservingErrors && preservesCache(error)) {
        log.warning("Load failed for a reason outside the model cache; preserving it. " + description);
        return true;
    }
    // False is the caller's permission to purge and try once more.
    return false;
}

std::string formatMilliseconds(double ms) {
    // Two decimals, so 1234.5 becomes "1234.50".
    const std::string buffer = vd::text::formatC("%.2f", ms);
    return buffer;
}

}  // namespace

// The quiet form, used for plain queries; ensureCached passes false instead because it is about to
// act on the answer.
std::vector<std::string> ModelHub::missingFiles(const ModelLocation& at, const NameSet& required) {
    return missingFiles(at, required, true);
}

// Checks the revision first and the files second. When the folder holds another revision than the
// one wanted, all required names come back even if the files exist, so that a download replaces
// the set instead of mixing revisions.
std::vector<std::string> ModelHub::missingFiles(const ModelLocation& at, const NameSet& required, bool quietly) {
    const Repo repo = at.family.repo;
    const fs::path repoFolder = at.folder();
    // The revision overrides take part here, so changing an override is enough to make a folder
    // with an older marker count as missing.
    const std::string expected = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const std::vector<std::string> everything(required.begin(), required.end());  // already sorted

    if (const auto marker = ModelCache::readRevisionMarker(repoFolder)) {
        // Trimming keeps a trailing newline in the marker from looking like another revision. A
        // marker that yields no text counts as a mismatch.
        const auto text = text::trimmedUtf8(*marker);
        return text && *text == expected ? at.family.incompleteIn(repoFolder, required, quietly) : everything;
    }
    // A folder without a marker is accepted as the default revision only. If an override asks for
    // "v2", every required name is reported missing; without an override away from the default,
    // just the incomplete ones are.
    return expected == Repo::defaultRevision ? at.family.incompleteIn(repoFolder, required, quietly) : everything;
}

bool ModelHub::isDownloaded(const ModelLocation& at, VariantText variant) {
    // The revision rule applies here too: a complete folder of the wrong revision is not
    // "downloaded", unless nothing is required.
    return missingFiles(at, at.family.required(variant)).empty();
}

// Returns true only if it ran a download, which loadModelsOnce uses to fill a gap in the progress.
// The check covers "needed"; "extra" is the part of it outside the variant's standard set and is
// merely handed on to download(). The callers in this file reach it with the folder lock held.
bool ModelHub::ensureCached(const ModelLocation& at, const NameSet& needed, const NameSet& extra, VariantText variant,
                            const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                            const vd::exec::CancelToken& cancel) {
    const Repo repo = at.family.repo;
    const fs::path repoFolder = at.folder();
    const std::vector<std::string> missing = missingFiles(at, needed, false);

    if (missing.empty()) {
        logger().info("Found " + repo.folderName() + " locally, no download needed");
        return false;
    }
    // Reached only when something is missing, so a complete cache still loads offline.
    if (HFClient::offlineMode()) {
        logger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() + ": " +
                       quotedList(missing));
        throw DownloadError::modelMissing(repo.folderName(), missing);
    }
    logger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " + quotedList(missing));
    download(at, variant, extra, config, progressHandler, std::nullopt, cancel);
    return true;
}

// Runs the caller's load() at most twice. The first failure is sorted by keepsCache: either it
// goes straight to the caller, or the cache is purged, fetched again and load() repeated. load()
// must therefore tolerate being called again after it has thrown.
void ModelHub::loadWithRecoveryImpl(const ModelLocation& at, const NameSet& requiredFiles, VariantText variant,
                                    const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                    const std::function<void()>& load, const vd::exec::CancelToken& cancel) {
    SystemInfo::logOnce(logger());
    const fs::path repoFolder = at.folder();
    // Held until the function returns, so that check, download, load, purge and retry are one unit
    // for other holders of this folder's lock.
    const RepositoryFolderLock folderLock(repoFolder, cancel);

    const NameSet standard = at.family.required(variant);
    NameSet extra;
    // Needs both sets sorted the same way, which NameSet provides. With required {a, b, x} and
    // standard {a, b, c} the result is {x}; c is not checked by ensureCached, as it is not in
    // requiredFiles.
    std::set_difference(requiredFiles.begin(), requiredFiles.end(), standard.begin(), standard.end(),
                        std::inserter(extra, extra.end()));

    // Stands outside the try block on purpose of the flow: a failed download goes directly to the
    // caller and is not taken for a corrupted cache.
    ensureCached(at, requiredFiles, extra, variant, config, progressHandler, cancel);
    try {
        load();
        return;
    } catch (...) {
        const auto error = std::current_exception();
        // A bare throw passes on the original exception object with its type intact.
        if (keepsCache(error, true)) throw;
        logger().warning("First load failed: " + localizedDescription(error));
        logger().info("Deleting cache and re-downloading…");
        // The whole folder goes, because an error from load() does not tell which file caused it.
        ModelCache::purgeCorruptedCache(repoFolder);
    }

    // Looks at the folder again after the purge and downloads what is now missing.
    ensureCached(at, requiredFiles, extra, variant, config, progressHandler, cancel);
    try {
        load();
    } catch (...) {
        const auto error = std::current_exception();
        // A cancelled retry says nothing about the files, so the diagnosis and its remote listing
        // are skipped.
        if (RetryPolicy::isCancellation(error)) throw;
        logLoadFailureSizeDiagnosis(at, requiredFiles, cancel);
        // Still rethrows the load error: exceptions raised during the diagnosis are caught inside
        // it, and once they are handled this handler's exception is the current one again.
        throw;
    }
}

// Same recovery scheme as loadWithRecoveryImpl, with two differences: the download is inside the
// try block, so its errors are classified too, and the purge is given only the requested names
// instead of the whole folder.
ModelHub::LoadedModels ModelHub::loadModels(const ModelLocation& at, const std::vector<std::string>& modelNames,
                                            vd::ml::ComputeUnits computeUnits, VariantText variant,
                                            const DownloadConfig& config,
                                            const DownloadProgressHandler& progressHandler,
                                            const vd::exec::CancelToken& cancel) {
    SystemInfo::logOnce(logger());
    const fs::path repoFolder = at.folder();
    // Covers both attempts; loadModelsOnce takes no lock of its own and relies on this one.
    const RepositoryFolderLock folderLock(repoFolder, cancel);
    try {
        return loadModelsOnce(at, modelNames, computeUnits, variant, config, progressHandler, cancel);
    } catch (...) {
        const auto error = std::current_exception();
        if (keepsCache(error, false)) throw;
        logger().warning("First load failed: " + localizedDescription(error));
        std::string names;
        for (std::size_t i = 0; i < modelNames.size(); ++i) {
            if (i > 0) names += ", ";
            names += modelNames[i];
        }
        logger().info("Deleting " + names + " and re-downloading…");
        ModelCache::purgeCorruptedFiles(modelNames, repoFolder);
    }
    try {
        return loadModelsOnce(at, modelNames, computeUnits, variant, config, progressHandler, cancel);
    } catch (...) {
        const auto error = std::current_exception();
        if (RetryPolicy::isCancellation(error)) throw;
        // Rebuilds the set that loadModelsOnce checked, the variant's files plus the requested
        // names, so the diagnosis looks at the same files.
        NameSet wanted = at.family.required(variant);
        wanted.insert(modelNames.begin(), modelNames.end());
        logLoadFailureSizeDiagnosis(at, wanted, cancel);
        throw;
    }
}

// One attempt without recovery: fill the cache, then validate and load each model in the order
// given. Any exception leaves at once and drops the models loaded so far.
ModelHub::LoadedModels ModelHub::loadModelsOnce(const ModelLocation& at, const std::vector<std::string>& modelNames,
                                                vd::ml::ComputeUnits computeUnits, VariantText variant,
                                                const DownloadConfig& config,
                                                const DownloadProgressHandler& progressHandler,
                                                const vd::exec::CancelToken& cancel) {
    SystemInfo::logOnce(logger());
    fs::create_directories(at.root);

    const NameSet standard = at.family.required(variant);
    NameSet extra;
    for (const auto& name : modelNames) {
        if (!standard.count(name)) extra.insert(name);
    }
    // The standard files are checked as well as the requested models, so a missing standard file
    // triggers a download even if no requested name refers to it.
    NameSet needed = standard;
    needed.insert(modelNames.begin(), modelNames.end());

    const bool downloaded = ensureCached(at, needed, extra, variant, config, progressHandler, cancel);
    // Loading uses the upper half of the progress range. Without a download nothing has reported
    // the lower half, so it is marked as done here.
    if (!downloaded && progressHandler) progressHandler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});

    const vd::ml::ModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    const fs::path repoFolder = at.folder();
    LoadedModels models;
    const std::size_t n = modelNames.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = modelNames[i];
        const fs::path bundle = repoFolder / name;
        // Checked before the loader sees the bundle, so a broken layout surfaces as an error that
        // loadModels can classify.
        ModelCache::validateCompiledModelLayout(bundle, name);
        if (progressHandler) {
            // Reported before each model is loaded. Four models give 0.5, 0.625, 0.75 and 0.875,
            // and 1.0 follows after the loop; with no models the loop is skipped, so n is never
            // zero in the division.
            progressHandler(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
                                             DownloadPhase::compiling(name)});
        }
        // A steady clock, so changes to the system time cannot distort the measured duration.
        const auto start = std::chrono::steady_clock::now();
        auto model = vd::ml::loadModel(bundle, configuration);
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A name listed twice is loaded twice, and the later model replaces the earlier one.
        models[name] = std::move(model);
        logger().info("Compiled model " + name + " in " + formatMilliseconds(elapsedMs) +
                      " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler(DownloadProgress{1.0, DownloadPhase::compiling("")});
    return models;
}

// Only logs; it changes neither the cache nor the error that its callers rethrow. It compares the
// files on disk with the remote listing to tell a truncated download from a failure with another
// cause.
void ModelHub::logLoadFailureSizeDiagnosis(const ModelLocation& at, const NameSet& requiredFiles,
                                           const vd::exec::CancelToken& cancel) {
    if (HFClient::offlineMode()) return;
    const Repo repo = at.family.repo;
    const fs::path repoFolder = at.folder();
    // The listing must be for the same mapped revision that missingFiles expects, or the sizes
    // would belong to other files.
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const auto subPath = repo.subPath();
    std::vector<std::string> wanted;
    // Remote paths start at the repository root, so with sub-path "int8" the name "enc.mlmodelc"
    // becomes "int8/enc.mlmodelc".
    for (const auto& name : requiredFiles) wanted.push_back(subPath ? *subPath + "/" + name : name);

    std::vector<RemoteFile> listed;
    try {
        listed = HFTreeLister::listTree(
            repo.remotePath(), revision, subPath.value_or(""),
            [&](const std::string& path, bool isFolder) {
                for (const auto& w : wanted) {
                    // The added slash keeps "enc.mlmodelc2" from matching "enc.mlmodelc", while
                    // everything inside the bundle folder does match.
                    if (path == w || text::startsWith(path, w + "/")) return true;
                    // Folders above a wanted name must pass too, or the walk would not get down to
                    // it: "int8" is accepted for the sake of "int8/enc.mlmodelc".
                    if (isFolder && text::startsWith(w, path + "/")) return true;
                }
                return false;
            },
            HFTreeLister::fetch(HFClient::session(), cancel));
    } catch (...) {
        // No listing means no comparison, so the function ends without a verdict on the files.
        logger().warning("Load-failure size diagnosis unavailable: " + localizedDescription(std::current_exception()));
        return;
    }

    const auto undersized = ModelCache::undersizedFiles(listed, repoFolder, subPath);
    // This list alone picks the message: one undersized file is enough to point at the cache, none
    // points away from it.
    if (!undersized.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < undersized.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += undersized[i];
        }
        logger().error("Load still failing and " + std::to_string(undersized.size()) + " " + repo.folderName() +
                       " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                       "clear it (ModelHub.clearCache) and re-download: " +
                       joined);
        return;
    }
    logger().error("Load still failing but all " + std::to_string(listed.size()) + " required " + repo.folderName() +
                   " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                   "cannot fix this. The model likely cannot run on this hardware/OS (see issue #828); try a "
                   "different precision or variant.");
}

void ModelHub::clearCache(const ModelLocation& at) {
    const fs::path repoFolder = at.folder();
    try {
        // Waits for a load that holds the folder. If the lock cannot be taken, the exception skips
        // the deletion and the folder stays as it is.
        const RepositoryFolderLock folderLock(repoFolder);
        std::error_code ignored;
        fs::remove_all(repoFolder, ignored);
    } catch (...) {
        // Clearing never fails towards the caller.
    }
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    // The error_code form does not throw for file system errors, so a problem with this directory
    // does not stop the next one from being tried. A directory that does not exist is no error.
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    fs::remove_all(vd::paths::homeDirectory() / ".cache" / "corvelaudio", ignored);
    logger().info("All model caches cleared");
}

}  // namespace vd::speech
