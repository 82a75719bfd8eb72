#pragma once

// English text made ready for a phonemiser: numerals and similar written
// forms written out as words. The text normalizer's compiled grammars are
// tried first; when they leave the text as it is, the front end's own rules
// spell out roman enumerators ("(iv)", "ii. Second item"), clock times with
// am/pm, decades, decimals, ordinals, numbers with leading zeros, years and
// plain cardinals, in that order. A word whose sign those rules would drop
// ("$45.99", "12%", "-5", "3/4") is spoken by the text normalizer's own
// English rules before them, thousands groups ("1,250") by the same
// cardinal reading, and a numeral they leave ("7:45", "4B") by the
// normalizer after them: no number vanishes. And the test the English
// phonemisers use to read a word letter by letter.
//
// Pure and never failing; callable from any thread at once. Text that is
// not UTF-8 comes back unchanged.

#include <set>
#include <string>
#include <string_view>

namespace vd::speech {

namespace EnglishTextNormalizer {

// "(ii) Install" → "(two) Install"; "3:30 PM" → "three thirty p m";
// "the 1990s" → "the nineteen nineties"; "3.14" → "three point one four";
// "112th" → "one hundred twelfth"; "007" → "zero zero seven"; "2005" → "two
// thousand five". A numeral glued to a letter, digit, ".", "," or ":" on
// its left is never rewritten.
std::string normalizeForFrontend(std::string_view text);

}  // namespace EnglishTextNormalizer

namespace EnglishInitialisms {

// Words always read as letter names: "AI", "US" (exact case).
const std::set<std::string, std::less<>>& letterNameOverrides();

// Whether WORD may be an initialism read letter by letter: 2 to 5 ASCII
// capital letters ("NASA", "TV"), nothing else.
bool isCandidate(std::string_view word);

}  // namespace EnglishInitialisms

}  // namespace vd::speech
