#pragma once

#include <optional>

// Character classes that need the Unicode tables (ICU); white space and
// trimming need none (platform/text/Text.hpp).

namespace vd::unicode {

// General category L (upper, lower, title, modifier and other letters).
bool isLetter(char32_t c);
// A letter, or a combining mark (category M) that belongs to one.
bool isLetterOrMark(char32_t c);
// General category M (combining, enclosing and spacing marks).
bool isMark(char32_t c);
// Control and format characters (categories Cc and Cf): the C0 and C1
// controls, zero-width characters, direction marks, the byte-order mark.
bool isControlOrFormat(char32_t c);
// A decimal digit of any script (category Nd).
bool isDecimalDigit(char32_t c);
// General category Z (space, line and paragraph separators).
bool isSeparator(char32_t c);

// General category P (dashes, brackets, quotes, connectors and the rest).
bool isPunctuation(char32_t c);
// General category S (math, currency, modifier and other symbols).
bool isSymbol(char32_t c);

// An upper-case or title-case letter (categories Lu and Lt).
bool isUppercaseLetter(char32_t c);
// Math symbols (category Sm) and currency symbols (category Sc).
bool isMathSymbol(char32_t c);
bool isCurrencySymbol(char32_t c);

// Any character with a numeric value (digits of every script, fractions,
// Roman numerals, CJK numerals), not only 0-9.
bool isNumeric(char32_t c);
// The whole number C stands for ("7", "７", "五", "Ⅻ"), or nothing for a
// character without a numeric value or with a fractional one ("½").
std::optional<long long> wholeNumberValue(char32_t c);

// A character drawn as an emoji: emoji presentation by default, or an emoji
// above U+238C (which leaves out digits, '#', '*' and the older symbols that
// are text unless asked otherwise).
bool isPictographicEmoji(char32_t c);

// The Emoji or the Emoji_Presentation property, as Unicode gives them:
// wider than isPictographicEmoji, since "#", "*" and the digits have it.
bool hasEmojiProperty(char32_t c);

}  // namespace vd::unicode

namespace vd::unicode {

// The Alphabetic property: letters, letter numbers and the marks and other
// characters Unicode counts as part of words (wider than isLetter).
bool isAlphabetic(char32_t c);
// The Lowercase property (lower-case letters and the few other characters
// Unicode marks lower case, such as "ª").
bool isLowercase(char32_t c);
// General category N: decimal digits of every script (Nd), letter numbers
// such as Roman numerals (Nl) and other numbers such as "½" or "²" (No).
// Narrower than isNumeric, which also counts letters with a numeric value.
bool isNumberCategory(char32_t c);
// The Diacritic property: accents and other marks that change a base
// letter's sound or meaning (the combining acute, the cedilla, the tilde,
// the length mark, the modifier letters that act as accents).
bool isDiacritic(char32_t c);

}  // namespace vd::unicode
