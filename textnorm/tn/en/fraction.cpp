// Written fractions and mixed numbers: "3/4" as "three quarters", "2 1/2"
// as "two and a half".

#include "platform/text/Text.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::fraction {
namespace {

// A signed 64-bit number with an optional leading '+' or '-'.
std::optional<std::int64_t> signedNumber(std::string_view text) {
    bool minus = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        minus = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!allAsciiDigits(text)) return std::nullopt;
    // Read as the negative magnitude so that the most negative value fits.
    std::int64_t value = 0;
    for (const char c : text) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (minus) return value;
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

}  // namespace

Answer parse_simple(std::string_view text, bool mixed) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto n = signedNumber(trim(text.substr(0, slash)));
    if (!n) return std::nullopt;
    std::string_view denominator = trim(text.substr(slash + 1));
    // An ordinal suffix ("1/4th") is dropped whether or not it fits the
    // number. The suffix is ASCII, so a text ending in a longer character
    // is never cut inside it.
    if (denominator.size() > 2) {
        const std::string_view suffix = denominator.substr(denominator.size() - 2);
        const bool ordinalSuffix = startsWithNoCase(suffix, "st") || startsWithNoCase(suffix, "nd") ||
                                   startsWithNoCase(suffix, "rd") || startsWithNoCase(suffix, "th");
        if (ordinalSuffix && allAsciiDigits(denominator.substr(0, denominator.size() - 2)))
            denominator.remove_suffix(2);
    }
    const auto d = signedNumber(denominator);
    if (!d) return std::nullopt;
    if (*d == 1) return number_to_words(*n) + " over one";
    if (*n == 1 && *d == 2 && mixed) return std::string("a half");
    std::string word;
    if (*d >= 2 && *d <= 4) {
        static constexpr std::string_view kSingular[] = {"half", "third", "quarter"};
        static constexpr std::string_view kPlural[] = {"halves", "thirds", "quarters"};
        word = *n == 1 ? kSingular[*d - 2] : kPlural[*d - 2];
    } else {
        word = ordinal::number_to_ordinal_words(*d);
        if (*n != 1) word += "s";
    }
    return number_to_words(*n) + " " + word;
}

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.find('/') == std::string_view::npos) return std::nullopt;
    const std::string joined = vd::text::replaceAll(vd::text::replaceAll(t, " /", "/"), "/ ", "/");
    const auto space = joined.find(' ');
    if (space == std::string::npos) return parse_simple(joined, false);
    const auto whole = signedNumber(trim(std::string_view(joined).substr(0, space)));
    if (!whole) return std::nullopt;
    const auto part = parse_simple(trim(std::string_view(joined).substr(space + 1)), true);
    if (!part) return std::nullopt;
    return number_to_words(*whole) + " and " + *part;
}

}  // namespace vd::textnorm::tn::en::fraction
