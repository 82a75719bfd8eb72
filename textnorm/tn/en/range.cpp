// Ranges and pairs: "5-10 km" as "five to ten kilometers", "$5-$10" as
// "five dollars to ten dollars", "2+3" as "two plus three".

#include "platform/text/Text.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::range {
namespace {

struct Sides {
    std::string_view left;
    std::string_view right;
};

// The trimmed sides around the first SEPARATOR, when both are non-empty.
std::optional<Sides> around(std::string_view t, char separator) {
    const auto at = t.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const Sides sides{trim(t.substr(0, at)), trim(t.substr(at + 1))};
    if (sides.left.empty() || sides.right.empty()) return std::nullopt;
    return sides;
}

Answer joined(const Answer& left, std::string_view joiner, const Answer& right) {
    if (!left || !right) return std::nullopt;
    return *left + std::string(joiner) + *right;
}

bool startsWithCurrency(std::string_view text) {
    const auto first = vd::text::codePointAt(text, 0);
    if (!first) return false;
    const char32_t c = first->first;
    return c == U'$' || c == U'\u00A3' || c == U'\u00A5' || c == U'\u20A9' || c == U'\u20AC';
}

// "1980s", "'90s": digits, an optional leading apostrophe, a final 's'.
bool isDecade(std::string_view text) {
    if (!text.ends_with('s')) return false;
    std::string_view digits = text.substr(0, text.size() - 1);
    if (digits.starts_with('\'')) digits.remove_prefix(1);
    return allAsciiDigits(digits);
}

}  // namespace

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.starts_with("mid-")) {
        const auto decade = date::parse(t.substr(4));
        if (!decade) return std::nullopt;
        return "mid " + *decade;
    }
    if (const auto plus = around(t, '+'))
        return joined(cardinal::parse(plus->left), " plus ", cardinal::parse(plus->right));
    if (const auto times = around(t, 'x')) {
        if (auto a = joined(cardinal::parse(times->left), " x ", cardinal::parse(times->right))) return a;
    }
    const auto sides = around(t, '-');
    if (!sides) return std::nullopt;
    const std::string_view l = sides->left;
    const std::string_view r = sides->right;
    // Each side is read by a tagger that does not come back here: the
    // recursion is one level by construction.
    if (startsWithCurrency(l) && startsWithCurrency(r)) return joined(money::parse(l), " to ", money::parse(r));
    if (auto a = joined(time::parse(l), " to ", time::parse(r))) return a;
    if (const auto right = measure::parse(r)) return joined(cardinal::parse(l), " to ", right);
    if (isDecade(l) && isDecade(r)) return joined(date::parse(l), " to ", date::parse(r));
    if (l.size() == 4 && allAsciiDigits(l) && allAsciiDigits(r)) {
        const std::string year = date::verbalize_year(static_cast<std::uint32_t>(*parseI64Digits(l)));
        const Answer right =
            r.size() == 4 ? date::verbalize_year(static_cast<std::uint32_t>(*parseI64Digits(r))) : cardinal::parse(r);
        return joined(year, " to ", right);
    }
    return joined(cardinal::parse(l), " - ", cardinal::parse(r));
}

}  // namespace vd::textnorm::tn::en::range
