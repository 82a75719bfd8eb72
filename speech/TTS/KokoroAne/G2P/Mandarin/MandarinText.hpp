#pragma once

// How the Mandarin pieces walk text: by user-perceived characters, counted
// scalar by scalar for plain Han and ASCII text (the bulk of what they read,
// and far cheaper) and by grapheme cluster otherwise.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

// Byte offsets in UTF8 where its characters begin, 0 and the end included.
std::vector<std::size_t> mandarinCharacterBoundaries(std::string_view utf8);
// The number of characters in UTF8.
std::size_t mandarinCharacterCount(std::string_view utf8);

// TEXT as messages and logs quote it: repaired UTF-8, cut to a few hundred
// bytes, so a hostile file's line never floods either.
std::string mandarinQuoted(std::string_view text);

}  // namespace vd::speech
