/*
 * Makes sure files are on disk before handing out their paths. Both fetching functions build a
 * ModelSet for the family and cache root, test for the files they need and fetch only when
 * something is missing. ensureModels() does this for a whole variant, downloadDadezStyle() for one
 * voice, and loadDadezStyle() parses the file the latter returns.
 */
#include "speech/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelFiles.hpp"

namespace vd::speech::Supertonic3ResourceDownloader {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

// NAMING carries the log texts for ensureModels(); the voice path leaves it out and writes its own
// log lines.
ModelSet setIn(const std::optional<fs::path>& directory, std::optional<ModelSet::Naming> naming = {}) {
    return ModelSet(supertonic3ModelFamily(), TtsCacheDirectory::modelsRoot(directory), std::move(naming));
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const ModelSet set =
        setIn(directory, ModelSet::Naming{logger(),
                                          "Supertonic-3 assets found in cache at ",
                                          "Downloading Supertonic-3 CoreML assets from HuggingFace\u2026",
                                          {}});
    const ModelNames::VariantText variant =
        veVariant ? ModelNames::VariantText(*veVariant) : ModelNames::VariantText(std::nullopt);
    // The first function tests completeness, the second fetches. The test uses this variant's
    // names, so a folder filled for "dyn-int8" is not complete for "ane-int8" until the three
    // bucket builds are there too.
    return set.fill(
        [&] { return ModelSet::allExist(set.folder(), ModelNames::Supertonic3::requiredFiles(variant)); },
        [&] { fetchingAs<Supertonic3Error>("", cancel, [&] { set.fetch(variant, progressHandler, cancel); }); });
}

fs::path downloadDadezStyle(Supertonic3Dadez dadez, const std::optional<fs::path>& directory,
                            const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const std::string relative = fileName(dadez);
    const std::string name(rawValue(dadez));
    const ModelSet set = setIn(directory);
    const fs::path file = set.folder() / relative;
    std::error_code error;
    // With the error_code overload, a test that fails reads as a missing file and leads to a
    // download instead of an exception.
    if (fs::exists(file, error)) {
        logger().info("Supertonic-3 dadez " + name + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 dadez " + name + " from HuggingFace\u2026");
    // The filter answers true for paths to leave out, so only the path equal to RELATIVE is
    // wanted.
    fetchingAs<Supertonic3Error>("dadez " + name + ": ", cancel, [&] {
        // The folder holds every voice; this call wants one.
        set.fetchSubfolder("dadez_styles", progressHandler, cancel,
                           [relative](const std::string& path) { return path != relative; });
    });
    // Tested again because a fetch that ends without an error does not prove that this file
    // arrived.
    if (!fs::exists(file, error)) throw Supertonic3Error::downloadFailed("dadez " + name + " missing after download");
    return file;
}

Supertonic3DadezStyle loadDadezStyle(Supertonic3Dadez dadez, const std::optional<fs::path>& directory,
                                     const DownloadProgressHandler& progressHandler,
                                     const vd::exec::CancelToken& cancel) {
    return Supertonic3DadezStyle::load(downloadDadezStyle(dadez, directory, progressHandler, cancel));
}

}  // namespace vd::speech::Supertonic3ResourceDownloader
