#pragma once

// Small file helpers of the download code.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vd::speech::files {

// Writes BYTES to PATH through a temporary file in the same folder that is
// then renamed over PATH, so readers see the old file or the whole new one.
// Throws std::filesystem::filesystem_error.
void writeAtomically(const std::filesystem::path& path, const std::string& bytes);

// The item's size, 0 when it is missing or cannot be read.
std::int64_t fileSize(const std::filesystem::path& path);

// PATH with SUFFIX appended to its last component ("a.bin" -> "a.bin.partial").
std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix);

// A fresh name for a temporary file beside TARGET.
std::filesystem::path siblingTemporary(const std::filesystem::path& target, const std::string& tag);

// A random UUID in canonical upper-case form.
std::string makeUUID();

}  // namespace vd::speech::files
