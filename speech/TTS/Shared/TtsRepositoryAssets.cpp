/*
 * Puts a repository's files in place and recovers when the single files do not load. ensure fills
 * the folder through a ModelSet, and loadWithRepair runs the caller's load and, if that fails,
 * replaces the single files and runs it again. Both use fetchMissing, which goes by existence
 * alone, so a bad file has to be deleted before it can be fetched anew.
 */
#include "speech/TTS/Shared/TtsRepositoryAssets.hpp"

#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech::TtsRepositoryAssets {

namespace fs = std::filesystem;

Repository named(const ModelFamily& family, std::string label, const std::string& name, const AppLogger& logger) {
    // The result refers to family and logger without copying them, so both must outlive it.
    return {family, std::move(label), name + " assets found in cache at ",
            "Downloading " + name + " CoreML assets from HuggingFace\u2026", logger};
}

void fetchMissing(const Repository& repository, const fs::path& repoDir, const std::vector<std::string>& single,
                  const vd::exec::CancelToken& cancel) {
    for (const auto& file : single) {
        std::error_code error;
        const fs::path destination = repoDir / file;
        // With the error code form, a path whose status cannot be read counts as absent and is
        // fetched rather than throwing.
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

fs::path ensure(const Repository& repository, const fs::path& root, const std::vector<std::string>& models,
                const std::vector<std::string>& single, std::optional<std::string_view> variant,
                const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const ModelSet set(repository.family, root,
                       ModelSet::Naming{repository.logger, repository.found, repository.downloading, {}});
    const fs::path repoDir = set.folder();
    // One absent single file is enough to fail this check, even with all the models present.
    return set.fill([&] { return ModelSet::allExist(repoDir, models) && ModelSet::allExist(repoDir, single); },
                    [&] {
                        // The set's own download goes first, so that fetchMissing requests only
                        // what it left out.
                        set.fetch(variant, progressHandler, cancel);
                        fetchMissing(repository, repoDir, single, cancel);
                    });
}

void loadWithRepair(const Repository& repository, const fs::path& repoDir, const std::vector<std::string>& single,
                    const std::function<void()>& load, const vd::exec::CancelToken& cancel) {
    try {
        load();
        return;
    } catch (const std::exception& e) {
        // Tested before anything is deleted: offline, a removed file could not be replaced.
        if (ModelHub::offlineMode()) {
            repository.logger.warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") +
                                      e.what());
            throw;
        }
        // A cancelled load says nothing about the state of the files, so they stay. The token is
        // checked too, as a cancellation may surface as some other exception.
        if (RetryPolicy::isCancellation(std::current_exception()) || cancel.isCancelled()) throw;
        repository.logger.warning(std::string("Aux assets failed to load (") + e.what() + "); re-fetching");
    }
    for (const auto& file : single) {
        // A failed removal is not reported; the file then still exists, fetchMissing passes over
        // it, and the second load meets it again.
        std::error_code ignored;
        fs::remove(repoDir / file, ignored);
    }
    fetchMissing(repository, repoDir, single, cancel);
    // A failure here goes to the caller, with no third attempt. load must therefore cope with
    // being run again after stopping partway.
    load();
}

}  // namespace vd::speech::TtsRepositoryAssets
