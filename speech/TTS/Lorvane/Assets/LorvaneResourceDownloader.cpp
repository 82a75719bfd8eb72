/*
 * Makes sure that one size's models are on disk and returns their folder. A ModelSet joins the
 * size's family to the cache root; its fill() is given a check for the required files and a fetch
 * that reports download failures as LorvaneError.
 */
#include "speech/TTS/Lorvane/Assets/LorvaneResourceDownloader.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelFiles.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::LorvaneResourceDownloader {
namespace {

namespace fs = std::filesystem;

// Made on first use and kept for the whole run, so it outlives each ModelSet that is given it.
const AppLogger& logger() {
    static const AppLogger instance("LorvaneResourceDownloader");
    return instance;
}

}  // namespace

fs::path ensureModels(LorvaneVariant variant, const std::optional<fs::path>& directory,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const std::string size(lorvaneVariantName(variant));
    const ModelSet set(lorvaneModelFamily(variant), TtsCacheDirectory::modelsRoot(directory),
                       ModelSet::Naming{logger(),
                                        "Lorvane " + size + " models found in cache at ",
                                        "Downloading Lorvane " + size + " CoreML models from HuggingFace\u2026",
                                        {}});
    // The lambdas capture by reference, which holds because set and the arguments outlive this
    // call.
    return set.fill(
        [&] { return ModelSet::allExist(set.folder(), ModelNames::Lorvane::requiredModels()); },
        [&] { fetchingAs<LorvaneError>("", cancel, [&] { set.fetch(std::nullopt, progressHandler, cancel); }); });
}

}  // namespace vd::speech::LorvaneResourceDownloader
