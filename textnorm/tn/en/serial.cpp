// Written codes read run by run: "ABC123" as "ABC one two three", "Z-52"
// as "Z-fifty two", "50%" as "fifty percent".

#include <algorithm>

#include "platform/text/Text.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::serial {
namespace {

// The symbol that starts TEXT at AT, its word and length in bytes.
std::optional<std::pair<std::string_view, std::size_t>> symbolAt(std::string_view text, std::size_t at) {
    // The currency signs other than "$" take several bytes in UTF-8, hence the returned length, by
    // which callers advance. No symbol is a prefix of another, so table order does not matter.
    static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
        {"#", "hash"},       {"$", "dollar"},   {"%", "percent"},  {"&", "and"},
        {"*", "asterisk"},   {"+", "plus"},     {"=", "equals"},   {"@", "at"},
        {"\u00A3", "pound"}, {"\u00A5", "yen"}, {"\u20A9", "won"}, {"\u20AC", "euro"}};
    for (const auto& [symbol, word] : kSymbols)
        if (text.substr(at).starts_with(symbol)) return std::pair{word, symbol.size()};
    return std::nullopt;
}

void appendPiece(std::string& out, std::string_view piece) {
    // A piece follows a separator directly, which is what makes "Z-52" come out as "Z-fifty two".
    if (!out.empty() && out.back() != '-' && out.back() != '/') out.push_back(' ');
    out.append(piece);
}

}  // namespace

// Appends to OUT as it goes, so after a false return OUT may hold half a segment and must be
// dropped. An empty segment adds nothing and succeeds.
bool render_segment(std::string_view segment, std::string& out) {
    // Decided per segment, not per code: "ABC123" spells its digits, whereas in "ABC-123" the
    // second segment has no letters and reads "one hundred twenty three".
    const bool letters = std::any_of(segment.begin(), segment.end(), isAsciiLetter);
    for (std::size_t i = 0; i < segment.size();) {
        if (isAsciiLetter(segment[i])) {
            std::size_t end = i;
            while (end < segment.size() && isAsciiLetter(segment[end])) ++end;
            appendPiece(out, segment.substr(i, end - i));
            i = end;
        } else if (isAsciiDigit(segment[i])) {
            std::size_t end = i;
            while (end < segment.size() && isAsciiDigit(segment[end])) ++end;
            const std::string_view run = segment.substr(i, end - i);
            bool asNumber;
            if (!letters) {
                asNumber = run.size() <= 4 && run[0] != '0';
            } else {
                // Beside letters, a number is read whole if it has at most two digits or is one
                // digit followed by zeros: "B52" gives "B fifty two", "A300" gives "A three
                // hundred".
                asNumber =
                    run[0] != '0' && (run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos);
            }
            if (asNumber) {
                const auto value = parseI64Digits(run);
                // Only a long round run beside letters can get here, such as a 1 with nineteen
                // zeros, which exceeds 64 bits.
                if (!value) return false;
                appendPiece(out, number_to_words(*value));
            } else {
                appendPiece(out, spell_digits(run));
            }
            i = end;
        } else if (const auto symbol = symbolAt(segment, i)) {
            appendPiece(out, symbol->first);
            i += symbol->second;
        } else {
            return false;
        }
    }
    return true;
}

Answer parse(std::string_view text) {
    const std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    for (std::size_t i = 0; i < s.size();) {
        if (isAsciiAlnum(s[i]) || s[i] == '-' || s[i] == '/') {
            ++i;
        } else if (const auto symbol = symbolAt(s, i)) {
            i += symbol->second;
        } else {
            return std::nullopt;
        }
    }
    if (std::none_of(s.begin(), s.end(), isAsciiDigit)) return std::nullopt;
    // Capitals followed by a single final 0, 1 or 2 are declined, so "CO2" has no answer here
    // while "A3" gives "A three".
    if (s.size() >= 2 && std::all_of(s.begin(), s.end() - 1, isAsciiUpper) &&
        (s.back() == '0' || s.back() == '1' || s.back() == '2'))
        return std::nullopt;
    // Takes digits, one slash and exactly one letter: "100/m" gives "one hundred per M". It must
    // precede the general loop, which would keep the slash.
    if (const auto slash = s.find('/'); slash != std::string_view::npos && slash != 0 && slash + 2 == s.size() &&
                                        allAsciiDigits(s.substr(0, slash)) && isAsciiLetter(s.back())) {
        const auto value = parseI64Digits(s.substr(0, slash));
        if (!value) return std::nullopt;
        return number_to_words(*value) + " per " + std::string(1, asciiUpper(s.back()));
    }
    std::string out;
    std::size_t start = 0;
    // Runs one step past the end so that the last segment is rendered too.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '-' && s[i] != '/') continue;
        if (!render_segment(s.substr(start, i - start), out)) return std::nullopt;
        if (i < s.size()) out.push_back(s[i]);
        start = i + 1;
    }
    return out;
}

}  // namespace vd::textnorm::tn::en::serial
