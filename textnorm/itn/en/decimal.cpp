// Spoken decimals and scaled amounts: "three point one four" becomes 3.14,
// "two point five million" 2.5 million.

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::decimal {

// The integer side is read as one cardinal, the fraction side word by word, so "minus three point
// one four" is built as "-" + "3" + "." + "14". Sign and "point" are matched in lower case, which
// is why parse passes its lowered copy.
Answer parse_point_decimal(std::string_view s) {
    std::string_view sign;
    if (s.size() >= 6 && s.starts_with("minus ")) {
        sign = "-";
        s.remove_prefix(6);
    } else if (s.size() >= 9 && s.starts_with("negative ")) {
        sign = "-";
        s.remove_prefix(9);
    }
    std::string integer;
    std::string_view fractional;
    // With a leading "point" the integer stays empty and no zero is put in front: "point five"
    // gives ".5".
    if (s.size() >= 6 && s.starts_with("point ")) {
        fractional = s.substr(6);
    } else {
        const auto at = s.find(" point ");
        if (at == std::string_view::npos) return std::nullopt;
        const std::string_view integerText = s.substr(0, at);
        fractional = s.substr(at + 7);
        if (!integerText.empty()) {
            const auto value = cardinal::words_to_number(integerText);
            if (!value) return std::nullopt;
            integer = textnorm::decimalText(*value);
        }
    }
    std::string digits;
    // Results are appended as text, not added up, which keeps zeros right after the point: "zero
    // five" gives "05". One word that does not read rejects the whole phrase.
    for (const auto w : words(fractional)) {
        if (const auto d = cardinal::single_digit_char(w)) {
            digits.push_back(*d);
        } else if (const auto value = cardinal::words_to_number(w)) {
            digits += textnorm::decimalText(*value);
        } else {
            return std::nullopt;
        }
    }
    // Without this check a phrase with nothing after "point" would come out as a number ending in
    // a bare point.
    if (digits.empty()) return std::nullopt;
    return std::string(sign) + integer + "." + digits;
}

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    const std::string l = lower(t);
    // Length of the scale word at the end, or 0 when there is none.
    std::size_t d = 0;
    if (l.size() >= 8 && l.ends_with("trillion")) {
        d = 8;
    } else if (l.size() >= 7 && (l.ends_with("billion") || l.ends_with("million"))) {
        d = 7;
    } else if (l.size() >= 8 && l.ends_with("thousand")) {
        d = 8;
    }
    // The scale word is ASCII at the end of both texts, so counting from the
    // end finds it in the user's own letter case.
    if (d != 0 && t.size() >= d) {
        // The number comes from the lowered text because the readers match lower case, the scale
        // from the original: "Two Point Five Million" gives "2.5 Million".
        const std::string_view number = trim(std::string_view(l).substr(0, l.size() - d));
        const std::string_view scale = t.substr(t.size() - d);
        if (number.find(" point ") != std::string_view::npos) {
            if (const auto s = parse_point_decimal(number)) return *s + " " + std::string(scale);
        } else if (const auto value = cardinal::words_to_number(number)) {
            return textnorm::decimalText(*value) + " " + std::string(scale);
        }
    }
    return parse_point_decimal(l);
}

}  // namespace vd::textnorm::itn::en::decimal
