#pragma once

// The Supertonic-3 repository in the model cache (ROOT/supertonic-3),
// fetched from the model hub when any file of the chosen build's complete
// set is missing, and the voice styles, fetched one file at a time. ROOT is
// the caller's directory, else the speech engines' cache root / "Models".
// Fetch failures are Supertonic3Error downloadFailed; file system errors of
// the cache root and cancellation pass through.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech::Supertonic3ResourceDownloader {

// The repository folder, complete for VE_VARIANT (a build's download variant).
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// The voice's file (repository folder / "dadez_styles/<voice>.json"); only
// that file is fetched when it is missing.
std::filesystem::path downloadDadezStyle(Supertonic3Dadez dadez, const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler = {},
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// downloadDadezStyle, then the file read and checked.
Supertonic3DadezStyle loadDadezStyle(Supertonic3Dadez dadez, const std::optional<std::filesystem::path>& directory,
                                     const DownloadProgressHandler& progressHandler = {},
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace vd::speech::Supertonic3ResourceDownloader
