/*
 * Makes sure the files StyleTTS2 needs are on disk, and goes to the network only when a check
 * finds one missing. Each entry point works out its folder, checks it, and runs its fetch inside
 * downloading(), which turns failures into the engine's error type. Default models and buckets
 * belong to the StyleTTS2 family, while the G2P model and the lexicon live in the kokoro folder.
 * ensureBucket() takes the repository folder itself; the others take an optional root and derive
 * the folder from it.
 */
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech::StyleTTS2ResourceDownloader {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

// A caller's directory is returned as given and not created here. The default one is created, and
// since this runs outside downloading(), a file system error keeps its own type.
fs::path rootOf(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

// A hub failure as the engine's error; cancellation stays what it is.
template <typename Work>
void downloading(const std::string& prefix, const vd::exec::CancelToken& cancel, Work&& work) {
    try {
        work();
    } catch (const vd::exec::CancelledError&) {
        // The two rethrows must precede the std::exception handler, which would otherwise wrap a
        // cancellation, or an engine error that already has its message, as a download failure.
        throw;
    } catch (const StyleTTS2Error&) {
        throw;
    } catch (const std::exception& e) {
        // Cancelling can surface as an ordinary transfer error, so the token is asked before the
        // failure is reported as a failed download.
        if (cancel.isCancelled()) throw vd::exec::CancelledError();
        throw StyleTTS2Error::downloadFailed(prefix + e.what());
    }
}

}  // namespace

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                             const vd::exec::CancelToken& cancel) {
    const ModelSet set(styleTts2ModelFamily(), rootOf(directory),
                       ModelSet::Naming{logger(),
                                        "StyleTTS2 default models found in cache at ",
                                        "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026",
                                        {}});
    // Passing no variant makes the family choose requiredModels(), the same set the check looks
    // for. If the two differed, a completed download could still count as missing.
    return set.fill([&] { return ModelSet::allExist(set.folder(), ModelNames::StyleTTS2::requiredModels()); },
                    [&] { downloading("", cancel, [&] { set.fetch(std::nullopt, progressHandler, cancel); }); });
}

void ensureBucket(int t, const fs::path& repoDirectory, const vd::exec::CancelToken& cancel) {
    const auto files = ModelNames::StyleTTS2::bucketModels(t);
    // An unknown size gives an empty set. Without this test nothing would count as missing and the
    // call would appear to succeed.
    if (files.empty()) throw StyleTTS2Error::noBucketAvailable(t);
    int missing = 0;
    std::error_code error;
    // The overload with an error code does not throw. A file that cannot be examined counts as
    // missing and leads to a fetch.
    for (const auto& file : files)
        if (!fs::exists(repoDirectory / file, error)) ++missing;
    if (missing == 0) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(t) + " (" + std::to_string(missing) + " bundles)");
    const ModelSet set = ModelSet::holding(styleTts2ModelFamily(), repoDirectory);
    // Must match a variant text of styleTts2ModelFamily(), such as "t128"; an unknown text would
    // select the eight defaults instead.
    const std::string variant = "t" + std::to_string(t);
    downloading("bucket T=" + std::to_string(t) + " \u2014 ", cancel, [&] { set.fetch(variant, {}, cancel); });
}

// Only the presence of the files matters to callers, so the result of fill() is dropped.
void ensureG2PAssets(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                     const vd::exec::CancelToken& cancel) {
    const ModelSet set(
        catalogue::family(Repo::kokoro), rootOf(directory),
        ModelSet::Naming{
            .logger = logger(),
            .downloading = "Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"});
    set.fill(
        [&] { return ModelSet::allExist(set.folder(), ModelNames::G2P::requiredModels()); },
        [&] { downloading("kokoro G2P assets: ", cancel, [&] { set.fetch("g2p-only", progressHandler, cancel); }); });
}

// Returns the folder, not the file. With the same directory argument this is the kokoro folder
// below the root that ensureG2PAssets() uses.
fs::path ensureLexiconCache(const std::optional<fs::path>& directory, const vd::exec::CancelToken& cancel) {
    const fs::path folder = rootOf(directory) / Repo(Repo::kokoro).folderName();
    fs::create_directories(folder);
    const fs::path file = folder / ModelNames::StyleTTS2::lexiconCacheFile;
    std::error_code error;
    if (fs::exists(file, error)) return folder;
    const std::string prefix = std::string(ModelNames::StyleTTS2::lexiconCacheFile) + ": ";
    downloading(prefix, cancel, [&] {
        AssetDownloader::Descriptor descriptor;
        descriptor.description = std::string(ModelNames::StyleTTS2::lexiconCacheFile);
        descriptor.remoteURL = ModelRegistry::baseURL() + "/" +
                               ModelRegistry::mapRepoPath(Repo(Repo::kokoro).remotePath()) + "/resolve/main/" +
                               std::string(ModelNames::StyleTTS2::lexiconCacheFile);
        // The same path as tested above; with another destination that test would keep failing and
        // each call would come back here.
        descriptor.destinationURL = file;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
        AssetDownloader::ensure(descriptor, ModelHub::session(), logger(), cancel);
    });
    return folder;
}

}  // namespace vd::speech::StyleTTS2ResourceDownloader
