#pragma once

// The text and number helpers every tagger and driver of the normalizer
// shares. White space is the Unicode White_Space set, lower-casing the full
// Unicode mapping (both from platform/text); everything else here is plain
// bytes, since the taggers compare only ASCII words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::textnorm {

using i128 = __int128;
using u128 = unsigned __int128;

// Full Unicode lower case of TEXT (one character may become several).
std::string lower(std::string_view text);
// TEXT without Unicode white space at either end; at its end only.
std::string_view trim(std::string_view text);
std::string_view trimEnd(std::string_view text);
// The words of TEXT, split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text);
// The number of words of TEXT, without building them.
std::size_t wordCount(std::string_view text);
// WORDS joined by SEPARATOR.
std::string join(std::span<const std::string_view> words, std::string_view separator = " ");

// Decimal digits of VALUE, with a leading '-' when it is negative.
std::string decimalText(i128 value);
std::string decimalText(u128 value);
// VALUE as a signed 64-bit number, when it fits.
std::optional<std::int64_t> narrow64(i128 value);
// Checked arithmetic: nullopt instead of a wrapped value.
std::optional<i128> checkedAdd(i128 a, i128 b);
std::optional<i128> checkedMul(i128 a, i128 b);

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlnum(char c) { return isAsciiDigit(c) || isAsciiLetter(c); }
inline bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
inline char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
bool allAsciiLetters(std::string_view word);
bool allAsciiDigits(std::string_view word);

// Searches TEXT, in its own letter case, for NEEDLE, which is lower-case
// ASCII: a byte of TEXT matches when it lower-cases (ASCII) to the needle's.
// For the taggers' ASCII phrases this finds exactly what a search of the
// fully lower-cased text finds, but at TEXT's own byte positions: the only
// other character whose lower case is one ASCII letter is the Kelvin sign,
// and no such phrase holds a "k".
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);
bool startsWithNoCase(std::string_view text, std::string_view needle);
bool endsWithNoCase(std::string_view text, std::string_view needle);

// TEXT with every trailing (leading) repetition of AFFIX removed.
std::string_view stripSuffixes(std::string_view text, std::string_view suffix);
std::string_view stripPrefixes(std::string_view text, std::string_view prefix);
// TEXT cut at every occurrence of SEPARATOR (so at least one piece).
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator);

// The English ordinal suffix of N: "st", "nd", "rd" or "th" (11th to 13th).
std::string_view ordinalSuffix(std::int64_t n);

// Whether the first character of TEXT is upper case (ASCII A-Z, or a
// letter of categories Lu or Lt).
bool startsUpper(std::string_view text);
// The code point ending TEXT and its length in bytes (0 for empty text).
std::pair<char32_t, std::size_t> lastCodePoint(std::string_view text);

}  // namespace vd::textnorm
