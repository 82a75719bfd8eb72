#pragma once

// The cache root of the speech engines: $XDG_CACHE_HOME/corvelaudio
// (~/.cache/corvelaudio when the variable is unset). Engines keep their
// repositories, downloads and lexicon files below it, their models below
// its "Models" folder.

#include <filesystem>
#include <optional>

namespace vd::speech::TtsCacheDirectory {

// The root, created with any missing parents when nothing stands there.
// Throws std::filesystem::filesystem_error naming the path when it cannot
// be created, and with "not a directory" when something other than a
// folder (or a link to one) stands there. Safe to call from several
// threads or processes at once.
std::filesystem::path ensure();

// Where an engine keeps its model folders: DIRECTORY when the caller gives
// one, else ensure() / "Models", created with any missing parents.
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);

}  // namespace vd::speech::TtsCacheDirectory
