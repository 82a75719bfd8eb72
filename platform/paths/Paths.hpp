#pragma once

// Where the program keeps its files, on the XDG base-directory conventions.
// Every folder honours HOME and the XDG_* variables at the moment of the call,
// so tests can point the whole program at a temporary home.

#include <filesystem>
#include <optional>

namespace vd::paths {

// The user's home: $HOME, else the password database entry.
std::filesystem::path homeDirectory();

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();

// The settings folder: $XDG_CONFIG_HOME/vellumox-dadez, else
// ~/.config/vellumox-dadez. Holds config.json, the log and the small state
// files. Not created by this call.
std::filesystem::path settingsDirectory();

// settingsDirectory(), created when missing with mode 0700 (and tightened
// to 0700 when it exists with wider rights). Throws std::filesystem_error
// when it cannot be created.
std::filesystem::path ensureSettingsDirectory();

// The per-user data root, the place of an "Application Support" folder:
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path applicationSupportDirectory();

// The user's documents folder: $XDG_DOCUMENTS_DIR, else the entry in
// user-dirs.dirs, else ~/Documents.
std::filesystem::path documentsDirectory();

// The user's pictures and desktop folders, found the same way
// ($XDG_PICTURES_DIR / $XDG_DESKTOP_DIR, user-dirs.dirs, ~/Pictures /
// ~/Desktop).
std::filesystem::path picturesDirectory();
std::filesystem::path desktopDirectory();

// The per-user cache root: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cachesDirectory();

// The temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

// The user's private runtime folder ($XDG_RUNTIME_DIR) when set and present.
std::optional<std::filesystem::path> runtimeDirectory();

// Creates a folder and its parents; the folders this call creates get MODE.
// Returns true when the folder exists afterwards.
bool createDirectories(const std::filesystem::path& path, std::filesystem::perms mode, std::error_code& error);

}  // namespace vd::paths
