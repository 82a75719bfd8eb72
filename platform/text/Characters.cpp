/*
 * Answers questions about single code points from ICU's property data and keeps no state of its
 * own. Many of the tests turn the general category into a one-bit mask and intersect it with a
 * group of categories, so one lookup covers the whole group. The others compare a single category
 * or ask for a binary or numeric property.
 */
#include "platform/text/Characters.hpp"

#include <unicode/uchar.h>

#include <cstdint>

namespace vd::unicode {

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool isLetterOrMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool isControlOrFormat(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool isSeparator(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0; }

bool isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool isSymbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

bool isUppercaseLetter(char32_t c) {
    // Looked up once and compared twice; the title-case test lets in digraphs such as U+01C5,
    // which are neither Lu nor Ll.
    const std::int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

bool isMathSymbol(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_MATH_SYMBOL; }

bool isCurrencySymbol(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CURRENCY_SYMBOL; }

bool isPictographicEmoji(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    // U+231A (watch) passes by its presentation property although it lies below the bound; U+2764
    // (heart) has only the Emoji property and passes by the bound; '7' also has only Emoji and
    // fails at 0x37.
    return u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION) ||
           (u_hasBinaryProperty(scalar, UCHAR_EMOJI) && c > 0x238C);
}

bool hasEmojiProperty(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_EMOJI) || u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION);
}

// Asks for the numeric type, not the category, so "五" counts although its category is Lo.
bool isNumeric(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

std::optional<long long> wholeNumberValue(char32_t c) {
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    // Numeric values reach 10^16 and beyond (CJK numerals); out of range
    // they are no whole number here rather than an undefined conversion.
    if (value == U_NO_NUMERIC_VALUE || !(value > -1e18 && value < 1e18)) return std::nullopt;
    // The cast drops the fraction, so 0.5 becomes 0, differs from the value and gives nothing,
    // while 12.0 survives unchanged. The range test above has to come first, since it keeps the
    // cast defined.
    if (value != static_cast<double>(static_cast<long long>(value))) return std::nullopt;
    return static_cast<long long>(value);
}

}  // namespace vd::unicode

namespace vd::unicode {

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool isDiacritic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC); }

bool isNumberCategory(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

}  // namespace vd::unicode
