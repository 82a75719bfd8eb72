#pragma once

// The StyleTTS2 files in the model cache, fetched only when missing: the
// eight default stages (root/styletts2), the two files of a token bucket,
// the shared G2P model (root/kokoro) and the US lexicon cache beside it.
// ROOT is the caller's directory, else the speech engines' cache root /
// "Models". Fetch failures are StyleTTS2Error downloadFailed; file system
// errors and cancellation pass through.

#include <filesystem>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech::StyleTTS2ResourceDownloader {

std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
// StyleTTS2Error noBucketAvailable for T other than 64, 128, 256, before
// any file access.
void ensureBucket(int t, const std::filesystem::path& repoDirectory,
                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const DownloadProgressHandler& progressHandler = {},
                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
// root/kokoro (created) holding us_lexicon_cache.json.
std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace vd::speech::StyleTTS2ResourceDownloader
