/*
 * Picks folders and names for the PNG files made from shots, and writes them. Files for dragging
 * go to a folder that prepareDragDirectory makes and checks on each use, and temporaryPNG writes
 * into it. For saving, saveDirectory chooses the folder, unusedURL proposes a free name and
 * createUnused claims one by creating the file.
 */
#include "app/ScreenshotMarkup/core/ScreenshotFiles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"
#include "app/core/Log.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app::shots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDragFolder = "vellumox-dadez-screenshots";

// Names a drag or save file may take from a shot: no path separators.
std::string safeName(std::string name) {
    for (char& c : name) {
        // A name like "a/b" becomes "a-b"; a slash left in would point into another folder, and a
        // NUL would cut the path short in system calls.
        if (c == '/' || c == '\0') c = '-';
    }
    return name.empty() ? std::string("Screenshot") : name;
}

}  // namespace

fs::path ScreenshotFiles::dragDirectory() {
    if (auto runtime = paths::runtimeDirectory()) return *runtime / kDragFolder;
    return paths::cachesDirectory() / kDragFolder;
}

std::optional<fs::path> ScreenshotFiles::prepareDragDirectory(bool empty) {
    const fs::path folder = dragDirectory();
    std::error_code error;
    // The error is not read here: if the parent is still missing, the mkdir below fails and the
    // method gives up. A folder left from an earlier run gives EEXIST and goes on to the checks.
    paths::createDirectories(folder.parent_path(), fs::perms::owner_all, error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Another user's folder, or a link planted in its place, is never used.
    struct stat st {};
    // lstat looks at the entry itself, so a link to a directory fails S_ISDIR, where stat would
    // follow it.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    // The mask picks the group and other bits: 0755 leaves 0055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no chmod.
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    if (empty) {
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            // An entry that cannot be removed is passed over, and the folder is still returned.
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    return folder;
}

fs::path ScreenshotFiles::saveDirectory() {
    std::error_code error;
    const fs::path screenshots = paths::picturesDirectory() / "Screenshots";
    if (fs::is_directory(screenshots, error)) return screenshots;
    const fs::path desktop = paths::desktopDirectory();
    if (fs::is_directory(desktop, error)) return desktop;
    // Returned without a check, so the folder may not exist yet.
    return paths::homeDirectory() / "Desktop";
}

fs::path ScreenshotFiles::unusedURL(const std::string& name, const fs::path& folder) {
    const std::string base = safeName(name);
    fs::path candidate = folder / (base + ".png");
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as a taken name. With
    // "Shot.png" and "Shot 2.png" present the result is "Shot 3.png". Nothing is reserved: another
    // program can take the name before the caller writes.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n) {
        candidate = folder / (base + " " + std::to_string(n) + ".png");
    }
    return candidate;
}

std::optional<fs::path> ScreenshotFiles::createUnused(const std::string& name, const fs::path& folder,
                                                      const std::string& bytes, std::error_code* failure) {
    const std::string base = safeName(name);
    const auto fail = [&](int error) -> std::optional<fs::path> {
        if (failure) *failure = std::error_code(error, std::generic_category());
        return std::nullopt;
    };
    // Each free name gets the whole file or none of it: a crash or a full
    // disk part-way never leaves a broken picture under a screenshot's name.
    using P = fs::perms;
    // The attempt to create the file decides whether a name is free, with no separate check before
    // it. A false result moves on to the next number; a filesystem error ends the search and
    // reaches the caller through FAILURE.
    for (int n = 1; n < 100000; ++n) {
        const fs::path candidate = folder / (n == 1 ? base + ".png" : base + " " + std::to_string(n) + ".png");
        try {
            if (paths::createFileAtomically(candidate, bytes,
                                            P::owner_read | P::owner_write | P::group_read | P::others_read)) {
                return candidate;
            }
        } catch (const fs::filesystem_error& e) {
            return fail(e.code().value());
        }
    }
    return fail(EEXIST);
}

std::optional<fs::path> ScreenshotFiles::temporaryPNG(const Screenshot& shot) {
    // No markups and no crop are passed, so this file shows the bare shot.
    const auto rendered = MarkupRenderer::render(shot.image, shot.pointSize, {}, std::nullopt);
    if (!rendered) return std::nullopt;
    const auto png = encodePng(rendered->pixels);
    if (!png) return std::nullopt;
    return temporaryPNG(*png, shot.suggestedName());
}

std::optional<fs::path> ScreenshotFiles::temporaryPNG(const std::string& png, const std::string& name) {
    // Emptying the folder here would delete files handed out by earlier drags.
    const auto folder = prepareDragDirectory(false);
    if (!folder) {
        Log::line("screenshots: couldn't write drag file: the folder " + dragDirectory().string() +
                  " is not private to this user");
        return std::nullopt;
    }
    // The name is not numbered, so two shots of the same name share one path.
    const fs::path file = *folder / (safeName(name) + ".png");
    try {
        paths::writeFileAtomically(file, png);
    } catch (const std::exception& e) {
        Log::line(std::string("screenshots: couldn't write drag file: ") + e.what());
        return std::nullopt;
    }
    return file;
}

}  // namespace vd::app::shots
