#pragma once

// Digits in Mandarin text rewritten as Chinese numerals before anything else
// reads the text: dates, clock times, four currencies, percentages,
// fractions, decimals and integers. Years and numbers of 10^16 and more are
// read digit by digit, everything else as a cardinal ("2024年3月5日" →
// "二零二四年三月五日", "100000001" → "一亿零一").

#include <cstdint>
#include <string>
#include <string_view>

namespace vd::speech::MandarinNumberNormalizer {

// TEXT with every number rule applied in turn; never fails.
std::string normalize(std::string_view text);

// VALUE as a cardinal numeral (10 → 十, -5 → 负五). The most negative value
// has no magnitude of the same width: it throws KokoroAneError.
std::string cardinal(std::int64_t value);

// Digits with an optional fractional part ("12.50" → "十二点五").
std::string decimal(std::string_view text);

// Each digit of TEXT read on its own, "-" as 负 and "." as 点; other
// characters are dropped.
std::string digitString(std::string_view text);

}  // namespace vd::speech::MandarinNumberNormalizer
