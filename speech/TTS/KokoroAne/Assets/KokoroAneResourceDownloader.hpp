#pragma once

// Brings the files of the seven-stage Kokoro chain onto disk before a model
// store loads them: a variant's model set (stage bundles, vocabulary,
// default voice, for Mandarin the g2pW bundle), repaired first when an
// older cache holds legacy bundles, and single voice packs, fetched raw or
// converted from their JSON form. No state of its own; every call blocks.

#include <filesystem>
#include <optional>
#include <string>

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

// The model hub's address of PATH_IN_REPOSITORY in REPO (after the
// registry's path overrides) at revision "main". Throws ModelRegistry::Error
// invalidURL when the text is no address.
std::string resolveAddress(Repo repo, const std::string& pathInRepository);

}  // namespace vd::speech::KokoroAneResourceDownloader
