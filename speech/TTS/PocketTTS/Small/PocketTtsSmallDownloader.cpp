/*
 * Decides whether a pack in the cache is complete and, if not, fetches its folder. ensurePack
 * tests the files named by requiredFiles and hands shouldSkipAsset to the download as its filter.
 * The two must agree: a required file that the filter leaves out would make each call download
 * again.
 */
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallDownloader.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallFiles.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::PocketTtsSmallDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSmallDownloader");
    return instance;
}

}  // namespace

const std::vector<std::string>& requiredFiles() {
    static const std::vector<std::string> files = {
        "pocket_state.mlmodelc/coremldata.bin",
        "pocket_state.mlmodelc/model.mil",
        "mimi_decoder.mlmodelc/coremldata.bin",
        "mimi_decoder.mlmodelc/model.mil",
        "arch.json",
        "pocket_state.json",
        "constants_bin/tokenizer.model",
        "constants_bin/text_embed_table.bin",
    };
    return files;
}

// Works on a copy, so the shared static list does not grow with each call.
std::vector<std::string> requiredFiles(PocketTtsSmallModel model) {
    auto files = requiredFiles();
    files.push_back("constants_bin/" + std::string(model.defaultDadez()) + ".safetensors");
    return files;
}

bool shouldSkipAsset(std::string_view path) {
    std::vector<std::string_view> components;
    // The bound includes path.size(), and a last part without a slash moves start past it, which
    // ends the loop. Empty parts are dropped, so "a//b/" gives "a" and "b".
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const std::string_view file = components.empty() ? path : components.back();
    if (file == ".DS_Store" || file.ends_with(".wav")) return true;
    for (const auto component : components)
        if (component.ends_with(".mlpackage")) return true;
    for (const auto component : components) {
        if (component.ends_with(".mlmodelc")) {
            if (component != "pocket_state.mlmodelc" && component != "mimi_decoder.mlmodelc") return true;
            // The outermost compiled model decides, and anything nested inside a kept one is not
            // judged by this rule.
            break;
        }
    }
    // Whole components are compared, so "constants_bin" is kept.
    for (const auto component : components)
        if (component == "constants") return true;
    return file == "manifest.json";
}

// Completeness means that the required files exist; their contents are not compared here.
fs::path ensurePack(PocketTtsSmallModel model, const std::optional<fs::path>& directory,
                    const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    const ModelSet set(pocketTtsModelFamily(), root / PocketTtsConstants::defaultModelsSubdirectory);
    const std::string subdirectory(model.repoSubdirectory());
    const fs::path pack = set.folder() / subdirectory;
    const std::string name(model.rawValue());
    for (const auto& file : requiredFiles(model)) {
        // The first missing file triggers one fetch of the whole folder and ends the search. A
        // failed fetch leaves by exception, so the path is returned only after fetchSubfolder has
        // come back.
        if (PocketTtsSmallFiles::exists(pack / file)) continue;
        logger().info("Downloading PocketTTS " + name + " pack (" + subdirectory + ")...");
        set.fetchSubfolder(subdirectory, progressHandler, cancel,
                           [](const std::string& remote) { return shouldSkipAsset(remote); });
        return pack;
    }
    logger().info("PocketTTS " + name + " pack found in cache");
    return pack;
}

}  // namespace vd::speech::PocketTtsSmallDownloader
