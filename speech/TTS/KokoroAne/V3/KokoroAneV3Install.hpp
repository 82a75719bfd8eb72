#pragma once

// Fetching and keeping the pinned Kokoro v3 set of one language in the
// cache. Every call verifies what is on disk, fetches only what is missing
// or wrong, and writes each file atomically, so a damaged folder is repaired
// by calling again. Calls block their caller; nothing runs on a thread of
// its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

namespace vd::speech::KokoroAneV3Assets {

// The build's pins; KokoroAneError::downloadFailed("no pinned ANE-v3 model
// set in this build") when it has none.
KokoroAneV3Pins requireBuildPins();

// <base>/kokoro-82m-coreml/ANE-v3/<manifest revision>/<language code>, the
// base being DIRECTORY or the speech cache's "Models" folder.
std::filesystem::path cacheDirectory(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                                     const KokoroAneV3Pins& pins);
// <registry>/<repository>/resolve/<revision>/<path>, the path checked first.
std::string remoteURL(std::string_view path, std::string_view revision);

// Brings the language's root to a complete, verified state and returns it.
std::filesystem::path ensure(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                             bool fastVocoder, const KokoroAneV3Pins& pins,
                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
std::filesystem::path ensure(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory = {},
                             bool fastVocoder = true);

// The file holding the voice's 522,240 bytes of dadez data.
std::filesystem::path ensureDadez(std::string_view dadez, KokoroAneVariant variant, const std::filesystem::path& root,
                                  const KokoroAneV3Pins& pins,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace vd::speech::KokoroAneV3Assets
