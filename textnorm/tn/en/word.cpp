// A single mixed token spoken part by part: "A&B" as "A and B", "mp3" as
// "mp three".

#include <algorithm>

#include "platform/text/Text.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::word {
namespace {

std::optional<std::string_view> symbolName(char32_t c) {
    switch (c) {
        case U'#': return "hash";
        case U'$': return "dollar";
        case U'%': return "percent";
        case U'&': return "and";
        case U'*': return "asterisk";
        case U'+': return "plus";
        case U'/': return "slash";
        case U'=': return "equal sign";
        case U'@': return "at";
        case U'^': return "circumflex";
        case U'_': return "underscore";
        case U'|': return "vertical bar";
        case U'~': return "tilde";
        case U'\u00A3': return "pound";
        case U'\u00A5': return "yen";
        case U'\u00A7': return "section";
        case U'\u00A9': return "copyright";
        case U'\u00AE': return "registered trademark";
        case U'\u00B0': return "degree";
        // U+00BA is the masculine ordinal sign, which looks like the degree sign and is read as
        // one here.
        case U'\u00BA': return "degree";
        case U'\u20A9': return "won";
        case U'\u20AC': return "euro";
        case U'\u2122': return "trademark";
        default: return std::nullopt;
    }
}

}  // namespace

// Cuts the token into runs of letters, runs of digits and single symbols, and joins their readings
// with blanks: "A&B" gives "A", "and", "B". The three flags record which kinds occurred and decide
// at the end whether the reading is used.
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty() || words(t).size() != 1) return std::nullopt;
    // The slash has a name, so without this test the token would be read as "and slash or".
    if (t.size() == 6 && startsWithNoCase(t, "and/or")) return std::nullopt;
    std::string out;
    bool symbol = false;
    bool letters = false;
    bool digits = false;
    const auto add = [&](std::string_view part) {
        if (!out.empty()) out.push_back(' ');
        out.append(part);
    };
    for (std::size_t i = 0; i < t.size();) {
        if (isAsciiLetter(t[i])) {
            std::size_t end = i;
            while (end < t.size() && isAsciiLetter(t[end])) ++end;
            add(t.substr(i, end - i));
            letters = true;
            i = end;
        } else if (isAsciiDigit(t[i])) {
            std::size_t end = i;
            while (end < t.size() && isAsciiDigit(t[end])) ++end;
            add(spell_digits(t.substr(i, end - i)));
            digits = true;
            i = end;
        } else {
            // A symbol may take several bytes, so i moves on by the decoded length. One character
            // without a name refuses the whole token, as the hyphen does in "e-mail".
            const auto decoded = vd::text::codePointAt(t, i);
            if (!decoded) return std::nullopt;
            const auto name = symbolName(decoded->first);
            if (!name) return std::nullopt;
            add(*name);
            symbol = true;
            i += decoded->second;
        }
    }
    const bool lowerLetter = std::any_of(t.begin(), t.end(), isAsciiLower);
    // One symbol is enough. Without any, the token needs letters, digits and a lower-case letter:
    // "mp3" passes, "MP3" and "cat" do not.
    if (!symbol && !(letters && digits && lowerLetter)) return std::nullopt;
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace vd::textnorm::tn::en::word
