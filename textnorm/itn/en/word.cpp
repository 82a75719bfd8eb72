// Spelled letters before a number ("b twelve" as b12), and a spoken number
// followed by a punctuation character.

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::word {
namespace {

bool isAsciiPunctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

Answer lettersAndNumber(std::string_view text) {
    const auto ws = words(text);
    if (ws.size() < 2) return std::nullopt;
    const auto value = cardinal::words_to_number(ws.back());
    if (!value) return std::nullopt;
    // The value is written as a signed 64-bit number; beyond that the form
    // declines and the text goes on to the other readings.
    const auto narrowed = narrow64(*value);
    if (!narrowed) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < ws.size(); ++i) {
        if (ws[i].size() != 1 || !isAsciiLetter(ws[i][0])) return std::nullopt;
        out.push_back(ws[i][0]);
    }
    return out + std::to_string(*narrowed);
}

}  // namespace

Answer parse(std::string_view text) {
    if (auto code = lettersAndNumber(text)) return code;
    if (text.size() <= 1 || !isAsciiPunctuation(text.back())) return std::nullopt;
    const auto number = cardinal::parse_with_reading(text.substr(0, text.size() - 1), cardinal::words_to_number);
    if (!number) return std::nullopt;
    return *number + " " + text.back();
}

}  // namespace vd::textnorm::itn::en::word
