#pragma once

// Where the model-repository client keeps repositories on disk: below its
// download base, in "models/<owner>/<name>". Without a download base it
// uses a folder of its own in the user's documents folder.

#include <filesystem>
#include <optional>
#include <string>

namespace vd::whisper {

namespace HubLayout {

// documents/huggingface
std::filesystem::path defaultDownloadBase();
// BASE (or the default) / "models" / REPO.
std::filesystem::path localRepoFolder(const std::optional<std::filesystem::path>& downloadBase,
                                      const std::string& repo);

}  // namespace HubLayout

}  // namespace vd::whisper
