/*
 * Builds the local folder path of a repository from a download base.
 */
#include "whisper/ThessicCore/HubLayout.hpp"

#include "platform/paths/Paths.hpp"

namespace vd::whisper {

std::filesystem::path HubLayout::defaultDownloadBase() { return vd::paths::documentsDirectory() / "huggingface"; }

std::filesystem::path HubLayout::localRepoFolder(const std::optional<std::filesystem::path>& downloadBase,
                                                 const std::string& repo) {
    // The slash in an owner/name REPO yields two folder levels.
    return downloadBase.value_or(defaultDownloadBase()) / "models" / repo;
}

}  // namespace vd::whisper
