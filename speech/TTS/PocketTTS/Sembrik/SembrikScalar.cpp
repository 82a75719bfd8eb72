/*
 * Classifies, cuts and compares runs of Unicode scalars. The cutting functions return views into
 * their input, so that text must outlive the pieces, while the conversions to and from ASCII
 * return strings of their own.
 */
#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"

#include "platform/text/Characters.hpp"

namespace vd::speech::SembrikScalar {

bool isAlphanumeric(char32_t c) {
    // ASCII is settled here without a property lookup.
    if (c <= 0x7F) return isDigit(c) || isAsciiLetter(c);
    return unicode::isAlphabetic(c) || unicode::isNumberCategory(c);
}

std::u32string_view trimWhitespace(std::u32string_view scalars) { return text::trimWhitespace(scalars); }

std::vector<std::u32string_view> splitWhitespace(std::u32string_view scalars) {
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    // The step past the end closes a last piece that no white space follows.
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
        if (i == scalars.size() || isWhitespace(scalars[i])) {
            if (i > start) pieces.push_back(scalars.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::vector<std::u32string_view> split(std::u32string_view scalars, char32_t separator) {
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (scalars[i] == separator) {
            pieces.push_back(scalars.substr(start, i - start));
            start = i + 1;
        }
    }
    // Added without a test for emptiness, so "a," gives "a" and an empty piece.
    pieces.push_back(scalars.substr(start));
    return pieces;
}

std::optional<std::string> ascii(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t c : scalars) {
        // One scalar above ASCII voids the whole result; nothing is dropped or replaced.
        if (c > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool allDigits(std::u32string_view scalars) {
    for (const char32_t c : scalars) {
        if (!isDigit(c)) return false;
    }
    return true;
}

bool equalsAscii(std::u32string_view scalars, std::string_view word) {
    if (scalars.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // The cast keeps a byte above 0x7F from turning negative where char is signed.
        if (scalars[i] != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

std::u32string fromAscii(std::string_view word) { return std::u32string(word.begin(), word.end()); }

}  // namespace vd::speech::SembrikScalar
