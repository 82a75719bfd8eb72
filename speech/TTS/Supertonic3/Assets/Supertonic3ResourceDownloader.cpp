#include "speech/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelFiles.hpp"

namespace vd::speech::Supertonic3ResourceDownloader {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

ModelLocation locationIn(const std::optional<fs::path>& directory) {
    return {supertonic3ModelFamily(), TtsCacheDirectory::modelsRoot(directory)};
}

// A hub failure as the engine's error with PREFIX before its text;
// cancellation stays what it is.
template <typename Work>
void downloading(const std::string& prefix, const vd::exec::CancelToken& cancel, Work&& work) {
    try {
        work();
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        if (cancel.isCancelled()) throw vd::exec::CancelledError();
        throw Supertonic3Error::downloadFailed(prefix + e.what());
    }
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const ModelLocation location = locationIn(directory);
    const fs::path folder = location.folder();
    const ModelNames::VariantText variant =
        veVariant ? ModelNames::VariantText(*veVariant) : ModelNames::VariantText(std::nullopt);
    bool complete = true;
    std::error_code error;
    for (const auto& name : ModelNames::Supertonic3::requiredFiles(variant))
        complete = complete && fs::exists(folder / name, error);
    if (complete) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    downloading("", cancel, [&] {
        ModelHub::download(location, variant, {}, DownloadConfig::defaults(), progressHandler, std::nullopt, cancel);
    });
    return folder;
}

fs::path downloadDadezStyle(Supertonic3Dadez dadez, const std::optional<fs::path>& directory,
                            const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const fs::path folder = locationIn(directory).folder();
    const std::string relative = fileName(dadez);
    const std::string name(rawValue(dadez));
    const fs::path file = folder / relative;
    std::error_code error;
    if (fs::exists(file, error)) {
        logger().info("Supertonic-3 dadez " + name + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 dadez " + name + " from HuggingFace\u2026");
    ModelHub::SubdirectoryDownload options;
    options.progressHandler = progressHandler;
    // The folder holds every voice; this call wants one.
    options.shouldSkip = [relative](const std::string& path) { return path != relative; };
    downloading("dadez " + name + ": ", cancel,
                [&] { ModelHub::downloadSubdirectory(Repo::supertonic3, "dadez_styles", folder, options, cancel); });
    if (!fs::exists(file, error)) throw Supertonic3Error::downloadFailed("dadez " + name + " missing after download");
    return file;
}

Supertonic3DadezStyle loadDadezStyle(Supertonic3Dadez dadez, const std::optional<fs::path>& directory,
                                     const DownloadProgressHandler& progressHandler,
                                     const vd::exec::CancelToken& cancel) {
    return Supertonic3DadezStyle::load(downloadDadezStyle(dadez, directory, progressHandler, cancel));
}

}  // namespace vd::speech::Supertonic3ResourceDownloader
