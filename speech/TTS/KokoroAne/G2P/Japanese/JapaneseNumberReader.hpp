#pragma once

// Runs of digits read aloud in kana, the way Japanese counts: in groups of
// ten thousand (まん) and a hundred million (おく), with the sound changes
// of 300, 600, 800, 3000 and 8000. Longer runs than nine digits are read
// digit by digit.

#include <string>
#include <string_view>

namespace vd::speech::JapaneseNumberReader {

// DIGITS without its commas and leading zeros, read in kana with no
// spaces: "11000" gives "いちまんいっせん", "0" gives "ゼロ".
std::string hiragana(std::string_view digits);

}  // namespace vd::speech::JapaneseNumberReader
