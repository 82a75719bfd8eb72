#pragma once

// Brings a small pack into the local cache: ROOT/Models/pocket-tts/<the
// pack's repository folder>, ROOT being the caller's folder or the speech
// engines' cache root. When any required file is missing, the pack's whole
// folder of the PocketTTS repository is fetched, without the files a small
// pack never uses (other compiled models, packages, sample recordings, the
// "constants" folder, manifests). No state of its own; the call blocks and
// ends with the download's cancellation when CANCEL fires.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallTypes.hpp"

namespace vd::speech::PocketTtsSmallDownloader {

// The files that make any pack complete, relative to its folder, in the
// order they are tested.
const std::vector<std::string>& requiredFiles();
// Those followed by the pack's default voice,
// "constants_bin/<default dadez>.safetensors".
std::vector<std::string> requiredFiles(PocketTtsSmallModel model);

// Whether the download leaves out the repository file PATH.
bool shouldSkipAsset(std::string_view path);

// The pack's folder, downloaded first when a required file is missing
// (progress to PROGRESS_HANDLER, unchanged). Throws the cache root's and
// the download's errors unchanged.
std::filesystem::path ensurePack(PocketTtsSmallModel model, const std::optional<std::filesystem::path>& directory,
                                 const DownloadProgressHandler& progressHandler = {},
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace vd::speech::PocketTtsSmallDownloader
