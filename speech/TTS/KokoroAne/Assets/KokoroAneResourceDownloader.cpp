#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include <system_error>

#include "platform/paths/Files.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::KokoroAneResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger shared("KokoroAneResourceDownloader");
    return shared;
}

fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

// Letters, digits and "_" only: nothing else of a caller's name reaches a
// path or an address.
std::string sanitisedName(const std::string& dadez) {
    std::string out;
    for (const char32_t c : vd::text::codePoints(dadez)) {
        if (c == U'_' || vd::unicode::isLetter(c) || vd::unicode::isNumeric(c)) out += vd::text::encodeUtf8(c);
    }
    return out;
}

// The body at PATH_IN_REPOSITORY, or nothing on any failure (which the
// caller does not report: it tries its next source).
std::optional<std::string> fetchQuietly(Repo repo, const std::string& pathInRepository, const std::string& description,
                                        const vd::exec::CancelToken& cancel) {
    try {
        return AssetDownloader::fetchData(resolveAddress(repo, pathInRepository), description, HFClient::session(),
                                          logger(), cancel);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string resolveAddress(Repo repo, const std::string& pathInRepository) {
    return ModelRegistry::resolveModel(ModelRegistry::mapRepoPath(repo.remotePath()), pathInRepository, "main");
}

fs::path repositoryDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / variant.repo().folderName();
}

fs::path ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / variant.repo().folderName();
    const ModelLocation location{kokoroAneModelFamily(variant.repo()), root};
    const auto required = location.family.required();

    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variant.repo(), root, folder, progressHandler,
                                                                     cancel);
    // Whole files, by the cache's own rule: a bundle that an interrupted
    // download left half-filled counts as missing, not as present.
    if (ModelHub::missingFiles(location, required).empty()) {
        logger().info("Kokoro models (" + std::string(variant.rawValue()) + ") found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Kokoro models (" + std::string(variant.rawValue()) + ") from the model hub");
    ModelHub::download(location, std::nullopt, {}, DownloadConfig(), progressHandler, std::nullopt, cancel);
    return folder;
}

fs::path ensureDadezPack(const std::string& dadez, const fs::path& repoDirectory, KokoroAneVariant variant,
                         const vd::exec::CancelToken& cancel) {
    const std::string name = sanitisedName(dadez);
    if (name.empty()) throw KokoroAneError::downloadFailed("Invalid dadez name: " + dadez);
    const std::string fileName = name + ".bin";
    const std::string relative = variant.useVoicesSubdir() ? "voices/" + fileName : fileName;
    const fs::path local = repoDirectory / relative;
    std::error_code error;
    if (fs::exists(local, error)) return local;
    fs::create_directories(local.parent_path());

    logger().info("Downloading dadez pack '" + name + "' (" + std::string(variant.rawValue()) +
                  ") from HuggingFace...");
    const Repo repo = variant.repo();
    const std::string subPath = repo.subPath().value_or(std::string());
    const std::string primary = subPath.empty() ? relative : subPath + "/" + relative;
    if (const auto body = fetchQuietly(repo, primary, name + " dadez pack", cancel);
        body && body->size() == KokoroAneDadezPack::byteCount) {
        vd::paths::writeFileAtomically(local, *body);
        logger().info("Downloaded dadez pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
        return local;
    }
    const auto notFound = [&] { return KokoroAneError::dadezNotFound(dadez, variant, variant.knownVoices()); };
    if (variant.useVoicesSubdir()) throw notFound();

    const auto json = fetchQuietly(repo, "voices/" + name + ".json", name + " dadez pack (json)", cancel);
    if (!json) throw notFound();
    std::string raw;
    try {
        raw = KokoroAneDadezPack::loadFromJSON(*json).binaryData();
    } catch (const std::exception&) {
        throw notFound();
    }
    vd::paths::writeFileAtomically(local, raw);
    logger().info("Converted dadez pack '" + name + "' from voices/" + name + ".json (" +
                  std::to_string(json->size() / 1024) + " KB → 510 KB)");
    return local;
}

}  // namespace vd::speech::KokoroAneResourceDownloader
