#pragma once

// Brings what a PocketTTS synthesis needs into the local cache before
// anything is loaded: a language pack of one precision and placement (only
// its bundles, the other precision's flow-LM bundle removed), the shared
// and the pack's own Mimi encoders for voice cloning, single voice files,
// and the small files an older cached pack lacks, fetched one at a time.
//
// Layout under the root (the caller's folder, or the speech engines' cache
// root): Models/pocket-tts/ is the repository folder; a pack is its
// `repoSubdirectory`. A pack counts as present when every required entry
// exists; it is never re-validated here.
//
// Every call blocks, keeps no state and ends with CancellationError (or the
// transport's cancellation) when CANCEL fires. Single files are written by
// atomic replace; their bodies are capped at maxSingleFileBytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech::PocketTtsResourceDownloader {

inline constexpr std::uint64_t maxSingleFileBytes = std::uint64_t(256) << 20;

// The pack's folder (the language root), downloaded when a required entry
// is missing, else backfilled with the small files it may lack.
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The shared "mimi_encoderv2.mlmodelc" at the repository root.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The pack's own "mimi_encoderv3.mlmodelc", or none when it cannot be had
// (the caller then uses the shared one). Throws only cancellation.
std::optional<std::filesystem::path> ensurePackMimiEncoder(
    PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The voice NAME of the pack at LANGUAGE_ROOT, its file fetched first when
// absent. A fetched file that does not load is removed again.
PocketTtsDadezData ensureDadez(std::string_view name, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot,
                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// Whether the pack download leaves out the remote file PATH, given the
// pack's required entries.
bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required);

}  // namespace vd::speech::PocketTtsResourceDownloader
