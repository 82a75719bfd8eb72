#pragma once

// Whole-file reads and atomic, owner-only writes for the small state files
// of the settings folder.

#include <filesystem>
#include <optional>
#include <string>

namespace vd::app::files {

enum class ReadOutcome { ok, missing, failed };

// "WHAT: " and the system's text for the error number ERR.
std::string errnoText(const std::string& what, int err);

// Reads FILE whole into OUT; ERROR explains a failure.
ReadOutcome readWhole(const std::filesystem::path& file, std::string& out, std::string& error);

// The content, or nothing when the file is missing or cannot be read.
std::optional<std::string> read(const std::filesystem::path& file);

// Replaces FILE with CONTENT through a temporary file in the same folder
// (mode 0600), so readers see the old or the new content, never a mix.
// Throws std::runtime_error.
void writeAtomically(const std::filesystem::path& file, const std::string& content);

}  // namespace vd::app::files
