#pragma once

// Where screenshot files go: the folder a Save puts new files in, free file
// names ("Name.png", "Name 2.png", …), and the private folder of the PNG
// files the thumbnail card hands to drag and drop.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/ScreenshotMarkup/core/Markup.hpp"

namespace vd::app::shots {

struct ScreenshotFiles {
    // $XDG_RUNTIME_DIR/vellumox-dadez-screenshots, else the same name in the
    // cache folder: private to the user (0700), never through a link.
    static std::filesystem::path dragDirectory();
    // Creates the drag folder (or checks the one there: ours, a real folder,
    // 0700) and empties it. Nothing when it cannot be made safe.
    static std::optional<std::filesystem::path> prepareDragDirectory(bool empty);

    // The Screenshots folder of the pictures folder when it exists, else the
    // desktop folder when it exists, else ~/Desktop.
    static std::filesystem::path saveDirectory();

    // The first of NAME.png, NAME 2.png, NAME 3.png, … in FOLDER that no
    // file occupies (only existence is tested; nothing is created).
    static std::filesystem::path unusedURL(const std::string& name, const std::filesystem::path& folder);
    // Writes BYTES to a new file named as unusedURL() would, created
    // exclusively: a name that appears meanwhile takes the next number, and
    // no existing file is ever replaced. Nothing when it cannot be written
    // (no part of it is left), with the system's reason in FAILURE.
    static std::optional<std::filesystem::path> createUnused(const std::string& name,
                                                             const std::filesystem::path& folder,
                                                             const std::string& bytes,
                                                             std::error_code* failure = nullptr);

    // A PNG of the bare shot in the drag folder, named after it.
    static std::optional<std::filesystem::path> temporaryPNG(const Screenshot& shot);
    static std::optional<std::filesystem::path> temporaryPNG(const std::string& png, const std::string& name);
};

}  // namespace vd::app::shots
