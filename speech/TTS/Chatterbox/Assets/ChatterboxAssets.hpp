#pragma once

// What both Chatterbox model sets do to have their files: a repository
// folder in the cache checked by plain existence, downloaded through the
// hub when anything is missing (then each auxiliary file the download left
// missing fetched on its own), and auxiliary files that fail to read
// deleted and fetched once more (not offline, not on cancellation).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech::ChatterboxAssets {

struct Repository {
    const ModelFamily& family;
    // "chatterbox": descriptions of single fetches are LABEL + " " + path.
    std::string label;
    // Log lines: FOUND + the folder; DOWNLOADING when fetching.
    std::string found;
    std::string downloading;
    const AppLogger& logger;
};

// The cache root: DIRECTORY, else ~/.cache/corvelaudio/Models (created).
std::filesystem::path cacheRoot(const std::optional<std::filesystem::path>& directory);

// ROOT's repository folder with MODELS and AUX present; downloads with
// VARIANT when any is missing.
std::filesystem::path ensure(const Repository& repository, const std::filesystem::path& root,
                             const std::vector<std::string>& models, const std::vector<std::string>& aux,
                             std::optional<std::string_view> variant, const DownloadProgressHandler& progressHandler,
                             const vd::exec::CancelToken& cancel);

// LOAD's result; after a failure the AUX files are fetched again and LOAD
// runs once more.
void loadWithRepair(const Repository& repository, const std::filesystem::path& repoDir,
                    const std::vector<std::string>& aux, const std::function<void()>& load,
                    const vd::exec::CancelToken& cancel);

}  // namespace vd::speech::ChatterboxAssets
