#pragma once

// English number words the speech engines' text front end shares: ICU's
// spell-out rules for English ("one hundred twenty-three", "minus five":
// a hyphen between tens and units, no "and", "minus" before negatives),
// the ordinal of a whole number, and the strict reading of a whole number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech::NumberWords {

// The spell-out words of VALUE; none when the formatter gives nothing.
// Values beyond ICU's English rules (a quintillion and above) come back in
// grouped digits, as the formatter writes them.
std::optional<std::string> spellOut(std::int64_t value);

// TEXT read as a whole number in base 10: an optional "+" or "-" and ASCII
// digits only, within the 64-bit signed range; anything else gives none.
std::optional<std::int64_t> readWholeNumber(std::string_view text);

// The ordinal words of N: "first" to "nineteenth" from a table, otherwise
// the spell-out words with their last word made ordinal ("twentieth",
// "one hundred first", "one hundred twelfth", "zeroth"); the digits of N
// followed by "th" when the formatter gives nothing.
std::string ordinal(std::int64_t n);

}  // namespace vd::speech::NumberWords
