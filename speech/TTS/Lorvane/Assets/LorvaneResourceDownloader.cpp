#include "speech/TTS/Lorvane/Assets/LorvaneResourceDownloader.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelFiles.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::LorvaneResourceDownloader {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("LorvaneResourceDownloader");
    return instance;
}

}  // namespace

fs::path ensureModels(LorvaneVariant variant, const std::optional<fs::path>& directory,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const ModelLocation location{lorvaneModelFamily(variant), TtsCacheDirectory::modelsRoot(directory)};
    const fs::path folder = location.folder();
    const std::string size(lorvaneVariantName(variant));
    bool complete = true;
    std::error_code error;
    for (const auto& name : ModelNames::Lorvane::requiredModels())
        complete = complete && fs::exists(folder / name, error);
    if (complete) {
        logger().info("Lorvane " + size + " models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Lorvane " + size + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(location, std::nullopt, {}, {}, progressHandler, std::nullopt, cancel);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        if (cancel.isCancelled()) throw vd::exec::CancelledError();
        throw LorvaneError::downloadFailed(e.what());
    }
    return folder;
}

}  // namespace vd::speech::LorvaneResourceDownloader
