#pragma once

// Brings the files of the seven-stage Kokoro chain onto disk before a model
// store loads them: a variant's model set (stage bundles, vocabulary,
// default voice, for Mandarin the g2pW bundle), repaired first when an
// older cache holds legacy bundles, and single voice packs, fetched raw or
// converted from their JSON form. Also the language front ends' data: the
// neural G2P models and lexicon caches in the shared "kokoro" folder, the
// Mandarin dictionaries, segmenter tables and polyphone files, and the
// Japanese dictionary. No state of its own; every call blocks, and every
// file lands whole (written beside its place and renamed over it).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech::KokoroAneResourceDownloader {

// "Models", below the TTS cache root when no directory is given.
inline constexpr std::string_view modelsSubdirectory = "Models";

// The variant's repository folder: DIRECTORY (else the TTS cache root's
// "Models", created with the root) plus the repository's folder name.
std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                          const std::optional<std::filesystem::path>& directory = std::nullopt);

// The repository folder, holding every file of the variant's model set
// whole (a stage bundle half-filled by an interrupted download is fetched
// again). Errors of the cache root, the repair and the download pass on.
std::filesystem::path ensureModels(KokoroAneVariant variant,
                                   const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The voice pack file of DADEZ (only its letters, digits and "_" make the
// file name) in REPO_DIRECTORY, fetched when absent. Throws KokoroAneError
// downloadFailed "Invalid dadez name: <dadez>" when nothing of the name is
// left, dadezNotFound when the hub has no usable pack, and the file
// system's error when it cannot be written. A fetched body of the wrong
// size is never written.
std::filesystem::path ensureDadezPack(const std::string& dadez, const std::filesystem::path& repoDirectory,
                                      KokoroAneVariant variant,
                                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The shared folder of the front ends' data: the models root + "kokoro".
std::filesystem::path sharedG2PDirectory(const std::optional<std::filesystem::path>& directory = std::nullopt);

// The English neural G2P model's files, whole by the cache's rule (a
// bundle an interrupted download left half-filled is fetched again).
// Errors of the cache root and the download pass on.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const DownloadProgressHandler& progressHandler = {},
                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The byte-level G2P model's two bundles, each fetched unless its five
// files are there. A failure ends the call; a bundle completed before it
// stays.
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = {},
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
// The files a multilingual bundle needs to count as whole.
const std::vector<std::string>& multilingualBundleFiles();

// FILE_NAME (a lexicon cache) in the shared folder, fetched when absent.
// Throws the folder's, the address's and the download's errors; nothing is
// written on failure.
std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The shared folder once it holds the American (or British) English
// lexicon cache; none, after a warning, when it cannot be had.
std::optional<std::filesystem::path> ensureEnglishLexicon(
    const std::optional<std::filesystem::path>& directory = std::nullopt, bool british = false,
    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The Mandarin repository's "g2p" folder holding both pinyin tables.
// Throws the folder's, the address's, the fetch's and the write's errors;
// tables fetched before a failure stay. PROGRESS is accepted for symmetry
// and hears nothing: the fetches are small.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const DownloadProgressHandler& progressHandler = {},
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
// The "g2p" folder holding the three segmenter tables; none, after a
// warning, when one cannot be had.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(
    const std::filesystem::path& repoDirectory, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
// The "g2pw" folder holding the polyphone model's two text files and its
// bundle (which comes with the model set, never fetched here); none, after
// an info line, when any of them cannot be had.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The Japanese repository's "g2p" folder holding the dictionary's five
// files. A cached file failing the dictionary's checks is deleted and
// fetched again (left as it is when it cannot be deleted). Throws the
// folder's, the address's and the download's errors.
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The model hub's address of PATH_IN_REPOSITORY in REPO (after the
// registry's path overrides) at revision "main". Throws ModelRegistry::Error
// invalidURL when the text is no address.
std::string resolveAddress(Repo repo, const std::string& pathInRepository);

}  // namespace vd::speech::KokoroAneResourceDownloader
