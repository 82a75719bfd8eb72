#pragma once

// How the phonemisers walk text: by user-perceived characters (extended
// grapheme clusters), each classed by its first scalar the way a reader
// classes it ("é" written as e + combining acute is one letter).

#include <string>
#include <string_view>
#include <vector>

namespace vd::speech::g2p {

// TEXT with every malformed UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

// The characters of TEXT (well-formed UTF-8), as views into it.
std::vector<std::string_view> characters(std::string_view text);

// The first scalar of CHARACTER (U+FFFD for an empty or malformed one).
char32_t firstScalar(std::string_view character);

// Classes of a character by its first scalar: a letter (category L), a
// number (any numeric value), white space or a line break.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
bool isWhitespace(std::string_view character);

}  // namespace vd::speech::g2p
