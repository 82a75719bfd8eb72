/*
 * Gets a model repository onto disk and loads its auxiliary files, with one repair attempt.
 * ensure() checks the folder and downloads when something is absent; loadWithRepair() then runs
 * the caller's loader over the files. Both rely on fetchMissing() to fill gaps. Presence is judged
 * by existence alone, so a damaged file shows up only when the loader throws.
 */
#include "speech/TTS/Chatterbox/Assets/ChatterboxAssets.hpp"

#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::ChatterboxAssets {
namespace {

namespace fs = std::filesystem;

void fetchMissing(const Repository& repository, const fs::path& repoDir, const std::vector<std::string>& aux,
                  const vd::exec::CancelToken& cancel) {
    for (const auto& file : aux) {
        std::error_code error;
        const fs::path destination = repoDir / file;
        // With an error code, exists() returns false instead of throwing, so a path that cannot be
        // examined counts as absent.
        if (fs::exists(destination, error)) continue;
        AssetDownloader::Descriptor descriptor;
        descriptor.description = repository.label + " " + file;
        descriptor.remoteURL = ModelRegistry::resolveModel(repository.family.repo.remotePath(), file, "main");
        descriptor.destinationURL = destination;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
        AssetDownloader::ensure(descriptor, ModelHub::session(), repository.logger, cancel);
    }
}

}  // namespace

// A directory given by the caller is returned as it is, without being created here.
fs::path cacheRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

fs::path ensure(const Repository& repository, const fs::path& root, const std::vector<std::string>& models,
                const std::vector<std::string>& aux, std::optional<std::string_view> variant,
                const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const ModelLocation location{repository.family, root};
    const fs::path repoDir = location.folder();
    bool complete = true;
    std::error_code error;
    // Once one name is missing, the && skips the remaining disk checks.
    for (const auto& name : models) complete = complete && fs::exists(repoDir / name, error);
    for (const auto& file : aux) complete = complete && fs::exists(repoDir / file, error);
    if (complete) {
        repository.logger.info(repository.found + repoDir.string());
        return repoDir;
    }
    repository.logger.info(repository.downloading);
    ModelHub::download(location, variant, {}, DownloadConfig::defaults(), progressHandler, std::nullopt, cancel);
    // Picks up auxiliary files that the main download did not bring; those already there are
    // skipped.
    fetchMissing(repository, repoDir, aux, cancel);
    return repoDir;
}

// LOAD can run twice, so it must tolerate starting over after a failed run. An exception from the
// second run goes to the caller.
void loadWithRepair(const Repository& repository, const fs::path& repoDir, const std::vector<std::string>& aux,
                    const std::function<void()>& load, const vd::exec::CancelToken& cancel) {
    try {
        load();
        return;
    } catch (const std::exception& e) {
        // Tested before anything is deleted, because offline the removed files could not be
        // replaced.
        if (ModelHub::offlineMode()) {
            repository.logger.warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") +
                                      e.what());
            throw;
        }
        // A cancelled load says nothing about the state of the files, so they are kept and the
        // exception passes on.
        if (RetryPolicy::isCancellation(std::current_exception()) || cancel.isCancelled()) throw;
        repository.logger.warning(std::string("Aux assets failed to load (") + e.what() + "); re-fetching");
    }
    // Removal has to precede the fetch, which passes over existing files. All of them go, since
    // the exception does not tell which one failed.
    for (const auto& file : aux) {
        std::error_code ignored;
        fs::remove(repoDir / file, ignored);
    }
    fetchMissing(repository, repoDir, aux, cancel);
    load();
}

}  // namespace vd::speech::ChatterboxAssets
