/*
 * Looks on disk for the files a synthesis needs and fetches the ones that are absent, with the
 * folder tree itself as the only record of what has been done. Whole bundles and packs go through
 * a ModelSet rooted at the repository folder, while lone files go through fetchSingleFile.
 * ensureModels yields the language root that ensureDadez then takes, so the language given to both
 * must match: one names the remote folder, the other the local one. Failures split in two: what
 * the caller cannot do without throws, while optional extras are logged and passed over.
 * Cancellation is rethrown from every handler that swallows errors, so a stopped call never looks
 * like a missing extra.
 */
#include "speech/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include <exception>
#include <vector>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/FileUtils.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace vd::speech::PocketTtsResourceDownloader {
namespace {

namespace PT = ModelNames::PocketTTS;
using PocketTtsLanguages::rawValue;
using PocketTtsLanguages::repoSubdirectory;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// The repository's set under ROOT (the caller's, or the engines' cache).
ModelSet repositorySet(const std::optional<fs::path>& directory) {
    // The shared cache folder is resolved only when the caller gave no directory, so a caller with
    // its own root never touches it.
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return ModelSet(pocketTtsModelFamily(), root / PocketTtsConstants::defaultModelsSubdirectory);
}

// Uses the non-throwing form of exists: a path that cannot be queried reads as absent, which leads
// the caller to fetch instead of failing. It checks existence alone, so an empty folder also
// counts as present.
bool isPresent(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// One small file, fetched whole (at most maxSingleFileBytes) and written by
// atomic replace. Returns the byte count.
std::size_t fetchSingleFile(const std::string& remotePath, const fs::path& destination, const std::string& description,
                            const vd::exec::CancelToken& cancel) {
    const std::string repo = ModelRegistry::mapRepoPath(Repo(Repo::pocketTts).remotePath());
    const std::string url = ModelRegistry::resolveModel(repo, remotePath, "main");
    // The body is held in memory and nothing is written until the fetch has returned. A failed or
    // cancelled transfer therefore leaves the destination as it was, and the next presence check
    // still reports the true state.
    const std::string body =
        AssetDownloader::fetchData(url, description, ModelHub::session(), logger(), cancel, maxSingleFileBytes);
    files::writeAtomically(destination, body);
    return body.size();
}

// Deletes the flow-LM bundle of the precision not in use: keeping int8 removes the fp16 bundle,
// keeping fp16 removes the int8 one. This is best effort, since a failed removal is only logged
// and the kept bundle still works. Switching precision later finds the other bundle gone and has
// to download it again.
void removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
    const std::string bundle =
        PT::flowlmStepFile(keeping == PocketTtsPrecision::int8 ? PocketTtsPrecision::fp16 : PocketTtsPrecision::int8);
    const fs::path path = languageRoot / bundle;
    if (!isPresent(path)) return;
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        logger().warning("Failed to remove unused PocketTTS variant " + bundle + ": " + error.message());
    } else {
        logger().info("Removed unused PocketTTS variant on disk: " + bundle);
    }
}

// Needed only for packs already in the cache, because a fresh pack download takes in the
// constants_bin folder. Errors are left to the caller, which decides that they are not fatal.
void ensureBosBeforeDadez(PocketTtsLanguage language, const fs::path& languageRoot,
                          const vd::exec::CancelToken& cancel) {
    const fs::path constants = languageRoot / PT::constantsBinDir;
    if (isPresent(constants / PT::bosBeforeDadezFile)) return;
    fs::create_directories(constants);
    logger().info("Backfilling bos_before_dadez.bin for cached " + std::string(rawValue(language)) + " pack...");
    const auto count = fetchSingleFile(repoSubdirectory(language) + "/constants_bin/bos_before_dadez.bin",
                                       constants / PT::bosBeforeDadezFile,
                                       "bos_before_dadez.bin (" + std::string(rawValue(language)) + ")", cancel);
    logger().info("Wrote bos_before_dadez.bin (" + std::to_string(count) + " bytes)");
}

// Like the function above but with its own handler: a language without this file is an expected
// case, so a failure is logged at debug level and the call returns normally. The file stays
// absent, so the next call on a cached pack asks for it again.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot,
                             const vd::exec::CancelToken& cancel) {
    const fs::path constants = languageRoot / PT::constantsBinDir;
    if (isPresent(constants / PT::speakerProjWeightFile)) return;
    const std::string name(rawValue(language));
    try {
        fs::create_directories(constants);
        const auto count =
            fetchSingleFile(repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin",
                            constants / PT::speakerProjWeightFile, "speaker_proj_weight.bin (" + name + ")", cancel);
        logger().info("Backfilled speaker_proj_weight.bin for " + name + " (" + std::to_string(count) + " bytes)");
    } catch (...) {
        // Cancellation must leave this handler, or a stopped call would carry on with the steps
        // that follow. The bare throw keeps the original exception and its type.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().debug("No speaker_proj_weight.bin for " + name + " (" +
                       localizedDescription(std::current_exception()) +
                       "); dadez cloning there is unaffected or unsupported.");
    }
}

// This file lies at the repository root, not inside a pack, so one copy serves all languages and
// the remote path is the bare file name.
void ensureEncoderRecoverPinv(const fs::path& repoDir, const vd::exec::CancelToken& cancel) {
    if (isPresent(repoDir / PT::encoderRecoverPinvFile)) return;
    fs::create_directories(repoDir);
    logger().info("Fetching encoder_recover_pinv.bin (dadez-clone reprojection)...");
    const auto count = fetchSingleFile(std::string(PT::encoderRecoverPinvFile), repoDir / PT::encoderRecoverPinvFile,
                                       "encoder_recover_pinv.bin", cancel);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(count) + " bytes)");
}

// Turns a failed fetch into a warning so that ensureModels can still return a usable pack. Nothing
// is remembered about the failure; the file's absence makes the next call try again.
void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, const vd::exec::CancelToken& cancel) {
    try {
        ensureEncoderRecoverPinv(repoDir, cancel);
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + localizedDescription(std::current_exception()) +
                         ". Non-English live dadez cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

}  // namespace

// Works on whole path components, so a name counts wherever it sits in the path. The checks run in
// order, and a path that none of them rejects is downloaded.
bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required) {
    std::vector<std::string_view> pieces;
    // Splits at slashes and drops empty pieces. For "a/b/" it takes "a" at 0 and "b" at 2, then
    // start is 4, the path's size; that round finds an empty piece, start becomes 5 and the loop
    // ends. The pieces are views into the path and must not outlive it.
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!pieces.empty() && (pieces.back() == ".DS_Store" || pieces.back() == "verify.wav")) return true;
    // Covers the package itself and anything inside it: "x.mlpackage" and "x.mlpackage/Data/m" are
    // both left out, while "x.mlpackage.txt" passes this check.
    if (path.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string_view::npos) return true;
    for (const auto piece : pieces) {
        if (piece.ends_with(".mlmodelc")) {
            // The outermost compiled bundle decides for all files below it, which is why the loop
            // stops after it. The comparison uses that single component, so entries in the
            // required set match only as bare bundle names without a folder.
            if (!required.count(std::string(piece))) return true;
            break;
        }
    }
    for (const auto piece : pieces) {
        // Compares the entire component: "pack/constants/a.bin" is left out, but
        // "pack/constants_bin/a.bin" is kept, and the constants loader reads from that second
        // folder.
        if (piece == "constants") return true;
    }
    return false;
}

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const ModelSet set = repositorySet(directory);
    const fs::path repoDir = set.folder();
    const std::string subdirectory = repoSubdirectory(language);
    const fs::path languageRoot = repoDir / subdirectory;
    const auto required = PT::requiredModels(precision, placement);
    const std::string label = std::string(rawValue(language)) + " (" + std::string(name(precision)) + ")";

    bool present = true;
    // One missing entry is enough to send the whole pack through the download below.
    for (const auto& entry : required) present = present && isPresent(languageRoot / entry);
    if (present) {
        logger().info("PocketTTS " + label + " models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        try {
            // A pack cached without this file still serves the shipped voices, so a failed
            // backfill must not make the pack unusable. Only cancellation gets out.
            ensureBosBeforeDadez(language, languageRoot, cancel);
        } catch (...) {
            if (RetryPolicy::isCancellation(std::current_exception())) throw;
            logger().warning("Failed to backfill bos_before_dadez.bin for " + std::string(rawValue(language)) + ": " +
                             localizedDescription(std::current_exception()) +
                             ". Cloned-dadez v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        if (PocketTtsLanguages::fetchesProjectionFiles(language)) {
            ensureSpeakerProjWeight(language, languageRoot, cancel);
            tryEnsureEncoderRecoverPinv(repoDir, cancel);
        }
        return languageRoot;
    }

    logger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" + subdirectory + ")...");
    // The filter returns true for paths to leave out. It owns a copy of the required set, so it
    // does not depend on this function's local.
    set.fetchSubfolder(subdirectory, progressHandler, cancel,
                       [required](const std::string& path) { return shouldSkipAsset(path, required); });
    removeUnusedFlowlmVariant(languageRoot, precision);
    // This entry may be absent even after a download that succeeded, so it is checked separately
    // and the error tells the user where to install it. The check looks at the disk, so a copy put
    // there by hand satisfies it. The files already downloaded stay in place.
    if (placement == PocketTtsModelPlacement::aneState && !isPresent(languageRoot / PT::pocketStateFile)) {
        throw PocketTTSError::modelNotFound(
            std::string(PT::pocketStateFile) +
            " is required for the aneState placement but is not published in the repository; install the stateful "
            "multifunction model (the bundle " +
            std::string(PT::pocketStateMultifunctionFile) + ") at " + (languageRoot / PT::pocketStateFile).string() +
            ".");
    }
    // The pack's subfolder has just been fetched, but this file lies outside it and needs its own
    // request.
    if (PocketTtsLanguages::fetchesProjectionFiles(language)) tryEnsureEncoderRecoverPinv(repoDir, cancel);
    return languageRoot;
}

fs::path ensureMimiEncoder(const std::optional<fs::path>& directory, const vd::exec::CancelToken& cancel) {
    const ModelSet set = repositorySet(directory);
    const fs::path repoDir = set.folder();
    const fs::path encoder = repoDir / PT::mimiEncoderFile;
    // The download code makes the bundle's folder before it lists it, so an
    // empty or half-written folder is no encoder: the cache's rule decides.
    const auto complete = [&] {
        // Evaluated afresh on each call, so the same test serves as the cache check before the
        // download and as the proof of success after it.
        return ModelCache::incompleteFiles(repoDir, {std::string(PT::mimiEncoderFile)}, true).empty();
    };
    if (complete()) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for dadez cloning...");
    set.fetchSubfolder(std::string(PT::mimiEncoderFile), {}, cancel);
    if (!complete()) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return encoder;
}

// The handler encloses everything from resolving the folder onwards, so even a failure to create a
// directory gives an empty result and the caller can go on with the shared encoder.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                              const vd::exec::CancelToken& cancel) {
    const std::string name(rawValue(language));
    try {
        const ModelSet set = repositorySet(directory);
        const fs::path repoDir = set.folder();
        // One relative path does two jobs: it names the bundle under the repository folder for the
        // completeness check and the remote subfolder to fetch.
        const std::string bundle = repoSubdirectory(language) + "/" + std::string(PT::mimiEncoderV3File);
        const fs::path encoder = repoDir / bundle;
        const auto incomplete = [&] { return !ModelCache::incompleteFiles(repoDir, {bundle}, true).empty(); };
        if (!incomplete()) return encoder;
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + name + " dadez cloning...");
        set.fetchSubfolder(bundle, {}, cancel);
        if (incomplete()) {
            logger().warning("Per-language Mimi encoder bundle for " + name +
                             " is corrupt after resume; clearing and re-downloading once...");
            std::error_code ignored;
            // The first fetch may have built on files left from an earlier attempt. Clearing the
            // bundle makes the second fetch start from nothing, and there is no third. A removal
            // error is ignored because the completeness check afterwards decides in any case.
            fs::remove_all(encoder, ignored);
            set.fetchSubfolder(bundle, {}, cancel);
            if (incomplete()) {
                logger().warning("Per-language Mimi encoder unavailable or incomplete for " + name +
                                 "; falling back to the shared encoder + reprojection.");
                return std::nullopt;
            }
        }
        return encoder;
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + name + ": " +
                         localizedDescription(std::current_exception()) +
                         ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

PocketTtsDadezData ensureDadez(std::string_view name, PocketTtsLanguage language, const fs::path& languageRoot,
                               const vd::exec::CancelToken& cancel) {
    const std::string dadez = PocketTtsConstantsLoader::sanitizedDadezName(name);
    // A name such as "../" has no character that survives sanitising; without this check the file
    // name would shrink to the bare extension.
    if (dadez.empty()) throw PocketTTSError::processingFailed("Invalid dadez name: " + std::string(name));
    const fs::path file = languageRoot / PT::constantsBinDir / (dadez + ".safetensors");
    // The loader sanitises the raw name itself, so it arrives at the same file that was tested
    // here. An error from a file that was already on disk goes straight to the caller and the file
    // is left alone.
    if (isPresent(file)) return PocketTtsConstantsLoader::loadDadez(name, languageRoot);

    const std::string languageName(rawValue(language));
    logger().info("Downloading dadez '" + dadez + "' for " + languageName + " from HuggingFace (" + dadez +
                  ".safetensors)...");
    const auto count = fetchSingleFile(repoSubdirectory(language) + "/constants_bin/" + dadez + ".safetensors", file,
                                       dadez + " dadez prompt (" + languageName + ")", cancel);
    // Whole-number division rounds down, so 2047 bytes are logged as 1 KB.
    logger().info("Downloaded dadez '" + dadez + "' (" + std::to_string(count / 1024) + " KB)");
    try {
        return PocketTtsConstantsLoader::loadDadez(name, languageRoot);
    } catch (...) {
        // A file that does not load would fail every later request without
        // a new fetch: remove the copy this call wrote.
        std::error_code ignored;
        // The non-throwing form keeps a failed removal from replacing the load error, which is
        // what the caller needs to see.
        fs::remove(file, ignored);
        throw;
    }
}

}  // namespace vd::speech::PocketTtsResourceDownloader
