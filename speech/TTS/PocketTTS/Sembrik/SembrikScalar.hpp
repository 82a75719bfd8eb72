#pragma once

// Scalar operations the Sembrik character pass and word readers share. All
// text here is an array of Unicode scalars; white space is the Unicode
// White_Space property, a digit an ASCII digit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Text.hpp"

namespace vd::speech::SembrikScalar {

inline bool isWhitespace(char32_t c) { return text::isWhitespace(c); }
inline bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline bool isAsciiUpper(char32_t c) { return c >= U'A' && c <= U'Z'; }
inline bool isAsciiLower(char32_t c) { return c >= U'a' && c <= U'z'; }

// ASCII digits and letters; above ASCII the Alphabetic property or a number
// of any script (general category N).
bool isAlphanumeric(char32_t c);

// SCALARS without leading and trailing white space.
std::u32string_view trimWhitespace(std::u32string_view scalars);
// The maximal runs of non-white-space scalars (never an empty piece).
std::vector<std::u32string_view> splitWhitespace(std::u32string_view scalars);
// SCALARS cut at every SEPARATOR, empty pieces kept; always at least one
// piece (an empty input gives one empty piece).
std::vector<std::u32string_view> split(std::u32string_view scalars, char32_t separator);
// SCALARS as a string when every one is ASCII, else nothing.
std::optional<std::string> ascii(std::u32string_view scalars);

// Whether every scalar is an ASCII digit (true for an empty run).
bool allDigits(std::u32string_view scalars);
// Whether SCALARS is exactly the ASCII text WORD.
bool equalsAscii(std::u32string_view scalars, std::string_view word);
// WORD (ASCII) as scalars.
std::u32string fromAscii(std::string_view word);
// Appends WORD (ASCII) to OUT.
inline void appendAscii(std::u32string& out, std::string_view word) { out.append(word.begin(), word.end()); }

}  // namespace vd::speech::SembrikScalar
