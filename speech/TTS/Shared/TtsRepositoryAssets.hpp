#pragma once

// What the speech-token engines' model sets (Chatterbox, Chatterbox Nano,
// NeuTTS) do to have their files: a repository folder in the cache checked
// by plain existence, downloaded through the hub when anything is missing
// (then each single file the download leaves out fetched on its own from
// the repository's "main" revision), and, for the sets that repair,
// single files that fail to read deleted and fetched once more (not
// offline, not on cancellation).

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

namespace vd::speech::TtsRepositoryAssets {

struct Repository {
    const ModelFamily& family;
    // "chatterbox": descriptions of single fetches are LABEL + " " + path.
    std::string label;
    // Log lines: FOUND + the folder; DOWNLOADING when fetching.
    std::string found;
    std::string downloading;
    const AppLogger& logger;
};

// The repository of the engine called NAME ("NeuTTS-2E") in the family's
// folder: its single fetches labelled LABEL, its log lines "NAME assets
// found in cache at FOLDER" and "Downloading NAME CoreML assets from
// HuggingFace…".
Repository named(const ModelFamily& family, std::string label, const std::string& name, const AppLogger& logger);

// ROOT's repository folder with MODELS and SINGLE present (paths relative
// to it); downloads the repository with VARIANT when any is missing, then
// fetches the SINGLE files still missing.
std::filesystem::path ensure(const Repository& repository, const std::filesystem::path& root,
                             const std::vector<std::string>& models, const std::vector<std::string>& single,
                             std::optional<std::string_view> variant, const DownloadProgressHandler& progressHandler,
                             const vd::exec::CancelToken& cancel);

// Each of SINGLE that REPO_DIR lacks, fetched in order with one plain GET
// and written atomically; AssetDownloader::Error for an answer other than
// 2xx (the files fetched before stay).
void fetchMissing(const Repository& repository, const std::filesystem::path& repoDir,
                  const std::vector<std::string>& single, const vd::exec::CancelToken& cancel);

// LOAD's result; after a failure the SINGLE files are fetched again and
// LOAD runs once more.
void loadWithRepair(const Repository& repository, const std::filesystem::path& repoDir,
                    const std::vector<std::string>& single, const std::function<void()>& load,
                    const vd::exec::CancelToken& cancel);

}  // namespace vd::speech::TtsRepositoryAssets
