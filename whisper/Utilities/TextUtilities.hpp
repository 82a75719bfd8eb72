#pragma once

// How repetitive decoded output is, and the word normalisation used to
// compare words.

#include "whisper/Core/Models/DecodingTypes.hpp"

#include <string>
#include <vector>

namespace vd::whisper {

namespace TextUtilities {

// Bytes of the ids (32-bit little-endian each) over their raw DEFLATE size;
// larger means more repetition. Positive infinity when compression fails
// (debug line "Compression error: …") or an id does not fit in 32 bits.
float compressionRatio(const std::vector<Token>& tokens);
// The same over the UTF-8 bytes of TEXT; positive infinity for empty text.
float compressionRatio(const std::string& text);

}  // namespace TextUtilities

// Lower-cased, "-" turned into a space, punctuation removed, runs of
// spaces collapsed, trimmed: so "World!" and "world" compare equal.
std::string normalized(const std::string& text);

}  // namespace vd::whisper
