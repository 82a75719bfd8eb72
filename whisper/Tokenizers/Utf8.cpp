/*
 * Reads UTF-8 one code point at a time and puts U+FFFD in place of ill-formed sequences, so that
 * no input makes it fail. Both public functions loop over the same decoder, which moves its index
 * forward by at least one byte per call; that is what ends their loops.
 */
#include "whisper/Tokenizers/Utf8.hpp"

namespace vd::whisper::tokenizers {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at I; on an ill-formed sequence answers U+FFFD and
// advances past the maximal subpart (at least one byte).
char32_t next(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    // Only the second byte's range depends on the first: the raised lower bounds for E0 and F0
    // shut out overlong forms, the lowered upper bounds surrogates (ED) and values above 10FFFF
    // (F4).
    std::uint8_t low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        if (k >= s.size()) {
            i = k;
            return kReplacement;
        }
        const std::uint8_t b = byte(k);
        const std::uint8_t lo = n == 1 ? low : 0x80;
        const std::uint8_t hi = n == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            // The offending byte is not consumed, as it may start a character: E2 82 41 gives one
            // U+FFFD, then "A".
            i = k;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const char32_t cp = next(bytes, i);
        if (cp == kReplacement && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(start, i - start));
    }
    return out;
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) out.push_back(next(text, i));
    return out;
}

}  // namespace vd::whisper::tokenizers
