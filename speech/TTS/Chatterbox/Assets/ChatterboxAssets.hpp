#pragma once

// The repository steps both Chatterbox model sets take (TtsRepositoryAssets):
// the cache root, a folder checked by plain existence and downloaded when
// anything is missing, and the tables, voice and tokenizer files fetched
// one by one and repaired once.

#include <filesystem>
#include <optional>

#include "speech/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/TTS/Shared/TtsRepositoryAssets.hpp"

namespace vd::speech::ChatterboxAssets {

using TtsRepositoryAssets::ensure;
using TtsRepositoryAssets::loadWithRepair;
using TtsRepositoryAssets::Repository;

// The cache root: DIRECTORY, else ~/.cache/corvelaudio/Models (created).
inline std::filesystem::path cacheRoot(const std::optional<std::filesystem::path>& directory) {
    return TtsCacheDirectory::modelsRoot(directory);
}

}  // namespace vd::speech::ChatterboxAssets
