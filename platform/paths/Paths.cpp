/*
 * Works out each folder from the environment at the time of the call, with nothing cached. An XDG
 * variable counts when it holds an absolute path; otherwise a default is used, and for documents,
 * pictures and desktop the user-dirs.dirs entry is tried in between. The plain lookups create
 * nothing and may name a folder that is not there, except that runtimeDirectory gives nothing in
 * that case. ensureSettingsDirectory goes further and makes its folder through createDirectories.
 */
#include "platform/paths/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vd::paths {
namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as unset, which also lets absoluteEnv look at the
// first character without a length check.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// XDG variables must hold absolute paths; a relative one is ignored.
std::optional<fs::path> absoluteEnv(const char* name) {
    auto v = env(name);
    if (!v || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// Reads NAME="$HOME/…" (XDG_DOCUMENTS_DIR, …) from user-dirs.dirs.
std::optional<fs::path> userDirsEntry(const fs::path& configHome, const fs::path& home, const std::string& name) {
    std::ifstream in(configHome / "user-dirs.dirs");
    std::string line;
    // The equals sign is part of the key, so a longer variable name that begins the same does not
    // match. A missing file yields no lines and so no entry.
    const std::string key = name + "=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        const std::string homeVar = "$HOME";
        if (value.rfind(homeVar, 0) == 0) {
            std::string rest = value.substr(homeVar.size());
            if (rest.empty() || rest == "/") return std::nullopt;  // $HOME itself means "unset"
            // The leading slash must go, since joining an absolute path would replace the home
            // folder: "$HOME/Docs" leaves "/Docs", which becomes Docs under HOME.
            return home / fs::path(rest).relative_path();
        }
        if (!value.empty() && value[0] == '/') return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

fs::path configHome() {
    if (auto p = absoluteEnv("XDG_CONFIG_HOME")) return *p;
    return homeDirectory() / ".config";
}

fs::path homeDirectory() {
    if (auto h = env("HOME")) return fs::path(*h);
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return fs::path(pw->pw_dir);
    }
    return fs::path("/");
}

fs::path settingsDirectory() { return configHome() / "vellumox-dadez"; }

fs::path ensureSettingsDirectory() {
    const fs::path dir = settingsDirectory();
    std::error_code ec;
    if (!createDirectories(dir, fs::perms::owner_all, ec)) {
        throw fs::filesystem_error("cannot create the settings folder", dir, ec);
    }
    struct stat st {};
    // A single group or other bit is enough to trigger the change: 0750 & 077 is 050, so the
    // folder is set to 0700.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

fs::path applicationSupportDirectory() {
    if (auto p = absoluteEnv("XDG_DATA_HOME")) return *p;
    return homeDirectory() / ".local" / "share";
}

namespace {

// A user folder: the variable NAME, else its user-dirs.dirs entry, else
// FALLBACK in the home folder.
fs::path userDirectory(const char* name, const char* fallback) {
    if (auto p = absoluteEnv(name)) return *p;
    const fs::path home = homeDirectory();
    if (auto p = userDirsEntry(configHome(), home, name)) return *p;
    return home / fallback;
}

}  // namespace

fs::path documentsDirectory() { return userDirectory("XDG_DOCUMENTS_DIR", "Documents"); }

fs::path picturesDirectory() { return userDirectory("XDG_PICTURES_DIR", "Pictures"); }

fs::path desktopDirectory() { return userDirectory("XDG_DESKTOP_DIR", "Desktop"); }

fs::path cachesDirectory() {
    if (auto p = absoluteEnv("XDG_CACHE_HOME")) return *p;
    return homeDirectory() / ".cache";
}

fs::path temporaryDirectory() {
    if (auto p = absoluteEnv("TMPDIR")) return *p;
    return fs::path("/tmp");
}

std::optional<fs::path> runtimeDirectory() {
    auto p = absoluteEnv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (p && fs::is_directory(*p, ec)) return p;
    return std::nullopt;
}

bool createDirectories(const fs::path& path, fs::perms mode, std::error_code& error) {
    error.clear();
    if (fs::is_directory(path, error)) return true;
    // Create from the outermost missing folder inwards so each new one gets MODE.
    std::vector<fs::path> missing;
    // For /a/b/c with just /a present this collects c, then b, and the loop below walks the list
    // backwards to make b first. The root is its own parent, hence the break.
    for (fs::path p = path; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is let through because another process may have made the folder meanwhile; the
        // final is_directory test decides whether it really is one.
        if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    error.clear();
    if (fs::is_directory(path, error)) return true;
    // Something that is no folder stands where the folder would be.
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return false;
}

}  // namespace vd::paths
