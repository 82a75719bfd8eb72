#pragma once

// The Unicode character classes and text foldings the token post-processing
// needs, over UTF-8 strings.

#include <string>
#include <string_view>
#include <vector>

namespace vd::speech::asrtext {

// U+2581, the vocabulary's word-start mark.
inline constexpr std::string_view kWordMark = "\xE2\x96\x81";

std::vector<char32_t> codePoints(std::string_view utf8);
std::string fromCodePoints(const std::vector<char32_t>& scalars);

bool isPunctuation(char32_t c);           // general category P*
bool isSymbol(char32_t c);                // general category S*
bool isHorizontalSpace(char32_t c);       // Zs or tab
bool isLetter(char32_t c);

// Every scalar punctuation or symbol (false for the empty text).
bool isPunctuationOrSymbolOnly(std::string_view text);
// Every scalar punctuation (false for the empty text).
bool isPunctuationOnly(std::string_view text);

// Trims Zs and tabs (not line breaks) from both ends.
std::string trimHorizontalSpace(std::string_view text);
// Trims blanks, tabs and line breaks (all white space) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Unicode default lower-casing.
std::string lowercased(std::string_view text);
// Case-, diacritic- and width-insensitive folding without locale.
std::string folded(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
// Replaces every occurrence of `from` by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vd::speech::asrtext
