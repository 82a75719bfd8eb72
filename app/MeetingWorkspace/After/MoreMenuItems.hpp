#pragma once

// The entries of the meeting page's more menu: sections of entries, each
// with its look and its action. The header's model builds them, the menu
// widget draws them. Values only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::app::workspace::after {

namespace MoreMenu {

struct Item {
    enum class Role { normal, destructive };
    // Unique in the whole menu: the hover and "Copied" states follow it.
    std::string id;
    // A symbol name of the design system's set.
    std::string icon;
    std::string title;
    std::optional<std::string> detail;
    Role role = Role::normal;
    bool enabled = true;
    // Shows "Copied" for a moment after its action before the menu closes.
    bool confirms = false;
    std::function<void()> action;
    // For an entry that confirms: what a press runs in place of ACTION; it
    // copies and tells ANSWER, at once or later, whether the clipboard took
    // the text. "Copied" shows only when it did.
    std::function<void(std::function<void(bool took)> answer)> copy;
};

struct Section {
    std::string id;
    std::optional<std::string> title;
    std::vector<Item> items;
};

// How long a confirming entry shows "Copied" before the menu closes.
inline constexpr int kConfirmMs = 700;
// What a confirming entry says when the clipboard did not take its text,
// and for how long: longer than "Copied", as it has more to be read.
inline constexpr const char* kCopyFailed = "Couldn't copy to clipboard";
inline constexpr int kCopyFailedMs = 1600;

}  // namespace MoreMenu

}  // namespace vd::app::workspace::after
