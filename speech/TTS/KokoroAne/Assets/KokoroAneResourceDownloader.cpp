/*
 * Looks for files on disk first and goes to the model hub when they are missing or rejected. Whole
 * model sets and bundles are left to ModelSet, the lexicon and Japanese files to
 * AssetDownloader::ensure, while voice packs and the Mandarin tables are fetched into memory and
 * written here. Failures take two roads: some functions throw, while those for optional data
 * (English lexicon, segmenter tables, polyphone files) log a line and return nothing. A cancel is
 * not such a failure and passes through the handlers. For a variant's models, the repair of old
 * bundles has to come before the fill.
 */
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include <system_error>

#include "platform/paths/Files.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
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

// A given directory is the models root itself, with nothing added to it. The default road alone
// appends a folder, "Models" below the TTS cache root.
fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

// Letters, digits and "_" only: nothing else of a caller's name reaches a
// path or an address.
std::string sanitisedName(const std::string& dadez) {
    // Works on code points, not bytes, so letters outside ASCII survive whole. Dots, slashes and
    // hyphens drop out: "../a_b" becomes "a_b", and "a-b" and "ab" come to the same file name. A
    // name made only of such characters gives an empty string, which ensureDadezPack refuses.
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
    // A cancel has its own handler ahead of the general one, so it ends the call instead of
    // reading as a missing file and sending the caller to its next source.
    try {
        return AssetDownloader::fetchData(resolveAddress(repo, pathInRepository), description, HFClient::session(),
                                          logger(), cancel);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One group of small front-end files fetched directly, file by file: the
// Mandarin dictionaries, the segmenter tables and the polyphone files.
struct DirectTable {
    // Views, not strings: they must point at text that outlives the table, as the constants and
    // literals in the static tables below do.
    std::string_view subfolder;
    std::vector<std::string_view> names;
    // Joined straight to a file name to make the path in the repository, so it has to end in "/".
    std::string_view remotePrefix;
    // What a fetch's description (and the line before it, when ANNOUNCED)
    // calls the file: "Mandarin G2P asset".
    std::string_view label;
    bool announced;
};

// The folder of a table could not be made.
struct FolderFailed {
    // Not derived from std::exception, so a handler for that type lets it by. Each caller of
    // fetchTable names it separately and turns it into its own outcome: a filesystem_error, a
    // warning or an info line.
    fs::path folder;
    std::error_code error;
};

// Fetches what TABLE lacks in its folder of REPO_DIRECTORY and returns the
// folder. Every failure (the folder, an address, a fetch, a write) is
// thrown, the folder's as FolderFailed.

fs::path fetchTable(const DirectTable& table, const fs::path& repoDirectory, const vd::exec::CancelToken& cancel) {
    const fs::path folder = repoDirectory / table.subfolder;
    // The error is read only after create_directories, which resets it on success, so whatever the
    // is_directory probe left in it does not count.
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (error) throw FolderFailed{folder, error};
    }
    const Repo repo(Repo::kokoroAneZh);
    for (const auto name : table.names) {
        const fs::path local = folder / name;
        // A lookup that fails reads as absent, and the file is fetched. Presence is the whole
        // test, which relies on the write below coming after the complete body is in memory. Files
        // stored earlier in the loop stay, so a later call resumes at the first one missing.
        if (fs::exists(local, error)) continue;
        const std::string label(table.label);
        if (table.announced) {
            logger().info("Downloading " + label + " '" + std::string(name) +
                          "' from CorvelInference/kokoro-82m-coreml/" + std::string(table.remotePrefix) + "...");
        }
        const std::string address = resolveAddress(repo, std::string(table.remotePrefix) + std::string(name));
        const std::string body =
            AssetDownloader::fetchData(address, label + " " + std::string(name), HFClient::session(), logger(), cancel);
        vd::paths::writeFileAtomically(local, body);
        logger().info("Cached " + std::string(name) + " (" + std::to_string(body.size() / 1024) + " KB)");
    }
    return folder;
}

const DirectTable& mandarinDictionaryTable() {
    static const DirectTable table{KokoroAneConstants::g2pSubdir,
                                   {KokoroAneConstants::g2pPinyinPhrasesFile, KokoroAneConstants::g2pPinyinSingleFile},
                                   "ANE-zh/assets/",
                                   "Mandarin G2P asset",
                                   true};
    return table;
}

const DirectTable& jiebaTable() {
    static const DirectTable table{KokoroAneConstants::g2pSubdir,
                                   {KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile,
                                    KokoroAneConstants::jiebaHmmEmitFile},
                                   "ANE-zh/assets/",
                                   "jieba HMM asset",
                                   true};
    return table;
}

const DirectTable& g2pwTable() {
    static const DirectTable table{KokoroAneConstants::g2pwSubdir,
                                   {KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::g2pwPolyphonicCharsFile},
                                   "ANE-zh/g2pw/",
                                   "Mandarin g2pW asset",
                                   false};
    return table;
}

// The name of the table's file whose fetch failed: the first one missing.
std::string firstMissing(const DirectTable& table, const fs::path& repoDirectory) {
    // Works because fetchTable goes through the names in the same order and skips files already
    // there: with the first of two stored and the second failing, the second is the first one
    // missing. If every file has turned up by now, the last name stands in; names must therefore
    // not be empty, as back() on an empty vector is undefined.
    std::error_code error;
    for (const auto name : table.names) {
        if (!fs::exists(repoDirectory / table.subfolder / name, error)) return std::string(name);
    }
    return std::string(table.names.back());
}

}  // namespace

// The registry's mapping is applied to the repository's path before the address is built, so an
// override reaches each fetch that asks here. The path inside the repository must come complete,
// with any sub path; none is added.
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
    const std::string name(variant.rawValue());
    const ModelSet set(kokoroAneModelFamily(variant.repo()), root,
                       ModelSet::Naming{logger(),
                                        "Kokoro models (" + name + ") found in cache at ",
                                        "Downloading Kokoro models (" + name + ") from the model hub",
                                        {}});
    const auto required = set.required();

    // The repair comes before the fill because the two ask different questions. The fill asks
    // whether files are whole, not whether a bundle takes flexible shapes, so a complete bundle of
    // the old form could pass it and stay in place.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variant.repo(), root, folder, progressHandler,
                                                                     cancel);
    // Whole files, by the cache's own rule: a bundle that an interrupted
    // download left half-filled counts as missing, not as present.
    return set.fill([&] { return set.isCurrent(required); }, [&] { set.fetch(std::nullopt, progressHandler, cancel); },
                    {.shown = folder});
}

fs::path ensureDadezPack(const std::string& dadez, const fs::path& repoDirectory, KokoroAneVariant variant,
                         const vd::exec::CancelToken& cancel) {
    const std::string name = sanitisedName(dadez);
    if (name.empty()) throw KokoroAneError::downloadFailed("Invalid dadez name: " + dadez);
    const std::string fileName = name + ".bin";
    // The same relative path serves the local file and, behind the repository's sub path, the
    // remote one: the name "x_1" gives "voices/x_1.bin" or plain "x_1.bin".
    const std::string relative = variant.useVoicesSubdir() ? "voices/" + fileName : fileName;
    const fs::path local = repoDirectory / relative;
    std::error_code error;
    // A file already there is returned on presence alone, without opening it, so only a complete
    // pack may be written under this name.
    if (fs::exists(local, error)) return local;
    fs::create_directories(local.parent_path());

    logger().info("Downloading dadez pack '" + name + "' (" + std::string(variant.rawValue()) +
                  ") from HuggingFace...");
    const Repo repo = variant.repo();
    const std::string subPath = repo.subPath().value_or(std::string());
    const std::string primary = subPath.empty() ? relative : subPath + "/" + relative;
    // A body of any length other than byteCount is treated like a failed fetch: nothing is
    // written, and the road goes on to the JSON form or to dadezNotFound.
    if (const auto body = fetchQuietly(repo, primary, name + " dadez pack", cancel);
        body && body->size() == KokoroAneDadezPack::byteCount) {
        vd::paths::writeFileAtomically(local, *body);
        logger().info("Downloaded dadez pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
        return local;
    }
    const auto notFound = [&] { return KokoroAneError::dadezNotFound(dadez, variant, variant.knownVoices()); };
    // Variants with a "voices" folder have no second source. The others try a JSON pack, which is
    // asked for without the repository's sub path.
    if (variant.useVoicesSubdir()) throw notFound();

    const auto json = fetchQuietly(repo, "voices/" + name + ".json", name + " dadez pack (json)", cancel);
    if (!json) throw notFound();
    std::string raw;
    // The conversion finishes before the write, so JSON that cannot be read leaves no file behind
    // and gives the same error as an absent pack.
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

fs::path sharedG2PDirectory(const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / Repo(Repo::kokoro).folderName();
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                     const vd::exec::CancelToken& cancel) {
    // The check and the fetch name one group in two ways: requiredModels() lists what must be
    // whole, and "g2p-only" tells the fetch what to bring. They have to stay in step, or a
    // finished fetch could still fail the check.
    const ModelSet set(catalogue::family(Repo::kokoro), modelsRoot(directory),
                       ModelSet::Naming{.logger = logger(),
                                        .downloading = "Downloading shared kokoro G2P assets from HuggingFace..."});
    // Whole files by the family's rule, not bare names: a bundle that an
    // interrupted download left half-filled would otherwise pass, and the
    // model could then never load.
    set.fill([&] { return set.isCurrent(ModelNames::G2P::requiredModels()); },
             [&] { set.fetch("g2p-only", progressHandler, cancel); });
}

const std::vector<std::string>& multilingualBundleFiles() {
    static const std::vector<std::string> files = {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                                   "analytics/coremldata.bin"};
    return files;
}

void ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                 const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const fs::path shared = sharedG2PDirectory(directory);
    const ModelSet set(catalogue::family(Repo::kokoro), modelsRoot(directory));
    // The set is ordered: the decoder's bundle comes first.
    for (const auto& bundle : ModelNames::MultilingualG2P::requiredModels()) {
        // Each bundle is judged and fetched by itself, so after a failure in the second one a new
        // call skips the first.
        if (ModelSet::allExist(shared / bundle, multilingualBundleFiles())) continue;
        logger().info("Downloading " + bundle + " from HuggingFace...");
        set.fetchSubfolder(bundle, progressHandler, cancel);
    }
}

fs::path ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory,
                            const vd::exec::CancelToken& cancel) {
    const fs::path shared = sharedG2PDirectory(directory);
    fs::create_directories(shared);
    const fs::path local = shared / fileName;
    std::error_code error;
    if (fs::exists(local, error)) return local;
    AssetDownloader::Descriptor descriptor;
    descriptor.description = fileName;
    descriptor.remoteURL = resolveAddress(Repo::kokoro, fileName);
    descriptor.destinationURL = local;
    descriptor.skipIfExists = true;
    descriptor.transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
    return AssetDownloader::ensure(descriptor, HFClient::session(), logger(), cancel);
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, bool british,
                                             const vd::exec::CancelToken& cancel) {
    try {
        // The folder is returned and not the file, because the lexicon loader takes a folder and a
        // file name separately.
        const fs::path file =
            ensureLexiconCache(british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json", directory, cancel);
        return file.parent_path();
    } catch (const vd::exec::CancelledError&) {
        // A cancel must not be read as "no lexicon", or the caller would carry on with the neural
        // model alone.
        throw;
    } catch (const std::exception& e) {
        logger().warning(std::string("English lexicon cache unavailable (") + e.what() +
                         ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

fs::path ensureMandarinG2P(const fs::path& repoDirectory, const DownloadProgressHandler&,
                           const vd::exec::CancelToken& cancel) {
    try {
        return fetchTable(mandarinDictionaryTable(), repoDirectory, cancel);
    } catch (const FolderFailed& failed) {
        throw fs::filesystem_error("cannot create folder", failed.folder, failed.error);
    }
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, const vd::exec::CancelToken& cancel) {
    try {
        return fetchTable(jiebaTable(), repoDirectory, cancel);
    } catch (const FolderFailed& failed) {
        logger().warning("Could not create jieba HMM cache dir: " + failed.error.message());
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger().warning("Jieba HMM asset '" + firstMissing(jiebaTable(), repoDirectory) + "' unavailable (" +
                         e.what() + "); HMM segmentation disabled.");
    }
    return std::nullopt;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, const vd::exec::CancelToken& cancel) {
    fs::path folder;
    try {
        folder = fetchTable(g2pwTable(), repoDirectory, cancel);
    } catch (const FolderFailed& failed) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + failed.error.message() + ")");
        return std::nullopt;
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger().info("g2pW asset '" + firstMissing(g2pwTable(), repoDirectory) + "' unavailable (" + e.what() +
                      ") \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    // Both text files are there by now, but the polyphone model needs its bundle as well;
    // returning the folder without it would promise a model that cannot be loaded.
    const fs::path bundle = folder / KokoroAneConstants::g2pwModelBundle;
    std::error_code error;
    if (!fs::exists(bundle, error)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

fs::path ensureJapaneseG2P(const fs::path& repoDirectory, const vd::exec::CancelToken& cancel) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    fs::create_directories(folder);
    for (const auto nameView : KokoroAneConstants::japaneseG2PFiles) {
        const std::string name(nameView);
        const fs::path local = folder / name;
        std::error_code error;
        // Files found on disk are checked before use, so a damaged one is replaced instead of
        // reaching the dictionary. A passing file leaves by the continue; a rejected one falls
        // through, once removed, to the same download as a missing one.
        if (fs::exists(local, error)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, local);
                continue;
            } catch (const std::exception& e) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + e.what() +
                                 "); re-downloading");
                // A file that cannot be deleted stays; the download below
                // then finds it and leaves it.
                fs::remove(local, error);
            }
        }
        logger().info("Downloading Japanese G2P asset '" + name +
                      "' from CorvelInference/kokoro-82m-coreml/ANE-ja/assets/...");
        AssetDownloader::Descriptor descriptor;
        descriptor.description = "Japanese G2P asset " + name;
        descriptor.remoteURL = resolveAddress(Repo::kokoroAneJa, "ANE-ja/assets/" + name);
        descriptor.destinationURL = local;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover());
        AssetDownloader::ensure(descriptor, HFClient::session(), logger(), cancel);
    }
    return folder;
}

}  // namespace vd::speech::KokoroAneResourceDownloader
