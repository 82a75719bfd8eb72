// The number vocabulary of the written-to-spoken side, and the tagger that
// speaks a plain written integer.

#include <algorithm>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en {
namespace {

// Builds English number words from fixed tables and reads digit strings into integers with
// overflow checks. number_to_words and number_to_words_and both walk the scale table from
// quintillion down, hand each group to chunk_to_words and carry the remainder on; they differ in
// the range they take and in the "and" of the last group. cardinal::parse ties the parts together:
// it validates the text, then either spells the digits or parses them and speaks the value.
constexpr std::string_view ONES_WORDS[] = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. The two blanks keep the index aligned and are not read, since
// remainders below 20 come from ONES_WORDS.
constexpr std::string_view TENS_WORDS[] = {"",      "",      "twenty",  "thirty", "forty",
                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view word;
};
// Must stay in descending order: each step takes a quotient and leaves a remainder below that
// scale. Neighbours lie a factor of 1000 apart, so groups under the top one stay below 1000.
constexpr Scale SCALE_WORDS[] = {{1000000000000000000ULL, "quintillion"},
                                 {1000000000000000ULL, "quadrillion"},
                                 {1000000000000ULL, "trillion"},
                                 {1000000000ULL, "billion"},
                                 {1000000ULL, "million"},
                                 {1000ULL, "thousand"}};

void append(std::string& out, std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out.append(part);
}

// The first value whose quintillion group (2000) lies past the word tables.
constexpr u128 kWordsLimit = static_cast<u128>(2000) * 1000000000000000000ULL;

}  // namespace

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n >= 100) {
        // The index reaches 19 for 1999, the last entry of ONES_WORDS; an argument of 2000 would
        // read past the table.
        append(out, ONES_WORDS[n / 100]);
        append(out, "hundred");
    }
    const std::uint32_t r = n % 100;
    if (r < 20) {
        if (r != 0) append(out, ONES_WORDS[r]);
    } else {
        append(out, TENS_WORDS[r / 10]);
        if (r % 10 != 0) append(out, ONES_WORDS[r % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0) return "zero";
    // The smallest int64 has no positive counterpart, so negating it directly would overflow.
    // Adding one first avoids that: -5 becomes -4, then 4, then 5 in unsigned arithmetic.
    std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
    std::string out;
    for (const auto& scale : SCALE_WORDS) {
        if (m < scale.value) continue;
        append(out, chunk_to_words(static_cast<std::uint32_t>(m / scale.value)) + " " + std::string(scale.word));
        m %= scale.value;
    }
    if (m != 0) append(out, chunk_to_words(static_cast<std::uint32_t>(m)));
    return n < 0 ? "minus " + out : out;
}

std::optional<std::string> number_to_words_and(u128 n) {
    if (n == 0) return "zero";
    // Keeps the quintillion quotient at 1999 or less, as chunk_to_words needs.
    if (n >= kWordsLimit) return std::nullopt;
    std::string out;
    for (const auto& scale : SCALE_WORDS) {
        if (n < scale.value) continue;
        append(out, chunk_to_words(static_cast<std::uint32_t>(n / scale.value)) + " " + std::string(scale.word));
        n %= scale.value;
    }
    const auto r = static_cast<std::uint32_t>(n);
    if (r >= 100) {
        // "and" needs both a hundreds word and a rest: 1105 ends in "one hundred and five", but
        // 1005 is "one thousand five" and 1100 ends in "one hundred".
        const std::uint32_t t = r % 100;
        std::string part = std::string(ONES_WORDS[r / 100]) + " hundred";
        if (t != 0) part += " and " + chunk_to_words(t);
        append(out, part);
    } else if (r != 0) {
        append(out, chunk_to_words(r));
    }
    return out;
}

std::string spell_digits(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (isAsciiDigit(c)) append(out, ONES_WORDS[c - '0']);
    return out;
}

std::optional<std::int64_t> parseI64Digits(std::string_view digits) {
    if (!allAsciiDigits(digits)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        // The builtins return true when the result does not fit, and the wrapped value is then
        // abandoned. 9223372036854775808 survives the multiplication and fails on adding its final
        // 8.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    return value;
}

std::optional<u128> parseU128Digits(std::string_view digits) {
    if (!allAsciiDigits(digits)) return std::nullopt;
    u128 value = 0;
    for (const char c : digits) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    return value;
}

std::string withoutCommas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != ',') out.push_back(c);
    return out;
}

namespace cardinal {

// A comma or a minus marks a quantity: "12345" is spelled digit by digit, while "12,345" is
// "twelve thousand three hundred and forty five".
Answer parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    const bool minus = t.front() == '-';
    if (minus) t.remove_prefix(1);
    if (!std::all_of(t.begin(), t.end(), [](char c) { return isAsciiDigit(c) || c == ','; })) return std::nullopt;
    // The test above passes for an empty rest and for commas alone, so "-" and "," are turned away
    // here.
    if (std::none_of(t.begin(), t.end(), isAsciiDigit)) return std::nullopt;
    const bool comma = t.find(',') != std::string_view::npos;
    const std::string digits = withoutCommas(t);
    // A digit string without commas, led by a zero or of five digits and
    // more, is a code rather than a quantity: spelled digit by digit.
    if (!minus && !comma && digits.size() >= 2 && (digits[0] == '0' || digits.size() >= 5)) return spell_digits(digits);
    const auto value = parseU128Digits(digits);
    if (!value) return std::nullopt;
    auto words = number_to_words_and(*value);
    if (!words) return std::nullopt;
    return minus ? "minus " + *words : *words;
}

}  // namespace cardinal
}  // namespace vd::textnorm::tn::en
