#pragma once

// A UTF-8 text cut into the units the text front end counts in: the
// user-perceived characters (extended grapheme clusters) or the Unicode
// scalars, as byte offsets into the text. Runs of ASCII are cut without
// the Unicode tables (two ASCII characters in a row always part, except a
// carriage return before a line feed), so mostly-ASCII texts such as
// phoneme strings and SSML cost little; only the stretches around other
// characters go through ICU's character breaks.
//
// A malformed byte is a unit of its own in both cuts.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vd::speech::TextUnits {

// The offsets where the characters of TEXT begin, followed by TEXT's size
// (so character i is [starts[i], starts[i + 1])).
std::vector<std::size_t> characterStarts(std::string_view text);
// The same for the Unicode scalars of TEXT.
std::vector<std::size_t> scalarStarts(std::string_view text);

// The first scalar of UNIT (U+FFFD when it begins with a malformed byte,
// 0 when it is empty).
char32_t firstScalar(std::string_view unit);

// The pieces of TEXT between its spaces (U+0020 only), empty pieces
// dropped.
std::vector<std::string_view> splitAtSpaces(std::string_view text);

// Calls VISIT with each character of TEXT, in order.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
    const auto starts = characterStarts(text);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) visit(text.substr(starts[i], starts[i + 1] - starts[i]));
}

}  // namespace vd::speech::TextUnits
