#pragma once

// Internal to platform/input: the restore token a RemoteDesktop portal
// hands out, kept in FILE (the user's own, mode 0600) so that a later run
// is not asked again.

#include <filesystem>
#include <optional>
#include <string>

namespace vd::input::detail {

// None when the file is missing or holds no token of a sane size.
std::optional<std::string> readRestoreToken(const std::filesystem::path& file);
// Refuses a token that is not one line of printable text of a sane size.
bool writeRestoreToken(const std::filesystem::path& file, const std::string& token);

}  // namespace vd::input::detail
