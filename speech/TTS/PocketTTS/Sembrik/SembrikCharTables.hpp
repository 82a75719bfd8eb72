#pragma once

// The character tables of the Sembrik character pass. Constant data: there
// is nothing to build, so any thread may read them at any time.

#include <optional>
#include <string_view>

namespace vd::speech::SembrikCharTables {

// The base letter of an accented Latin letter of the folding table ("Ō" →
// "O"), the first scalar of its canonical decomposition. The common Latin-1
// letters ("é", "ü", "ñ") are not in the table and keep their accents.
std::optional<char32_t> fold(char32_t c);
// The character a subscript stands for ("₂" → "2", "ₐ" → "a").
std::optional<char32_t> subscriptBase(char32_t c);
// The character a superscript stands for ("²" → "2", "ⁿ" → "n").
std::optional<char32_t> superscriptBase(char32_t c);
// The name of a Greek letter of either case ("β" → "beta").
std::optional<std::string_view> greek(char32_t c);
// The spoken name of a mathematical symbol ("×" → "times").
std::optional<std::string_view> symbol(char32_t c);
// Bullets, arrows, brackets, dashes and "*": read as a pause.
bool isSpaceLike(char32_t c);
// Emoji and pictograph blocks, joiners, variation selector 16, control
// characters and white space: read as one space.
bool isSeparator(char32_t c);

}  // namespace vd::speech::SembrikCharTables
