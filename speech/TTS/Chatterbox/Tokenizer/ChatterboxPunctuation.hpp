#pragma once

// The text clean-up both Chatterbox tokenizers begin with: the first
// character capitalised when it is lower case (full upper-casing, so "ß"
// becomes "SS"; a text that starts with white space keeps its first
// letter), white space of every kind collapsed to single spaces and trimmed,
// then literal replacements in order.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vd::speech::ChatterboxPunctuation {

using Replacement = std::pair<std::string_view, std::string_view>;

std::string capitalisedAndCollapsed(std::string_view text);
// TEXT with every occurrence of each FROM replaced by its TO, one
// replacement after the other.
std::string replaced(std::string text, std::span<const Replacement> replacements);
// TEXT without the spaces at its end.
std::string withoutTrailingSpaces(std::string text);

}  // namespace vd::speech::ChatterboxPunctuation
