#pragma once

// An uncompiled classifier package folder made ready to compile. A package
// that holds symbolic links is copied into a private temporary folder (mode
// 0700, under the system's temporary folder) in which every link is
// replaced by a real copy of what it points to; a link that leads back into
// one of its own enclosing folders is refused. The copy stops at 2 GiB of
// file contents or 100,000 entries, so links cannot make it grow without
// end. On failure the temporary folder is removed.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vd::speech {

struct OptarixPackage {
    // The package folder to compile.
    std::filesystem::path url;
    // The private folder that holds the copy, when one was made; whoever
    // compiles the package deletes it afterwards.
    std::optional<std::filesystem::path> temporaryDirectory;

    static constexpr std::uintmax_t copyByteLimit = std::uintmax_t{2} << 30;
    static constexpr std::uintmax_t copyEntryLimit = 100000;

    // PACKAGE with its links resolved: in place when it holds no link (or
    // cannot be listed), else a copy. Throws OptarixError::invalidModel for a
    // link cycle or a copy past its bounds, std::filesystem::filesystem_error
    // for what the file system refuses.
    static OptarixPackage prepare(const std::filesystem::path& package);
};

}  // namespace vd::speech
