// Simple equations: "2+2=4" as "two plus two equals four".

#include "platform/text/Text.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::math {

// Without '=' there is no reading, and a single token of another kind, such as "2.5", declines the
// whole text.
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.find('=') == std::string_view::npos) return std::nullopt;
    // Spaces around each operator let words() cut "2+2=4" into five tokens. The inserted spaces
    // are not operators, so later passes leave them alone.
    std::string padded(t);
    for (const char op : {'=', '+', '-', '*', '/'})
        padded = vd::text::replaceAll(padded, std::string(1, op), std::string(" ") + op + " ");
    std::string out;
    for (const std::string_view token : words(padded)) {
        std::string spoken;
        if (token == "=") {
            spoken = "equals";
        } else if (token == "+") {
            spoken = "plus";
        } else if (token == "-") {
            spoken = "minus";
        } else if (token == "*") {
            spoken = "times";
        } else if (token == "/") {
            spoken = "divided by";
        } else if (allAsciiDigits(token)) {
            const auto value = parseI64Digits(token);
            // A number beyond 64 bits declines the whole equation.
            if (!value) return std::nullopt;
            spoken = number_to_words(*value);
        } else if (allAsciiLetters(token)) {
            // Letters keep their case: "x=5" gives "x equals five".
            spoken = token;
        } else {
            return std::nullopt;
        }
        if (!out.empty()) out.push_back(' ');
        out += spoken;
    }
    return out;
}

}  // namespace vd::textnorm::tn::en::math
