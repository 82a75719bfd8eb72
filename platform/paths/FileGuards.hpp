#pragma once

// Small guards for the state files that several processes of the program
// share (the application, its command-line modes, a second launch): a lock
// file held around a load-change-save, setting a broken file aside without
// ever overwriting an earlier one, sweeping temporary files a killed writer
// left behind, and tightening modes restored too loosely from a backup.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace vd::paths {

// An exclusive advisory lock (flock) on LOCKFILE, created 0600 when missing
// and never followed through a link; released when the object dies. Blocks
// until the lock is free. Throws std::filesystem::filesystem_error when the
// lock file cannot be opened.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Renames FILE to the first free name of "<name>.<tag>", "<name>.<tag>-2",
// "<name>.<tag>-3", … in its folder (an existing copy is never replaced) and
// returns the new path. Throws std::filesystem::filesystem_error.
std::filesystem::path setAside(const std::filesystem::path& file, std::string_view tag = "bad");

// Removes the temporary siblings that writeFileAtomically makes for FILE
// (".<name>.tmp-…") when they are regular files older than OLDER_THAN
// (zero: all of them; call it so only while holding the file's lock).
// Returns how many were removed; failures are ignored.
int removeStaleTemporaries(const std::filesystem::path& file, std::chrono::seconds olderThan = std::chrono::seconds(0));

// Clears every permission bit of PATH outside ALLOWED (e.g. a folder found at
// 0755 becomes 0700 with owner_all). Returns true when the mode changed;
// a missing path or a failed change returns false.
bool tightenMode(const std::filesystem::path& path, std::filesystem::perms allowed);

}  // namespace vd::paths
