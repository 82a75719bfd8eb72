#pragma once

// The signed-in account as the program shows it. Free of Qt so that
// non-UI code (speaker names and badges) can use its initials rule.

#include <optional>
#include <string>

namespace vd::app {

struct AccountInfo {
    std::optional<std::string> id;
    std::string name;
    std::string email;
    std::optional<std::string> workspace;
    std::optional<std::string> imageURL;
    bool operator==(const AccountInfo&) const = default;

    // Initials for an avatar: first letters of the first and last words,
    // upper-cased; "?" for a blank name.
    static std::string initials(const std::string& name);
};

}  // namespace vd::app
