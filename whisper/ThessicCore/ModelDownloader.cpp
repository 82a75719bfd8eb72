/*
 * Turns a model name or a set of glob patterns into a path on disk, going to the hub only when the
 * local places fall short. resolveModel looks in a model folder, then runs downloadModel offline,
 * then runs it again with the mode unset; resolveRepo asks patternsExistLocally before it takes a
 * snapshot. ModelInfo supplies both the glob sent to the hub and the folder searched afterwards.
 * HubClient objects come from client(), built from config_ and the base picked by effectiveBase.
 */
#include "whisper/ThessicCore/ModelDownloader.hpp"

#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/MLModelExtensions.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"

#include "platform/exec/CancelToken.hpp"

namespace vd::whisper {

namespace fs = std::filesystem;

std::string ModelInfo::downloadPattern() const {
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

fs::path ModelInfo::modelURL(const fs::path& baseURL) const {
    fs::path url = baseURL / name;
    if (version) url /= *version;
    if (variant) url /= *variant;
    return url;
}

std::string ModelInfo::description() const {
    std::string text = name;
    if (version) text += "/" + *version;
    if (variant) text += "/" + *variant;
    return text;
}

std::string ModelInfo::debugDescription() const {
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") +
           ", variant: " + variant.value_or("nil") +
           ", computeUnit: " + std::string(vd::whisper::description(computeUnits)) + ")";
}

std::optional<fs::path> ModelInfo::findBaseFolder(const fs::path& url) const {
    fs::path current = url;
    // Compares one path component at a time from the bottom up, so the match nearest the end of
    // URL wins: name "a" in "/m/a/v1" gives "/m". Stopping below two components ends the walk at
    // the root, whose parent is itself.
    while (std::distance(current.begin(), current.end()) >= 2) {
        if (current.filename() == name) return current.parent_path();
        current = current.parent_path();
    }
    return std::nullopt;
}

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

// The braces fill ModelDownloadConfig by position, with no download base and no model folder.
// Reordering that struct's fields would shift values silently wherever the types still convert.
ModelDownloader::ModelDownloader(const std::string& endpoint, const std::string& repoName,
                                 const std::optional<std::string>& modelToken, const std::string& revision,
                                 bool useBackgroundSession)
    : config_{std::nullopt, repoName, modelToken, std::nullopt, useBackgroundSession, endpoint, revision} {}

std::optional<fs::path> ModelDownloader::effectiveBase(const std::optional<fs::path>& downloadBase) const {
    // The caller's base wins over the configured one; with neither set, the HubClient is given
    // none.
    if (downloadBase) return downloadBase;
    if (config_.downloadBase) return fs::path(*config_.downloadBase);
    return std::nullopt;
}

HubClient ModelDownloader::client(const std::optional<fs::path>& base, std::optional<bool> offline) const {
    return HubClient({.downloadBase = base,
                      .token = config_.modelToken,
                      .endpoint = config_.endpoint,
                      .useBackgroundSession = config_.useBackgroundSession,
                      .offlineMode = offline});
}

fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo, const std::optional<fs::path>& downloadBase,
                                        std::optional<bool> useOfflineMode) const {
    const std::string pattern = modelInfo.downloadPattern();
    const auto hub = client(effectiveBase(downloadBase), useOfflineMode);
    if (useOfflineMode.value_or(false)) {
        Logging::debug("[ModelDownloader] Searching for models matching \"" + pattern + "\" in " +
                       HubClient::describe(config_.modelRepo));
        // Listing first turns an empty local copy into modelUnavailable before a snapshot is asked
        // for; resolveModel catches that and goes on to its download step.
        if (hub.listFileNames(config_.modelRepo, config_.revision, {pattern}).empty())
            throw ModelDownloaderError::modelUnavailable("No models found matching \"" + pattern + "\" in " +
                                                         config_.modelRepo);
        Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: true");
    } else {
        Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: false");
    }
    return hub.snapshot(config_.modelRepo, config_.revision, {pattern});
}

fs::path ModelDownloader::localRepoLocation(const std::optional<fs::path>& downloadBase) const {
    return client(effectiveBase(downloadBase), std::nullopt).localRepoFolder(config_.modelRepo);
}

std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& folder, const std::string& name) const {
    // detectModelURL answers a path even when neither form of the model is there, so the result
    // has to be tested. With the error code overload, a path that cannot be examined counts as
    // absent instead of throwing.
    const fs::path candidate = ModelUtilities::detectModelURL(folder, name);
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
    return std::nullopt;
}

fs::path ModelDownloader::resolveModel(const std::string& modelName, const ModelInfo& modelInfo,
                                       const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool download,
                                       const ModelStateCallbackFunction& callback) const {
    // The call's folder replaces the configured one; the two are not tried in turn. A folder
    // without the model is no error, the search just moves on, and a hit there makes no callback.
    const std::optional<fs::path> folder =
        modelFolder ? modelFolder
                    : (config_.modelFolder ? std::optional<fs::path>(*config_.modelFolder) : std::nullopt);
    if (folder) {
        if (auto found = modelURLIfExists(modelInfo.modelURL(*folder), modelName)) {
            Logging::debug("[ModelDownloader] Found " + modelName + " in model folder");
            return *found;
        }
    }
    const auto base = effectiveBase(downloadBase);
    try {
        const fs::path cached = downloadModel(modelInfo, base, true);
        if (auto found = modelURLIfExists(modelInfo.modelURL(cached), modelName)) {
            Logging::debug("[ModelDownloader] Found existing " + modelName + " in cache");
            if (callback) callback(ModelState::downloaded);
            return *found;
        }
    } catch (const vd::exec::CancelledError&) {
        // Cancellation has to leave the whole call. Without this handler ahead of the general one,
        // a cancel that is a std::exception would pass for a cache miss and could start the
        // download.
        throw;
    } catch (const std::exception&) {
        // Not cached.
    }
    if (!download)
        throw ModelDownloaderError::modelUnavailable("No model found for " + modelName + " (download disabled)");
    if (callback) callback(ModelState::downloading);
    const fs::path downloaded = downloadModel(modelInfo, base, std::nullopt);
    const auto found = modelURLIfExists(modelInfo.modelURL(downloaded), modelName);
    // A snapshot can succeed and still lack a file for modelName. The callback has then seen
    // downloading with no downloaded after it, and the exception is what tells the caller.
    if (!found) throw ModelDownloaderError::modelUnavailable("No model found for " + modelName);
    Logging::debug("[ModelDownloader] Downloaded " + modelName);
    if (callback) callback(ModelState::downloaded);
    return *found;
}

std::string ModelDownloader::resolveModelPath(const std::string& modelName, const ModelInfo& modelInfo,
                                              const std::optional<fs::path>& modelFolder,
                                              const std::optional<fs::path>& downloadBase, bool download,
                                              const ModelStateCallbackFunction& callback) const {
    return resolveModel(modelName, modelInfo, modelFolder, downloadBase, download, callback).string();
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns, const fs::path& folder) const {
    // An empty list of patterns skips the loop and counts as present.
    for (const auto& pattern : patterns) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (start <= pattern.size()) {
            const auto slash = pattern.find('/', start);
            std::string piece = pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!piece.empty()) pieces.push_back(std::move(piece));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        fs::path prefix = folder;
        std::size_t kept = 0;
        for (const auto& piece : pieces) {
            if (piece.find('*') != std::string::npos) break;
            prefix /= piece;
            ++kept;
        }
        // A pattern that opens with a wildcard has no folder to look in, so it counts as absent.
        if (kept == 0) return false;
        std::error_code error;
        // The directory test comes first so that no iterator is opened on a missing path; an
        // iterator that fails to open equals the end one and reads as empty.
        if (!fs::is_directory(prefix, error) || fs::directory_iterator(prefix, error) == fs::directory_iterator())
            return false;
        // The folder alone proves nothing: a download of the pattern must
        // have finished with every file.
        if (!HubClient::isCompleteAt(folder, config_.revision, pattern)) return false;
    }
    return true;
}

fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns,
                                      const std::optional<fs::path>& downloadBase, bool download,
                                      const std::function<void(const HubProgress&)>& progressCallback) const {
    const fs::path local = localRepoLocation(downloadBase);
    // Tested before DOWNLOAD is looked at, so a complete local copy is enough even when
    // downloading is off; progressCallback is then not called.
    if (patternsExistLocally(patterns, local)) {
        Logging::debug("[ModelDownloader] All models found in local cache at " + local.string());
        return local;
    }
    if (!download)
        throw ModelDownloaderError::modelUnavailable("No local models found for repo '" + config_.modelRepo +
                                                     "' and download is disabled.");
    Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) + " model(s) from " +
                  config_.modelRepo + "...");
    // The whole list is requested, even if only one pattern was missing.
    const fs::path folder = client(effectiveBase(downloadBase), std::nullopt)
                                .snapshot(config_.modelRepo, config_.revision, patterns, progressCallback);
    Logging::info("[ModelDownloader] Download complete: " + folder.string());
    return folder;
}

std::vector<std::string> ModelDownloader::fetchFilenames(const std::vector<std::string>& patterns,
                                                         const std::optional<fs::path>& downloadBase) const {
    return client(effectiveBase(downloadBase), std::nullopt)
        .listFileNames(config_.modelRepo, config_.revision, patterns);
}

}  // namespace vd::whisper
