#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

#include <cerrno>
#include <system_error>

#include "platform/paths/Paths.hpp"

namespace vd::speech::TtsCacheDirectory {

namespace fs = std::filesystem;

fs::path ensure() {
    const fs::path root = vd::paths::cachesDirectory() / "corvelaudio";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) {
        // Another caller may make it at the same moment; the folder standing
        // afterwards is all that counts.
        fs::create_directories(root, error);
        if (error && !fs::is_directory(root)) {
            throw fs::filesystem_error("Couldn't create the speech engines' cache folder", root, error);
        }
    }
    if (!fs::is_directory(root, error)) {
        // A file (or a link to one, or a dangling link) where the folder
        // belongs: everything below it would fail later with less clear
        // errors.
        throw fs::filesystem_error("The speech engines' cache folder is not a folder", root,
                                   std::make_error_code(std::errc::not_a_directory));
    }
    return root;
}

fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = ensure() / "Models";
    fs::create_directories(root);
    return root;
}

}  // namespace vd::speech::TtsCacheDirectory
