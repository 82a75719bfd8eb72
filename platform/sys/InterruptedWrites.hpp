#pragma once

// The temporary files that writes cut short leave beside the files they
// were replacing. A whole-file write goes to ".<name>.tmp-<pid>-…" first
// and is renamed over <name> once it is complete, so a writer killed in
// between leaves that hidden file behind, and nothing else would ever
// remove it.

#include <chrono>
#include <filesystem>

namespace vd::sys {

// Which hidden names count as such temporaries.
enum class TemporaryNames {
    // Only the form the atomic writes make, ".<name>.tmp-<pid>-<n>-<n>": for
    // folders that hold the user's own files (Pictures, the desktop).
    atomicWrites,
    // Any ".<name>.tmp-<pid>-…", and ".<name>.tmp-…" without a process: for
    // a folder only this program writes to.
    anyOfOurs,
};

// Removes the temporaries of FOLDER (regular files only, never through a
// link) whose writer is gone: no process has its number, the one that has
// it has ended, or it began after the file was last written and so only
// took the number again. One older than ABANDONED_AFTER goes whoever's it
// is, except one of this process, whose write may be under way. Returns
// how many were removed; a folder that cannot be read removes nothing.
int sweepInterruptedWrites(const std::filesystem::path& folder, TemporaryNames names,
                           std::chrono::seconds abandonedAfter = std::chrono::hours(24),
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The same for the folders a write in pieces holds them in, in a folder
// only this program writes to: ".<name>.tmp-<pid>-…" folders, removed with
// all they hold (never through a link). A folder counts as written when it
// or anything directly in it last was.
int sweepInterruptedFolders(const std::filesystem::path& folder,
                            std::chrono::seconds abandonedAfter = std::chrono::hours(24),
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The same for the temporaries of FILE alone, in the form the atomic writes
// make (".<name>.tmp-<pid>-<n>-<n>"): for a file saved into a folder of the
// user's own choosing, where nothing else is the program's to remove.
int sweepInterruptedWritesOf(const std::filesystem::path& file,
                             std::chrono::seconds abandonedAfter = std::chrono::hours(24),
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vd::sys
