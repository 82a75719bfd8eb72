#pragma once

// Long phoneme strings cut into pieces no longer than a model accepts,
// after white space or punctuation where one lies within reach (the last
// such character before the limit; a hard cut inside a word otherwise),
// each piece trimmed of white space. The Kokoro-family engines count in
// Unicode scalars with a limit of 510.
//
// Pure; callable from any thread at once.

#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::speech::PhonemeChunker {

// Boundary characters, each a text of one character.
using BoundarySet = std::set<std::string, std::less<>>;
// A half-open range of positions into a list of characters.
using Range = std::pair<std::size_t, std::size_t>;

// "," "." ";" ":" "!" "?" "…" "—" "/".
const BoundarySet& defaultBoundaryPunctuation();

// The ranges of CHARACTERS (each a text of one character) to keep, in
// order: none overlap, each spans at most MAX_LENGTH characters, and the
// white space between them and at their ends belongs to none. Throws
// std::invalid_argument naming MAX_LENGTH when it is below 1.
std::vector<Range> chunkRanges(std::span<const std::string_view> characters, int maxLength,
                               const BoundarySet& boundaryPunctuation = defaultBoundaryPunctuation());

// TEXT cut by chunkRanges over its user-perceived characters, or over its
// Unicode scalars when COUNTS_UNICODE_SCALARS (one character per scalar).
// A malformed byte counts as one character and is kept as it is.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const BoundarySet& boundaryPunctuation = defaultBoundaryPunctuation(),
                               bool countsUnicodeScalars = false);

}  // namespace vd::speech::PhonemeChunker
