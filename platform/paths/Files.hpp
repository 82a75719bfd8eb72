#pragma once

// Whole-file reads, and whole-file writes that readers never see half done.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::paths {

// The bytes of FILE. Throws std::filesystem::filesystem_error ("cannot open
// file" or "cannot read file", with the system's error) when it cannot.
std::string readFile(const std::filesystem::path& file);
// The bytes of FILE, or nothing when it cannot be opened or read.
std::optional<std::string> readFileIfReadable(const std::filesystem::path& file);

// The bytes of FILE when it is a regular file (a link counts as what it
// leads to) of at most MAX_BYTES. Anything else is refused before a byte is
// read and without ever waiting: opening a FIFO would block until someone
// writes to it, and a device such as /dev/zero never ends. Throws
// std::filesystem::filesystem_error: "not a regular file" (EINVAL), "larger
// than the limit" (EFBIG), or the open's or the read's own error.
std::string readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

// Throws std::filesystem::filesystem_error (ELOOP, "is a symbolic link")
// naming the first of NAMES that is a symbolic link in FOLDER, for readers
// that must not be led out of a folder by what it holds; a name with
// nothing there passes.
void refuseSymbolicLinks(const std::filesystem::path& folder, const std::vector<std::string>& names);

// Writes BYTES to FILE through a new temporary file in the same folder,
// flushed to disk, then renamed over FILE (the folder flushed after): a
// reader sees the old content or the new, never a part, and a crash leaves
// the old file in place. The new
// file gets MODE whatever the umask; links are never followed when the
// temporary file is made. Throws std::filesystem::filesystem_error naming
// the step that failed; the temporary file is removed on every failure.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);

// For a file written in pieces the same way: a new name beside FILE, in
// the form the sweep of interrupted writes knows, to write it under; then
// moveIntoPlace puts the finished file over FILE and flushes the folder.
// Throws std::filesystem::filesystem_error ("cannot move file into place");
// the temporary is left to the caller.
std::filesystem::path temporarySiblingOf(const std::filesystem::path& file);
void moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& file);
// The two together: WRITE makes the whole file under the temporary it is
// handed, which then takes FILE's name. Whatever WRITE or the move throws
// removes the temporary and goes on to the caller.
void writeThroughTemporary(const std::filesystem::path& file,
                           const std::function<void(const std::filesystem::path& temporary)>& write);

// Writes BYTES to FILE, which must not exist yet, the same way, but puts the
// finished file under its name only while that name is free: returns false,
// leaving what is there and writing nothing, when FILE exists. A crash
// leaves no FILE or the whole of it, never a part under its name. Throws
// std::filesystem::filesystem_error as writeFileAtomically does.
bool createFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                          std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);

}  // namespace vd::paths
