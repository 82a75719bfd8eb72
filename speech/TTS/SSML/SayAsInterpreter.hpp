#pragma once

// The words an English speech engine says for a short written form, read
// as the kind an SSML "say-as" element names: "characters" (or
// "spell-out"), "cardinal" (or "number"), "ordinal", "year", "digits",
// "date" (with its format: "mdy", "dmy", "ymd", "md", "dm", "y", "m", "d"),
// "time", "telephone" and "fraction". The English normaliser writes out
// the numerals it finds with the same readings.
//
// Pure and never failing: what a reading cannot read comes back as it was
// (trimmed of blanks, or untouched for an unknown kind and an unreadable
// year), so callers tell by the digits left in the result. Text that is not
// UTF-8 comes back untouched.

#include <optional>
#include <string>
#include <string_view>

namespace vd::speech::SayAsInterpreter {

// CONTENT read as INTERPRET_AS (any case, blanks around it ignored);
// FORMAT is used by "date" only.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      std::optional<std::string_view> format = std::nullopt);

}  // namespace vd::speech::SayAsInterpreter
