#pragma once

// The written-to-spoken taggers of English. Each `parse` takes a span of
// written text and answers the words a speech synthesiser should say, or
// nullopt when the text is not its kind of expression (never an error).
// The number vocabulary at the top is the one copy every tagger speaks
// numbers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/common/strings.hpp"

namespace vd::textnorm::tn::en {

using Answer = std::optional<std::string>;

// Words of 0 to 1999 ("" for 0; 1234 is "twelve hundred thirty four").
std::string chunk_to_words(std::uint32_t n);
// Words of any signed 64-bit value, without "and"; "minus " before negatives.
std::string number_to_words(std::int64_t n);
// Words with "and" after the hundreds of the last group. The scale words
// end at quintillion, so values of 2×10^21 and more have no words: nullopt.
std::optional<std::string> number_to_words_and(u128 n);
// One digit word per ASCII digit of TEXT; every other character is dropped.
std::string spell_digits(std::string_view text);

namespace cardinal {
Answer parse(std::string_view text);
}

namespace ordinal {
std::string cardinal_to_ordinal(std::string_view cardinalWords);
std::string number_to_ordinal_words(std::int64_t n);
Answer parse(std::string_view text);
}  // namespace ordinal

namespace decimal {
Answer parse(std::string_view text);
}

namespace fraction {
Answer parse_simple(std::string_view text, bool mixed);
Answer parse(std::string_view text);
}  // namespace fraction

namespace money {
std::string amount_words(std::int64_t n);
Answer parse(std::string_view text);
}  // namespace money

namespace measure {
Answer parse_dimension(std::string_view text);
Answer parse(std::string_view text);
}  // namespace measure

namespace roman {
Answer parse(std::string_view text);
}

namespace math {
Answer parse(std::string_view text);
}

namespace range {
Answer parse(std::string_view text);
}

namespace date {
std::string verbalize_year(std::uint32_t year);
std::optional<std::string_view> parse_month(std::string_view token);
std::optional<std::uint32_t> parse_day(std::string_view token);
std::string_view ordinal_word(std::uint32_t day);
std::optional<std::string_view> month_num_name(std::uint32_t n);
Answer parse_year_field(std::string_view field);
std::optional<std::string_view> pluralize_decade_word(std::string_view word);
Answer parse_word_date(std::string_view text);
std::string with_year(std::string_view body, const std::optional<std::string>& year, bool comma);
Answer parse_numeric_date(std::string_view text);
Answer parse(std::string_view text);
}  // namespace date

namespace time {
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock);
std::optional<std::uint32_t> parse_u32(std::string_view text);
Answer spell_colon_time(const std::vector<std::string_view>& fields, bool dayHalf);
Answer parse(std::string_view text);
}  // namespace time

namespace telephone {
std::vector<std::string> split_phone_groups(std::string_view text);
std::string spell_digit_group(std::string_view group);
Answer parse(std::string_view text);
}  // namespace telephone

namespace serial {
bool render_segment(std::string_view segment, std::string& out);
Answer parse(std::string_view text);
}  // namespace serial

namespace address {
std::string read_house_number(std::uint32_t n);
Answer parse(std::string_view text);
}  // namespace address

namespace whitelist {
Answer merge_initials(std::string_view key);
Answer parse(std::string_view text);
}  // namespace whitelist

namespace word {
Answer parse(std::string_view text);
}

namespace electronic {
Answer parse_email(std::string_view text);
bool is_bare_domain(std::string_view text);
std::string render_domain_path(std::string_view text, bool full);
std::string render_remainder(std::string_view text, bool full);
std::string render_label(std::string_view label, bool full, bool last);
std::string case_word(std::string_view word, bool full, bool last);
Answer parse(std::string_view text);
}  // namespace electronic

// Integer readings shared by the taggers: ASCII digits only (no sign, no
// space); nullopt for an empty text, any other character, or a value
// beyond the type.
std::optional<std::int64_t> parseI64Digits(std::string_view digits);
std::optional<u128> parseU128Digits(std::string_view digits);
// TEXT without its commas.
std::string withoutCommas(std::string_view text);

}  // namespace vd::textnorm::tn::en
