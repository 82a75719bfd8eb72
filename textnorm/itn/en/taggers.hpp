#pragma once

// The spoken-to-written taggers of English. Each `parse` takes a span of
// spoken text and answers its written form, or nullopt when the text is not
// its kind of expression (never an error). The number readers of
// `cardinal` are shared by every other tagger.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textnorm/common/strings.hpp"

namespace vd::textnorm::itn::en {

using Answer = std::optional<std::string>;

namespace cardinal {
using Reader = std::optional<i128> (*)(std::string_view);
// The general reader of a phrase of number words.
std::optional<i128> words_to_number(std::string_view text);
// The reader that takes a run of number words as groups of digits.
std::optional<i128> words_to_number_aviation(std::string_view text);
// WORDS already lower-cased and without "a" and "and".
std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view>& words);
// '0'-'9' for "o", "oh", "zero", "one" … "nine".
std::optional<char> single_digit_char(std::string_view word);
Answer parse_with_reading(std::string_view text, Reader reader);
// How many of WORDS (lower-cased, "a", "and" and a leading "minus" or
// "negative" included) form, from the first, the longest phrase that is one
// whole spoken number: digit words spelled out, or groups below a thousand
// with falling scales and "and" after a hundred or before the last group,
// which `words_to_number` reads to the value its words say. 0 for none.
std::size_t whole_number_length(std::span<const std::string_view> words);
// Whether TEXT, trimmed and lower-cased, is one such phrase.
bool is_whole_number(std::string_view text);
// Whether WORD (lower-cased) can stand in a spoken number.
bool is_number_word(std::string_view word);
}  // namespace cardinal

namespace ordinal {
Answer parse(std::string_view text);
}

namespace decimal {
Answer parse(std::string_view text);
Answer parse_point_decimal(std::string_view lowerText);
}  // namespace decimal

namespace fraction {
Answer parse(std::string_view text);
}

namespace money {
Answer parse(std::string_view text);
std::optional<std::int64_t> parse_money_number(std::string_view text);
std::optional<std::string> parse_decimal_digits(std::string_view text);
}  // namespace money

namespace measure {
Answer parse(std::string_view text);
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view lowerText);
std::optional<std::string_view> get_unit_symbol(std::string_view word);
const std::vector<std::pair<std::string_view, std::string_view>>& get_unit_mappings();
}  // namespace measure

namespace telephone {
Answer parse(std::string_view text);
Answer parse_phone_number(std::string_view lowerText);
Answer parse_digit_sequence_with_double(std::string_view text);
std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view letters);
}  // namespace telephone

namespace date {
Answer parse(std::string_view text);
bool find_month(std::string_view word);
std::optional<i128> parse_year_number(std::string_view lowerText);
}  // namespace date

namespace time {
Answer parse(std::string_view text);
std::string format_time(i128 hour, i128 minute, std::string_view period, std::string_view zone);
}  // namespace time

namespace electronic {
Answer parse(std::string_view text);
std::string parse_domain_part_with_case(std::string_view text);
}  // namespace electronic

namespace whitelist {
Answer parse(std::string_view text);
}

namespace punctuation {
Answer parse(std::string_view text);
}

namespace word {
Answer parse(std::string_view text);
}

}  // namespace vd::textnorm::itn::en
