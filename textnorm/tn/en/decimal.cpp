// Written decimals and scaled numbers: "3.14" as "three point one four",
// "1.5 million" as "one point five million".

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::decimal {
// Peels an optional scale off the end, then reads what is left as a decimal, or as a whole number
// when a scale was found. "1.5 million" leaves "1.5" and gives "one point five million".
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    std::string_view scale;
    std::string_view number = t;
    // No word in the list ends another, so their order has no effect.
    for (const std::string_view word : {"billion", "million", "trillion", "quadrillion", "quintillion", "thousand"}) {
        if (!t.ends_with(word)) continue;
        const std::string_view before = trimEnd(t.substr(0, t.size() - word.size()));
        if (before.empty()) continue;
        scale = word;
        number = before;
        break;
    }
    // A scale letter must be a capital with a space before it: "5 K" gives "five K", while "5K"
    // keeps its letter and is declined below.
    if (scale.empty() && t.size() >= 3) {
        const char letter = t.back();
        const bool isScale = letter == 'B' || letter == 'G' || letter == 'K' || letter == 'M' || letter == 'T';
        const std::string_view before = trimEnd(t.substr(0, t.size() - 1));
        if (isScale && t[t.size() - 2] == ' ' && !before.empty()) {
            scale = t.substr(t.size() - 1);
            number = before;
        }
    }
    const std::string suffix = scale.empty() ? "" : " " + std::string(scale);
    const auto point = number.find('.');
    if (point == std::string_view::npos) {
        // A plain integer such as "42" is not a decimal, so without a scale it gets no answer.
        if (scale.empty()) return std::nullopt;
        const bool minus = number.starts_with('-');
        const auto value = parseI64Digits(minus ? number.substr(1) : number);
        if (!value) return std::nullopt;
        return (minus ? "minus " : "") + number_to_words(*value) + suffix;
    }
    const bool minus = point != 0 && number.starts_with('-');
    const std::string_view integer = number.substr(minus ? 1 : 0, point - (minus ? 1 : 0));
    const std::string_view fraction = number.substr(point + 1);
    if (!integer.empty() && !allAsciiDigits(integer)) return std::nullopt;
    if (!allAsciiDigits(fraction)) return std::nullopt;
    const std::string sign = minus ? "minus " : "";
    // With nothing before the point no zero is added: "-.5" gives "minus point five".
    if (integer.empty()) return sign + "point " + spell_digits(fraction) + suffix;
    // Only the integer part has to fit 64 bits; the fraction is spelled digit by digit.
    const auto value = parseI64Digits(integer);
    if (!value) return std::nullopt;
    return sign + number_to_words(*value) + " point " + spell_digits(fraction) + suffix;
}

}  // namespace vd::textnorm::tn::en::decimal
