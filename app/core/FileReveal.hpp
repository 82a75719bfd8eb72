#pragma once

// Shows a file selected in the desktop's file manager: asks the session
// bus's org.freedesktop.FileManager1 to show it, and opens the folder that
// holds it when no file manager answers there.

#include <filesystem>
#include <functional>

namespace vd::app {

// Opens FOLDER with the desktop's opener (xdg-open); false when none runs.
bool openFolderWithDesktop(const std::filesystem::path& folder);

// Asks the file manager to show FILE selected; returns at once. When the
// bus is missing or the call fails, OPEN_FOLDER gets the folder of FILE (on
// the UI thread).
void revealInFileManager(const std::filesystem::path& file,
                         std::function<bool(const std::filesystem::path&)> openFolder = openFolderWithDesktop);

}  // namespace vd::app
