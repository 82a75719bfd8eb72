// Roman numerals after a context word: "Chapter IV" as "Chapter four",
// "Apollo XIV" as "Apollo fourteenth".

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::roman {
namespace {

std::optional<std::int64_t> digitValue(char c) {
    switch (asciiUpper(c)) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return std::nullopt;
    }
}

bool capitalised(std::string_view word) {
    if (word.empty() || !isAsciiUpper(word[0])) return false;
    for (std::size_t i = 1; i < word.size(); ++i)
        if (!isAsciiLower(word[i])) return false;
    return true;
}

}  // namespace

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    const auto space = t.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view context = t.substr(0, space);
    const std::string_view numeral = trim(t.substr(space + 1));
    if (numeral.empty()) return std::nullopt;
    std::int64_t sum = 0;
    std::int64_t largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        const auto v = digitValue(*it);
        if (!v) return std::nullopt;
        // Each digit is at most 1000, so a sum past 64 bits would need a
        // numeral of quadrillions of letters.
        if (*v < largest) {
            sum -= *v;
        } else {
            sum += *v;
            largest = *v;
        }
    }
    const std::string lowered = lower(context);
    for (const std::string_view word : {"part", "class", "chapter", "article", "section", "paragraph"})
        if (lowered == word) return std::string(context) + " " + number_to_words(sum);
    if (numeral.size() >= 2 && context.size() >= 2 && capitalised(context))
        return std::string(context) + " " + ordinal::number_to_ordinal_words(sum);
    return std::nullopt;
}

}  // namespace vd::textnorm::tn::en::roman
