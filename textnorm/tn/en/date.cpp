// Written dates: "25/12/2024" as "the twenty fifth of december twenty
// twenty four", decades, quarters, eras and bare years.

#include <algorithm>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::date {
namespace {

// Indexed from 0, while written months count from 1; month_num_name does the shift.
constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};

// Entry n - 1 holds the ordinal of n, for 1 to 31. Days use the whole table, quarters only its
// first four entries.
constexpr std::string_view kOrdinals[] = {
    "first",         "second",       "third",         "fourth",       "fifth",        "sixth",          "seventh",
    "eighth",        "ninth",        "tenth",         "eleventh",     "twelfth",      "thirteenth",     "fourteenth",
    "fifteenth",     "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",   "twentieth",      "twenty first",
    "twenty second", "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh", "twenty eighth",
    "twenty ninth",  "thirtieth",    "thirty first"};

// A field read as an unsigned 32-bit number: digits with one optional
// leading '+', nothing else.
std::optional<std::uint32_t> readNumber(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    const auto value = parseI64Digits(field);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Hides the word splitter of the same name in this namespace, which is why the splitter is called
// as textnorm::words below.
std::string words(std::uint32_t n) { return number_to_words(n); }

// The items are views, often of temporary strings such as words(c). Those live until the end of
// the calling expression, so the views must not be kept beyond this call.
std::string parts(std::initializer_list<std::string_view> items) {
    std::string out;
    for (const auto item : items) {
        if (!out.empty()) out.push_back(' ');
        out.append(item);
    }
    return out;
}

// Reads the year first and then puts its last word in the plural: "1980s" is "nineteen eighty" and
// becomes "nineteen eighties", "1900s" becomes "nineteen hundreds".
Answer decade(std::string_view s) {
    std::string d(s);
    // Closes the gap in "1980 s", so that one form is left to check.
    if (s.size() >= 2 && s.ends_with(" s")) d = std::string(s.substr(0, s.size() - 2)) + "s";
    if (!d.ends_with('s') || d.size() <= 1) return std::nullopt;
    std::string_view digits = d;
    if (digits.starts_with('\'')) {
        if (digits.size() <= 2) return std::nullopt;
        // Drops the apostrophe and the final "s" together: "'80s" leaves "80".
        digits = digits.substr(1, digits.size() - 2);
    } else {
        digits.remove_suffix(1);
    }
    if (!allAsciiDigits(digits)) return std::nullopt;
    const auto value = readNumber(digits);
    if (!value) return std::nullopt;
    if (digits.size() == 4) {
        if (*value < 1000 || *value % 10 != 0) return std::nullopt;
        const std::string year = verbalize_year(*value);
        const auto ws = textnorm::words(year);
        const auto plural = pluralize_decade_word(ws.back());
        if (!plural) return std::nullopt;
        if (ws.size() == 1) return std::string(*plural);
        return join(std::span(ws).first(ws.size() - 1)) + " " + std::string(*plural);
    }
    if (digits.size() == 2) {
        if (*value % 10 != 0) return std::nullopt;
        const auto plural = pluralize_decade_word(words(*value));
        if (!plural) return std::nullopt;
        return std::string(*plural);
    }
    return std::nullopt;
}

// Accepts only the day-first reading, which brings its own "the": "the 25 december" works, but
// "the december 25" gives an answer without the article and is declined.
Answer leadingThe(std::string_view s) {
    if (s.size() < 4 || !s.starts_with("the ")) return std::nullopt;
    auto answer = parse_word_date(s.substr(4));
    if (answer && answer->size() >= 4 && answer->starts_with("the ")) return answer;
    return std::nullopt;
}

// The number must stand before the letter: "3Q2024" is "the third quarter of twenty twenty four",
// while "Q3 2024" has nothing before the "Q" and is declined.
Answer quarter(std::string_view s) {
    const auto q = s.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    const std::string_view before = trim(s.substr(0, q));
    const std::string_view after = trim(s.substr(q + 1));
    if (before.empty()) return std::nullopt;
    const auto number = readNumber(before);
    if (!number || *number < 1 || *number > 4) return std::nullopt;
    // Two or four digits always fit readNumber, so its result can be used unchecked in the next
    // step.
    if (!allAsciiDigits(after) || (after.size() != 2 && after.size() != 4)) return std::nullopt;
    return parts({"the", kOrdinals[*number - 1], "quarter of", verbalize_year(*readNumber(after))});
}

// The label is whatever follows the last space, compared without dots or case: "44 b.c." gives
// "forty four BC". "AD 79" is declined, since its last word is the number.
Answer era(std::string_view s) {
    const auto space = s.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string label;
    for (const char c : trim(s.substr(space + 1)))
        if (c != '.') label.push_back(asciiUpper(c));
    if (label != "AD" && label != "BC") return std::nullopt;
    const std::string_view before = trim(s.substr(0, space));
    if (!allAsciiDigits(before)) return std::nullopt;
    const auto value = readNumber(before);
    if (!value) return std::nullopt;
    return parts({verbalize_year(*value), label});
}

Answer bareYear(std::string_view s) {
    if (s.size() != 4 || !allAsciiDigits(s)) return std::nullopt;
    const auto value = *readNumber(s);
    // Round hundreds such as 1900 or 2000 are declined here, and so left to the later taggers of
    // the chain.
    if (value < 1000 || value > 2099 || value % 100 == 0) return std::nullopt;
    return verbalize_year(value);
}

}  // namespace

// Also serves house numbers, so it must take values far outside the usual years. Examples: 905 is
// "nine oh five", 1984 "nineteen eighty four", 1900 "nineteen hundred".
std::string verbalize_year(std::uint32_t y) {
    const std::uint32_t b = y % 100;
    if (y == 0) return "zero";
    if (y < 100) return words(y);
    if (y < 1000) {
        const std::uint32_t c = y / 100;
        if (b == 0) return parts({words(c), "hundred"});
        if (b < 10) return parts({words(c), "oh", words(b)});
        return parts({words(c), words(b)});
    }
    if (b != 0) {
        // Must come before the general "oh" form, or 2005 would be "twenty oh five" instead of
        // "two thousand five".
        if (y >= 2000 && y <= 2099 && b <= 9) return parts({"two thousand", words(b)});
        const std::uint32_t c = y / 100;
        if (b >= 10) return parts({words(c), words(b)});
        return parts({words(c), "oh", words(b)});
    }
    // 2100 is "twenty one hundred"; only full thousands such as 2000 go on to the last line.
    if (y % 1000 != 0) return parts({words(y / 100), "hundred"});
    return parts({words(y / 1000), "thousand"});
}

// The whole token must equal a listed form once its case and closing dot are gone, so "Sept."
// gives "september" but "marching" gives nothing.
std::optional<std::string_view> parse_month(std::string_view token) {
    const std::string key = lower(stripSuffixes(trim(token), "."));
    static constexpr std::pair<std::string_view, int> kForms[] = {
        {"jan", 0},  {"january", 0}, {"feb", 1},    {"february", 1},  {"mar", 2},  {"march", 2},
        {"apr", 3},  {"april", 3},   {"may", 4},    {"jun", 5},       {"june", 5}, {"jul", 6},
        {"july", 6}, {"aug", 7},     {"august", 7}, {"sep", 8},       {"sept", 8}, {"september", 8},
        {"oct", 9},  {"october", 9}, {"nov", 10},   {"november", 10}, {"dec", 11}, {"december", 11}};
    for (const auto& [form, month] : kForms)
        if (key == form) return kMonths[month];
    return std::nullopt;
}

// The range 1 to 31 makes the result a valid argument for ordinal_word. It is the same for each
// month.
std::optional<std::uint32_t> parse_day(std::string_view token) {
    std::string_view t = trim(token);
    for (const std::string_view suffix : {"st", "nd", "rd", "th"}) t = stripSuffixes(t, suffix);
    if (!allAsciiDigits(t)) return std::nullopt;
    const auto value = parseI64Digits(t);
    if (!value || *value < 1 || *value > 31) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Does no check of its own: DAY must be 1 to 31, or the read falls outside the table.
std::string_view ordinal_word(std::uint32_t day) { return kOrdinals[day - 1]; }

std::optional<std::string_view> month_num_name(std::uint32_t n) {
    if (n < 1 || n > 12) return std::nullopt;
    return kMonths[n - 1];
}

Answer parse_year_field(std::string_view field) {
    if (!allAsciiDigits(field) || (field.size() != 2 && field.size() != 4)) return std::nullopt;
    const std::uint32_t value = *readNumber(field);
    // A leading zero has to be heard, so "05" is spelled digit by digit while "24" is read as
    // "twenty four".
    if (field.size() == 2) return field[0] == '0' ? spell_digits(field) : words(value);
    return verbalize_year(value);
}

// Knows only the words that can end a round year; for others the caller declines the decade.
std::optional<std::string_view> pluralize_decade_word(std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> kPlurals[] = {
        {"ten", "tens"},        {"twenty", "twenties"},  {"thirty", "thirties"},   {"forty", "forties"},
        {"fifty", "fifties"},   {"sixty", "sixties"},    {"seventy", "seventies"}, {"eighty", "eighties"},
        {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"}};
    for (const auto& [singular, plural] : kPlurals)
        if (word == singular) return plural;
    return std::nullopt;
}

// YEAR is already in words. Without one the comma is dropped too, as nothing would follow it.
std::string with_year(std::string_view body, const std::optional<std::string>& year, bool comma) {
    if (!year) return std::string(body);
    return std::string(body) + (comma ? ", " : " ") + *year;
}

Answer parse_word_date(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    // Lets "25-dec-2024" pass as three words. Purely numeric dates also get this far, but find no
    // month name and go on to parse_numeric_date.
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    const auto ws = textnorm::words(spaced);
    if (ws.size() != 2 && ws.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    if (ws.size() == 3) {
        const std::string_view y = stripSuffixes(trim(ws[2]), ".");
        if (y.size() != 4 || !allAsciiDigits(y)) return std::nullopt;
        year = verbalize_year(*readNumber(y));
    }
    // Looks at the original text, because the commas in the copy are already spaces.
    const bool comma = text.find(',') != std::string_view::npos;
    // A month in front settles the order: the next word must be a day, and the answer has no
    // "the".
    if (const auto month = parse_month(ws[0])) {
        const auto day = parse_day(ws[1]);
        if (!day) return std::nullopt;
        return with_year(parts({*month, ordinal_word(*day)}), year, comma);
    }
    const auto day = parse_day(ws[0]);
    const auto month = parse_month(ws[1]);
    if (!day || !month) return std::nullopt;
    return with_year(parts({"the", ordinal_word(*day), "of", *month}), year, comma);
}

Answer parse_numeric_date(std::string_view s) {
    char separator = 0;
    for (const char c : {'/', '-', '.'}) {
        // Exactly two of one separator give exactly three fields, which the indexing of raw relies
        // on.
        if (std::count(s.begin(), s.end(), c) == 2) {
            separator = c;
            break;
        }
    }
    if (separator == 0) return std::nullopt;
    const auto raw = splitAll(s, std::string_view(&separator, 1));
    const std::string_view f1 = trim(raw[0]);
    const std::string_view f2 = trim(raw[1]);
    const std::string_view f3 = trim(raw[2]);
    // Reached by forms parse_word_date declines, such as "dec-25-24" with its two-digit year.
    if (const auto month = parse_month(f1)) {
        const auto day = parse_day(f2);
        const auto year = parse_year_field(f3);
        if (!day || !year) return std::nullopt;
        return parts({*month, ordinal_word(*day), *year});
    }
    // Four characters in front mean year, month, day: "2024-12-25" is "december twenty fifth
    // twenty twenty four".
    if (f1.size() == 4) {
        const auto year = readNumber(f1);
        const auto month = readNumber(f2);
        const auto day = parse_day(f3);
        if (!year || !month || *month < 1 || *month > 12 || !day) return std::nullopt;
        return parts({*month_num_name(*month), ordinal_word(*day), verbalize_year(*year)});
    }
    const auto year = parse_year_field(f3);
    const auto f = readNumber(f1);
    const auto g = readNumber(f2);
    if (!year || !f || !g) return std::nullopt;
    // A first number above 12 cannot be a month, so it is the day. When both orders fit, the month
    // comes first: "05/06/2024" is "may sixth twenty twenty four".
    if (*f >= 13 && *g >= 1) {
        if (*f > 31 || *g > 12) return std::nullopt;
        return parts({"the", ordinal_word(*f), "of", *month_num_name(*g), *year});
    }
    // Also stops a first number above 12 paired with a zero, which skipped the branch above.
    if (*f < 1 || *f > 12 || *g < 1 || *g > 31) return std::nullopt;
    return parts({*month_num_name(*f), ordinal_word(*g), *year});
}

// The first reading that answers wins. Both written-to-spoken chains ask this tagger before the
// cardinal one, so a lone "1984" that reaches it is read as a year.
Answer parse(std::string_view text) {
    const std::string_view s = trim(text);
    if (auto a = decade(s)) return a;
    if (auto a = leadingThe(s)) return a;
    if (auto a = parse_word_date(s)) return a;
    if (auto a = parse_numeric_date(s)) return a;
    if (auto a = quarter(s)) return a;
    if (auto a = era(s)) return a;
    return bareYear(s);
}

}  // namespace vd::textnorm::tn::en::date
