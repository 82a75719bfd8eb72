#pragma once

// Shows a file selected in the desktop's file manager: asks the session
// bus's org.freedesktop.FileManager1 to show it, and opens the folder that
// holds it when no file manager answers there. When neither works the
// caller hears why, in words a person can act on.

#include <filesystem>
#include <functional>
#include <string>

namespace vd::app {

// Told, on the UI thread, why nothing could show the file or folder.
using RevealFailed = std::function<void(const std::string& why)>;
// Opens a folder; calls its second argument with the reason when that
// failed, and never when it worked.
using FolderOpener = std::function<void(const std::filesystem::path& folder, RevealFailed failed)>;

// Opens FOLDER with the desktop's opener (xdg-open). An opener that is
// missing, finds no program for folders or fails reaches FAILED; one still
// running after a few seconds is a program showing the folder.
void openFolderWithDesktop(const std::filesystem::path& folder, RevealFailed failed);

// Asks the file manager to show FILE selected; returns at once. When the
// bus is missing or the call fails, OPEN_FOLDER gets the folder of FILE (on
// the UI thread); when that fails too, FAILED gets the reason (logged when
// there is no FAILED).
void revealInFileManager(const std::filesystem::path& file, RevealFailed failed = {},
                         FolderOpener openFolder = openFolderWithDesktop);

}  // namespace vd::app
