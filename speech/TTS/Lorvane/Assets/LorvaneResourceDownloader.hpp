#pragma once

// The Lorvane model folder of one size in the model cache
// (ROOT/lorvane-v2-coreml/<size>), fetched whole from the model hub when
// any of its nine models is missing. ROOT is the caller's directory, else
// the speech engines' cache root / "Models". Fetch failures are
// LorvaneError downloadFailed; file system errors and cancellation pass
// through.

#include <filesystem>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Lorvane/LorvaneTypes.hpp"

namespace vd::speech::LorvaneResourceDownloader {

std::filesystem::path ensureModels(LorvaneVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace vd::speech::LorvaneResourceDownloader
