/*
 * Cuts, joins and searches text, and prints and range-checks 128-bit integers, without keeping any
 * state between calls. The pieces cut here are views into the caller's text, which must outlive
 * them, while lower, join and decimalText return strings of their own. The three NoCase functions
 * share one comparison that folds only the text, so a needle with a capital letter never matches.
 */
#include "textnorm/common/strings.hpp"

#include <algorithm>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::textnorm {

std::string lower(std::string_view text) { return vd::unicode::lowercased(text); }

std::string_view trim(std::string_view text) { return vd::text::trimWhitespace(text); }

std::string_view trimEnd(std::string_view text) {
    const std::string_view trimmed = trim(text);
    // The pointer difference is the length of the leading white space, so this needs trim to
    // return a view into the same buffer; adding it back keeps the front untouched.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::vector<std::string_view> words(std::string_view text) { return vd::text::splitWhitespace(text); }

std::size_t wordCount(std::string_view text) { return vd::text::splitWhitespace(text).size(); }

std::string join(std::span<const std::string_view> words, std::string_view separator) {
    std::string out;
    std::size_t size = 0;
    for (const auto w : words) size += w.size() + separator.size();
    out.reserve(size);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(words[i]);
    }
    return out;
}

std::string decimalText(u128 value) {
    if (value == 0) return "0";
    // The largest 128-bit value has 39 digits. They come out lowest first, so the buffer fills
    // from its end: 120 stores '0', '2', then '1'.
    char buffer[40];
    std::size_t at = sizeof buffer;
    while (value != 0) {
        buffer[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(buffer + at, sizeof buffer - at);
}

// For -5 the magnitude is -(-5 + 1) + 1 = 4 + 1 = 5.
std::string decimalText(i128 value) {
    if (value >= 0) return decimalText(static_cast<u128>(value));
    // The magnitude of the most negative value does not fit the signed type.
    return "-" + decimalText(static_cast<u128>(-(value + 1)) + 1);
}

std::optional<std::int64_t> narrow64(i128 value) {
    if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<i128> checkedAdd(i128 a, i128 b) {
    i128 out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

std::optional<i128> checkedMul(i128 a, i128 b) {
    i128 out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

bool allAsciiLetters(std::string_view word) {
    // all_of is true for an empty range, so the empty word is ruled out first.
    return !word.empty() && std::all_of(word.begin(), word.end(), isAsciiLetter);
}

bool allAsciiDigits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), isAsciiDigit);
}

namespace {

// Reads without a bounds check: callers must ensure that at + needle.size() does not pass the end
// of the text.
bool matchesAt(std::string_view text, std::size_t at, std::string_view needle) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (asciiLower(text[at + k]) != needle[k]) return false;
    return true;
}

}  // namespace

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (needle.size() > text.size()) return std::string_view::npos;
    // Candidates start where the needle's first letter stands in either case.
    const char first = needle[0];
    const char other = asciiUpper(first);
    // The last position where the needle still fits; the size check above keeps this unsigned
    // subtraction from wrapping.
    const std::size_t last = text.size() - needle.size();
    for (std::size_t at = from; at <= last;) {
        const auto lowerAt = text.find(first, at);
        const auto upperAt = other != first ? text.find(other, at) : std::string_view::npos;
        at = std::min(lowerAt, upperAt);
        // npos is the largest value, so min picks whichever case was found, and this test also
        // catches neither being found. For "ab" in "aXAb", position 0 fails on 'X', then the 'A'
        // at 2 matches.
        if (at > last) return std::string_view::npos;
        if (matchesAt(text, at, needle)) return at;
        ++at;
    }
    return std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view needle) {
    return text.size() >= needle.size() && matchesAt(text, 0, needle);
}

bool endsWithNoCase(std::string_view text, std::string_view needle) {
    return text.size() >= needle.size() && matchesAt(text, text.size() - needle.size(), needle);
}

std::string_view stripSuffixes(std::string_view text, std::string_view suffix) {
    // Every text ends with the empty suffix, so without this the loop would never finish.
    if (suffix.empty()) return text;
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

std::string_view stripPrefixes(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return text;
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        const auto found = text.find(separator, at);
        // An empty separator would be found at the same place for ever; instead the whole text
        // becomes one piece. With "," the text "a,,b" gives "a", "" and "b".
        if (found == std::string_view::npos || separator.empty()) break;
        parts.push_back(text.substr(at, found - at));
        at = found + separator.size();
    }
    parts.push_back(text.substr(at));
    return parts;
}

std::string_view ordinalSuffix(std::int64_t n) {
    // The last two digits decide first: 111 leaves 11 and takes "th", while 121 leaves 21 and goes
    // on to "st".
    const std::int64_t r = n % 100;
    if (r == 11 || r == 12 || r == 13) return "th";
    switch (n % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

bool startsUpper(std::string_view text) {
    if (text.empty()) return false;
    if (isAsciiUpper(text[0])) return true;
    const auto decoded = vd::text::codePointAt(text, 0);
    // No upper-case letter lies between 0x80 and 0xBF, so the category lookup is skipped there.
    return decoded && decoded->first >= 0xC0 && vd::unicode::isUppercaseLetter(decoded->first);
}

std::pair<char32_t, std::size_t> lastCodePoint(std::string_view text) {
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
        const std::size_t at = text.size() - n;
        // Bytes of the form 10xxxxxx continue a character, so step back to its lead byte: for C3
        // A9 the second step decodes U+00E9 with length 2.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        const auto decoded = vd::text::codePointAt(text, at);
        // The character must end exactly where the text does.
        if (decoded && decoded->second == n) return *decoded;
        break;
    }
    if (text.empty()) return {0, 0};
    // Malformed endings yield the raw last byte with length 1, so a caller walking backwards still
    // moves on.
    return {static_cast<unsigned char>(text.back()), 1};
}

}  // namespace vd::textnorm
