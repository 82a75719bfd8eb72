#pragma once

// Whole-file reads and atomic, owner-only writes for the small state files
// of the settings folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::app::files {

enum class ReadOutcome { ok, missing, failed };

// "WHAT: " and the system's text for the error number ERR.
std::string errnoText(const std::string& what, int err);

// The most bytes a state file of the settings folder is read to: far
// beyond any settings, dictionary or history the program writes, and a
// bound on what a file put there can make it hold in memory.
inline constexpr std::uintmax_t kMaxStateFileBytes = 32u << 20;

// Reads FILE whole into OUT; ERROR explains a failure. Anything but a
// regular file (a FIFO, a device, a folder) fails without blocking and is
// not read; so does a file larger than MAX_BYTES, which is read no further
// than that.
ReadOutcome readWhole(const std::filesystem::path& file, std::string& out, std::string& error,
                      std::uintmax_t maxBytes = kMaxStateFileBytes);

// The content, or nothing when the file is missing or cannot be read.
std::optional<std::string> read(const std::filesystem::path& file);

// Whether FILE exists as something other than a regular file (a FIFO, a
// folder, a link); such a path is never read, replaced or set aside.
bool isOtherThanRegularFile(const std::filesystem::path& file);

// What a save does before it replaces FILE: removes the temporaries a killed
// writer left beside it (older than STALE_AFTER; zero only while holding the
// file's lock; none where the folder's owner sweeps them itself), and when
// FILE cannot be read within MAX_BYTES or holds something KEEPS_AS_IS
// rejects, moves it to the first free "<name>.<ASIDE_TAG>", "…-2", "…-3",
// so no earlier copy is lost. Returns where it went. Throws
// std::filesystem::filesystem_error, and leaves the path alone, when FILE is
// not a regular file.
std::optional<std::filesystem::path> prepareToReplace(const std::filesystem::path& file,
                                                      const std::function<bool(const std::string&)>& keepsAsIs,
                                                      std::string_view asideTag,
                                                      std::optional<std::chrono::seconds> staleAfter,
                                                      std::uintmax_t maxBytes = kMaxStateFileBytes);

// Replaces FILE with CONTENT through a temporary file in the same folder
// (mode 0600), so readers see the old or the new content, never a mix.
// Throws std::runtime_error.
void writeAtomically(const std::filesystem::path& file, const std::string& content);

}  // namespace vd::app::files
