/*
 * Decodes, encodes, trims, splits and searches UTF-8 by hand, without ICU. decodeAt is the one
 * judge of what is well formed: the decoders, the Unicode trims and splitWhitespace all ask it, so
 * they agree on malformed bytes. The trims and the splitter return views into the caller's text,
 * which must outlive them, while the other text results are fresh strings. The only shared state
 * is the C locale that parseFloat creates once.
 */
#include "platform/text/Text.hpp"

#include <locale.h>

#include <cstdlib>
#include <utility>

namespace vd::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point whose sequence starts at AT and its length, when it is
// well formed; nothing otherwise.
std::optional<std::pair<char32_t, std::size_t>> decodeAt(std::string_view bytes, std::size_t at) {
    // AT must be below the size; codePointAt checks that for outside callers. The bytes E2 82 AC
    // give 2 from the lead, then 2 << 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = U+20AC, with length 3.
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
        return std::nullopt;
    }
    if (at + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[at + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // `minimum` is the smallest value that needs this length, so overlong forms fail: C0 80
    // decodes to 0, below 0x80. Surrogates and values above U+10FFFF have the right bit pattern
    // and have to be excluded by value.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair<char32_t, std::size_t>{cp, length};
}

// Byte length of a character of CLASS at the start of TEXT, or 0.
template <typename Class>
std::size_t leadingLength(std::string_view text, Class inClass) {
    if (text.empty()) return 0;
    const auto decoded = decodeAt(text, 0);
    return decoded && inClass(decoded->first) ? decoded->second : 0;
}

// Byte length of a character of CLASS at the end of TEXT, or 0.
template <typename Class>
std::size_t trailingLength(std::string_view text, Class inClass) {
    // Walks back over continuation bytes to the lead byte, at most four bytes, the longest
    // sequence there is.
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
        const std::size_t at = text.size() - n;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // a continuation byte
        const auto decoded = decodeAt(text, at);
        // The sequence must end exactly at the end of the text. For a space followed by a stray
        // 80, the lead is found at n = 2 but decodes to length 1, so the result is 0 and the space
        // stays.
        return decoded && decoded->second == n && inClass(decoded->first) ? n : 0;
    }
    return 0;
}

// Each pass removes one whole character. A length of 0 means no more white space, a malformed end
// or an empty text, and ends the loop.
template <typename Class>
std::string_view trimmedBy(std::string_view text, Class inClass) {
    while (const auto n = leadingLength(text, inClass)) text.remove_prefix(n);
    while (const auto n = trailingLength(text, inClass)) text.remove_suffix(n);
    return text;
}

// Compares single bytes, so SET must be ASCII: no byte of a longer UTF-8 sequence is below 80, and
// none can be cut off by mistake.
std::string_view trimmedOf(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    // Cannot be npos, because `first` has already found a byte outside the set.
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view bytes, bool repair) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto decoded = decodeAt(bytes, i);
        if (!decoded) {
            if (!repair) return std::nullopt;
            out.push_back(kReplacement);
            // Moves on by one byte, so a cut-off sequence gives one U+FFFD per byte: E2 82 at the
            // end becomes two. ICU's conversion gives one for the pair, so the two results can
            // differ in length.
            ++i;
            continue;
        }
        out.push_back(decoded->first);
        i += decoded->second;
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto decoded = decodeAt(bytes, i);
        if (!decoded) return false;
        i += decoded->second;
    }
    return true;
}

// With repair on, decodeUtf8 has no path that returns nullopt, so the dereference always has a
// value.
std::u32string codePoints(std::string_view utf8) { return *decodeUtf8(utf8, true); }

namespace {

// CP is encoded as given and must be a code point other than a surrogate, as decodeAt yields.
// U+20AC becomes E0 | 2, 80 | 2, 80 | 2C, that is E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) appendUtf8(out, cp);
    return out;
}

std::string encodeUtf8(char32_t codePoint) {
    std::string out;
    appendUtf8(out, codePoint);
    return out;
}

// U+00A0 and the other no-break spaces count as blanks. U+200B, the zero width space, does not:
// the range stops at U+200A.
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isWhitespace(char32_t c) {
    return isBlank(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimWhitespace(std::string_view text) { return trimmedBy(text, isWhitespace); }

std::u32string_view trimWhitespace(std::u32string_view text) {
    while (!text.empty() && isWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trimBlanks(std::string_view text) { return trimmedBy(text, isBlank); }

std::string_view trimAsciiWhitespace(std::string_view text) { return trimmedOf(text, " \t\n\v\f\r"); }

std::string_view trimSpacesAndTabs(std::string_view text) { return trimmedOf(text, " \t"); }

std::optional<std::string> trimmedUtf8(std::string_view bytes) {
    // Decodes only to validate; the trim then works on the original bytes. Text made up of white
    // space alone gives an empty string, not nullopt.
    if (!decodeUtf8(bytes, false)) return std::nullopt;
    return std::string(trimWhitespace(bytes));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string excerpt(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Back to the start of the character that would be cut.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty FROM is found at every position without moving `at`, so the loop below would never
    // end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const auto found = text.find(from, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        out.append(to);
        // Continues behind the match, so inserted text is not searched again: "aaa" with "aa"
        // replaced by "b" gives "ba".
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::optional<float> parseFloat(std::string_view text) {
    // strtof_l skips leading white space by itself, so it has to be refused beforehand.
    if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos)
        return std::nullopt;
    // Made on first use and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtof_l needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, cLocale);
    // The conversion must have used every byte: "1.5x" stops at the x, and a zero byte inside the
    // text stops it early too. A number too large for a float still passes, as infinity.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<std::pair<char32_t, std::size_t>> codePointAt(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) return std::nullopt;
    return decodeAt(bytes, at);
}

// `start` is meaningful only while `inWord` is set. In "a", U+00A0, "b" the space takes bytes 1
// and 2, so the words are byte 0 and byte 3.
std::vector<std::string_view> splitWhitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool inWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 1;
        bool space = false;
        const auto b = static_cast<unsigned char>(text[i]);
        // ASCII skips the decoder; the test has to agree with isWhitespace for values below 80. A
        // malformed byte keeps length 1 and counts as part of a word.
        if (b < 0x80) {
            space = b == 0x20 || (b >= 0x09 && b <= 0x0D);
        } else if (const auto decoded = decodeAt(text, i)) {
            length = decoded->second;
            space = isWhitespace(decoded->first);
        }
        if (space) {
            if (inWord) words.push_back(text.substr(start, i - start));
            inWord = false;
        } else if (!inWord) {
            start = i;
            inWord = true;
        }
        i += length;
    }
    // The last word has no white space behind it to close it.
    if (inWord) words.push_back(text.substr(start));
    return words;
}

}  // namespace vd::text
