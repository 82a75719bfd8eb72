#include "app/dictation/text/InsertionSpacing.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vd::app::InsertionSpacing {

namespace {

// The first and the last code point of UTF8 (U_SENTINEL when there is none
// or it is not valid UTF-8).
UChar32 firstCodePoint(std::string_view utf8) {
    if (utf8.empty()) return U_SENTINEL;
    UChar32 c = U_SENTINEL;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    return c < 0 ? U_SENTINEL : c;
}

UChar32 lastCodePoint(std::string_view utf8) {
    if (utf8.empty()) return U_SENTINEL;
    UChar32 c = U_SENTINEL;
    auto i = static_cast<int32_t>(utf8.size());
    U8_PREV(reinterpret_cast<const uint8_t*>(utf8.data()), 0, i, c);
    return c < 0 ? U_SENTINEL : c;
}

bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x200B /* zero-width space */; }

// Marks after which the next word follows without a space: "(", "[", "{",
// opening quotes, "¿", "¡".
bool opens(UChar32 c) {
    const auto category = u_charType(c);
    return category == U_START_PUNCTUATION || category == U_INITIAL_PUNCTUATION || c == 0x00BF || c == 0x00A1;
}

// Marks that belong to the word before them: ",", ".", ";", ":", "!", "?",
// closing brackets and quotes, "%", "…".
bool attachesToWordBefore(UChar32 c) {
    const auto category = u_charType(c);
    if (category == U_END_PUNCTUATION || category == U_FINAL_PUNCTUATION) return true;
    switch (c) {
        case ',': case '.': case ';': case ':': case '!': case '?': case '%': case 0x2026: // …
        case 0x3001: case 0x3002: case 0xFF0C: case 0xFF01: case 0xFF1F: case 0xFF1A:      // 、。，！？：
            return true;
        default:
            return false;
    }
}

}  // namespace

bool needsSpace(std::string_view before, std::string_view text) {
    const UChar32 last = lastCodePoint(before);
    const UChar32 first = firstCodePoint(text);
    if (last == U_SENTINEL || first == U_SENTINEL) return false;
    if (isSpace(last) || opens(last)) return false;
    if (isSpace(first) || attachesToWordBefore(first)) return false;
    return true;
}

std::string joined(std::string_view before, const std::string& text) {
    return needsSpace(before, text) ? " " + text : text;
}

}  // namespace vd::app::InsertionSpacing
