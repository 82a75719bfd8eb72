#pragma once

// The front of the speech package's model download code. A model family
// describes its repository and files (ModelFamily) and hands the hub a
// ModelLocation; the hub lists the repository on the model hub, keeps the
// files the family needs, fetches the missing ones with resume, retries and
// a stall watchdog, marks the folder with its revision, says whether a
// folder is complete, and loads the set with one delete-and-download
// recovery when a load fails.
//
// Every call blocks its calling thread. Cancellation: cancel the token
// passed to the call; the operation then ends with CancellationError or
// the transport's cancellation error (RetryPolicy::isCancellation is true
// for both). Progress handlers may be called from any thread.
//
// Two downloads or loads of one repository folder never overlap: they are
// serialised per folder within the process (re-entrant on the calling
// thread, so a load runs its own download) and across processes. A load
// step must therefore not wait for another thread that downloads or loads
// the same folder.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/HttpTypes.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/HFTreeLister.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

class ModelHub {
public:
    using NameSet = ModelFamily::NameSet;
    using VariantText = ModelFamily::VariantText;
    using SkipPredicate = std::function<bool(const std::string& path)>;
    using LoadedModels = std::map<std::string, std::shared_ptr<vd::ml::Model>>;

    // The hub client's offline switch.
    static bool offlineMode();
    static void setOfflineMode(bool on);
    // The hub client's shared connection.
    static const vd::net::HttpClient& session();
    // Category "DownloadUtils".
    static const AppLogger& logger();

    // Brings the files the family needs for VARIANT (plus
    // ADDITIONAL_MODEL_NAMES) into AT.folder(), current for the repository's
    // revision, and returns that folder. Progress runs from 0.0 (listing) to
    // 0.5; the load that follows owns the rest.
    static std::filesystem::path download(const ModelLocation& at, VariantText variant = std::nullopt,
                                          const NameSet& additionalModelNames = {},
                                          const DownloadConfig& config = DownloadConfig(),
                                          const DownloadProgressHandler& progressHandler = {},
                                          const std::optional<vd::net::HttpClientConfig>& configuration = std::nullopt,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The files of REQUIRED that AT.folder() lacks or holds incompletely,
    // sorted: all of them when the folder is marked with another revision
    // than the repository's (or unmarked while a pinned revision is asked),
    // else those the family's rule finds incomplete. The load path
    // downloads exactly when this is not empty. Writes no log line.
    static std::vector<std::string> missingFiles(const ModelLocation& at, const NameSet& required);
    // True when AT.folder() holds every file the family needs for VARIANT.
    static bool isDownloaded(const ModelLocation& at, VariantText variant = std::nullopt);

    // Brings one folder of REPO (everything below SUBDIRECTORY, minus what
    // SHOULD_SKIP refuses) into TO/<subdirectory>, up to
    // config.maxConcurrentFiles files at once. Progress runs from 0 to 1.
    struct SubdirectoryDownload {
        DownloadConfig config;
        DownloadProgressHandler progressHandler;
        // Paths (from the repository root) to leave out; unset: none.
        SkipPredicate shouldSkip;
        // A connection of its own for the listing and the files; none: the
        // hub's shared one.
        std::optional<vd::net::HttpClientConfig> connection;

        static SubdirectoryDownload defaults() { return SubdirectoryDownload(); }
    };
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                                     const SubdirectoryDownload& options = SubdirectoryDownload::defaults(),
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Checks AT.folder() against its revision and REQUIRED_FILES, downloads
    // what is missing, runs LOAD (which reads AT.folder()) and returns its
    // value. A load failure that fresh files could cure deletes the folder,
    // downloads and loads once more; a second failure logs a size diagnosis
    // and is thrown.
    template <typename Load>
    static std::invoke_result_t<Load&> loadWithRecovery(const ModelLocation& at, const NameSet& requiredFiles,
                                                        VariantText variant, const DownloadConfig& config,
                                                        const DownloadProgressHandler& progressHandler, Load&& load,
                                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        using Result = std::invoke_result_t<Load&>;
        if constexpr (std::is_void_v<Result>) {
            loadWithRecoveryImpl(
                at, requiredFiles, variant, config, progressHandler, [&] { load(); }, cancel);
        } else {
            std::optional<Result> value;
            loadWithRecoveryImpl(
                at, requiredFiles, variant, config, progressHandler, [&] { value.emplace(load()); }, cancel);
            return std::move(*value);
        }
    }

    // Loads the compiled models MODEL_NAMES of AT.folder() into a map by
    // name, downloading what is missing; after a failure the named models
    // are deleted, downloaded and loaded once more.
    static LoadedModels loadModels(const ModelLocation& at, const std::vector<std::string>& modelNames,
                                   vd::ml::ComputeUnits computeUnits, VariantText variant = std::nullopt,
                                   const DownloadConfig& config = DownloadConfig(),
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Deletes AT.folder(); failures are ignored.
    static void clearCache(const ModelLocation& at);
    // Deletes the model cache root and the speech engines' cache root.
    static void clearAllCaches();
    // After a second failed load: compares local sizes with the published
    // ones and logs whether the cache is truncated or intact. Never throws.
    static void logLoadFailureSizeDiagnosis(const ModelLocation& at, const NameSet& requiredFiles,
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // One small file, whole, with retries and the body checks.
    static std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts = 4,
                                 double minBackoff = 1.0,
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // One authorised GET; the response (with its body) is returned unjudged.
    static vd::net::HttpResponse fetchWithAuth(const std::string& url,
                                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The listing rule of a repository download: which folders to enter and
    // which files to keep, given the sub-folder and the required prefixes.
    static HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                                 const std::vector<std::string>& patterns, bool sweepsRootMetadata);
    // The files an unmarked cache folder holds, as listed by the hub, merged
    // after FILES (first occurrence of a path wins). Returns FILES unchanged
    // when the folder has no legacy contents.
    static std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& files,
                                                          const std::filesystem::path& at, Repo repo,
                                                          const std::string& revision,
                                                          const std::optional<std::string>& subPath,
                                                          bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch);

private:
    static void loadWithRecoveryImpl(const ModelLocation& at, const NameSet& requiredFiles, VariantText variant,
                                     const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                     const std::function<void()>& load, const vd::exec::CancelToken& cancel);
    static LoadedModels loadModelsOnce(const ModelLocation& at, const std::vector<std::string>& modelNames,
                                       vd::ml::ComputeUnits computeUnits, VariantText variant,
                                       const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                       const vd::exec::CancelToken& cancel);
    static std::vector<std::string> missingFiles(const ModelLocation& at, const NameSet& required, bool quietly);
    // Returns true when a download ran.
    static bool ensureCached(const ModelLocation& at, const NameSet& needed, const NameSet& extra, VariantText variant,
                             const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                             const vd::exec::CancelToken& cancel);
};

}  // namespace vd::speech
