// Written ordinals ("22nd" as "twenty second") and the ordinal words the
// other taggers share.

#include <unordered_map>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::ordinal {
namespace {

// Makes ordinals by changing just the last word of a cardinal. parse splits off a two-letter
// suffix, reads the digits before it and compares the suffix with the one the value calls for; on
// a match the value goes through number_to_words into cardinal_to_ordinal, which consults this
// table. A mismatched suffix is still answered, as the number followed by the suffix as written.
const std::unordered_map<std::string_view, std::string_view>& ORDINAL_WORDS() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"one", "first"},
        {"two", "second"},
        {"three", "third"},
        {"four", "fourth"},
        {"five", "fifth"},
        {"six", "sixth"},
        {"seven", "seventh"},
        {"eight", "eighth"},
        {"nine", "ninth"},
        {"ten", "tenth"},
        {"eleven", "eleventh"},
        {"twelve", "twelfth"},
        {"thirteen", "thirteenth"},
        {"fourteen", "fourteenth"},
        {"fifteen", "fifteenth"},
        {"sixteen", "sixteenth"},
        {"seventeen", "seventeenth"},
        {"eighteen", "eighteenth"},
        {"nineteen", "nineteenth"},
        {"twenty", "twentieth"},
        {"thirty", "thirtieth"},
        {"forty", "fortieth"},
        {"fifty", "fiftieth"},
        {"sixty", "sixtieth"},
        {"seventy", "seventieth"},
        {"eighty", "eightieth"},
        {"ninety", "ninetieth"},
        {"hundred", "hundredth"},
        {"thousand", "thousandth"},
        {"million", "millionth"},
        {"billion", "billionth"},
        {"trillion", "trillionth"},
    };
    return table;
}

}  // namespace

std::string cardinal_to_ordinal(std::string_view cardinalWords) {
    const auto ws = words(cardinalWords);
    if (ws.empty()) return std::string(cardinalWords);
    const auto found = ORDINAL_WORDS().find(ws.back());
    // Words outside the table just gain "th": "zero" becomes "zeroth" and "quadrillion" becomes
    // "quadrillionth".
    if (found == ORDINAL_WORDS().end()) return std::string(cardinalWords) + "th";
    if (ws.size() == 1) return std::string(found->second);
    return join(std::span(ws).first(ws.size() - 1)) + " " + std::string(found->second);
}

// Uses the wording without "and", so 101 is "one hundred first".
std::string number_to_ordinal_words(std::int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    // Without this check, size() - 2 would wrap for a one-character text.
    if (t.size() < 2) return std::nullopt;
    const std::string_view suffix = t.substr(t.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    const std::string digits = withoutCommas(t.substr(0, t.size() - 2));
    const auto v = parseI64Digits(digits);
    if (!v) return std::nullopt;
    if (suffix == ordinalSuffix(*v)) return number_to_ordinal_words(*v);
    // Reached when the suffix does not fit the value: "22th" gives "twenty two th". Above 99 the
    // digits are spelled one by one instead.
    return (*v <= 99 ? number_to_words(*v) : spell_digits(digits)) + " " + std::string(suffix);
}

}  // namespace vd::textnorm::tn::en::ordinal
