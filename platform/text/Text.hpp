#pragma once

// Small text helpers over UTF-8 strings that need no Unicode library:
// decoding and encoding, the white-space classes, trimming and ASCII case
// folding. Anything that needs Unicode tables beyond white space (letters,
// punctuation, case mapping, grapheme clusters) lives with its ICU user.
//
// The trims keep the bytes between the ends untouched, also malformed ones;
// a malformed sequence at an end is never white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::text {

// Decodes UTF-8. With REPAIR every invalid sequence becomes U+FFFD;
// without it the first one makes the whole text invalid (nullopt).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
std::optional<std::u32string> decodeUtf8(std::string_view bytes, bool repair);
// Whether BYTES are well-formed UTF-8 by the same rules.
bool isValidUtf8(std::string_view bytes);
// The code points of UTF8, every invalid byte becoming U+FFFD.
std::u32string codePoints(std::string_view utf8);
std::string encodeUtf8(std::u32string_view text);
std::string encodeUtf8(char32_t codePoint);

// The Unicode White_Space property: blanks, tabs and every line break.
bool isWhitespace(char32_t c);
// Horizontal white space: the tab and the space separators (category Zs).
bool isBlank(char32_t c);

// TEXT without Unicode white space at either end.
std::string_view trimWhitespace(std::string_view text);
std::u32string_view trimWhitespace(std::u32string_view text);
// TEXT without tabs and space separators at either end (line breaks stay).
std::string_view trimBlanks(std::string_view text);
// TEXT without the C locale's spaces (" \t\n\v\f\r") at either end.
std::string_view trimAsciiWhitespace(std::string_view text);
// TEXT without ' ' and '\t' at either end.
std::string_view trimSpacesAndTabs(std::string_view text);

// BYTES decoded strictly as UTF-8 and trimmed of white space at both ends;
// nullopt when they are not valid UTF-8.
std::optional<std::string> trimmedUtf8(std::string_view bytes);

// Byte-wise prefix and suffix tests.
inline bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
inline bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// 'A'–'Z' become 'a'–'z'; every other byte stays.
std::string lowerAscii(std::string_view text);

// TEXT when it has at most MAX_BYTES; otherwise its longest start of whole
// characters within MAX_BYTES followed by "\u2026". For quoting outside
// text in logs and messages.
std::string excerpt(std::string_view text, std::size_t maxBytes);

// TEXT read whole as a float by the C library's conversion in the C locale
// (sign, digits, fraction, exponent; hexadecimal floats and the words for
// infinity and not-a-number too), whatever the process's locale; none when
// nothing is read or anything is left over (leading white space included).
std::optional<float> parseFloat(std::string_view text);

// Every occurrence of FROM (scanning left to right, without overlap)
// replaced by TO; an empty FROM changes nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The code point whose UTF-8 sequence starts at byte AT of BYTES, with its
// length in bytes; nullopt for a malformed sequence or AT past the end.
std::optional<std::pair<char32_t, std::size_t>> codePointAt(std::string_view bytes, std::size_t at);

// The words of TEXT: the pieces between runs of Unicode white space, empty
// pieces left out. Malformed bytes are never white space.
std::vector<std::string_view> splitWhitespace(std::string_view text);

}  // namespace vd::text
