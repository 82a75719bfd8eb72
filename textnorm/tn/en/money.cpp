// Written money: "$1.50" as "one dollar fifty cents", "$5M" as "five
// million dollars", "$50/hr" as "fifty dollars per hour".

#include <algorithm>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::money {
namespace {

// Turns a written amount with a leading currency sign into words. parse first peels off a rate
// such as "/hr" and calls itself on what stands before the slash, then finds the currency by
// prefix, then looks for a scale word or letter at the end. Scaled amounts are put together in
// parse; unscaled ones go to counted when whole and to pointAmount when they hold a point. A
// reading that fails gives nullopt, which is passed up unchanged.
struct CurrencyInfo {
    std::string_view singular;
    std::string_view plural;
    std::string_view minor_singular;
    std::string_view minor_plural;
};

struct Currency {
    std::string_view prefix;
    CurrencyInfo info;
};

// The first matching prefix wins. "US$" and "$" do not compete, as they differ in their first
// character. The table is static, so the pointer parse takes into it stays valid.
const std::vector<Currency>& CURRENCIES() {
    static const std::vector<Currency> table{
        {"US$", {"us dollar", "us dollars", "cent", "cents"}},
        {"$", {"dollar", "dollars", "cent", "cents"}},
        {"\u20AC", {"euro", "euros", "cent", "cents"}},
        {"\u00A3", {"pound", "pounds", "penny", "pence"}},
        {"\u00A5", {"yen", "yen", "sen", "sen"}},
        {"\u20A9", {"won", "won", "jeon", "jeon"}},
    };
    return table;
}

// Matches the exact lower-case abbreviation: "hr" gives "hour", while "HR" or "hour" gives
// nullopt.
std::optional<std::string_view> rateWord(std::string_view unit) {
    static constexpr std::pair<std::string_view, std::string_view> kRates[] = {
        {"d", "day"},   {"mo", "month"},   {"yr", "year"},   {"wk", "week"},
        {"hr", "hour"}, {"sec", "second"}, {"min", "minute"}};
    for (const auto& [written, spoken] : kRates)
        if (unit == written) return spoken;
    return std::nullopt;
}

// Checks the characters, not their arrangement, and is true for an empty text, so callers rule out
// emptiness themselves.
bool amountCharacters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return isAsciiDigit(c) || c == ',' || c == '.'; });
}

std::optional<std::int64_t> parsePlain(std::string_view digits) { return parseI64Digits(digits); }

std::string counted(std::int64_t n, std::string_view singular, std::string_view plural) {
    return amount_words(n) + " " + std::string(n == 1 ? singular : plural);
}

// An amount with a point and no scale.
Answer pointAmount(std::string_view amount, const CurrencyInfo& c) {
    // AMOUNT must contain a point: with npos here, point + 1 would wrap to 0 and the whole amount
    // would be taken as the minor part.
    const auto point = amount.find('.');
    const std::string major = withoutCommas(amount.substr(0, point));
    const std::string_view minor = amount.substr(point + 1);
    const std::string_view significant = stripSuffixes(minor, "0");
    // Three or more significant decimals cannot be whole cents, so they are read as a decimal:
    // "$1.005" gives "one point zero zero five dollars". MINOR is spelled rather than SIGNIFICANT,
    // which keeps trailing zeros audible.
    if (significant.size() >= 3) {
        const std::string spelled = spell_digits(minor);
        if (major.empty()) return "point " + spelled + " " + std::string(c.plural);
        const auto value = parsePlain(major);
        if (!value) return std::nullopt;
        return amount_words(*value) + " point " + spelled + " " + std::string(c.plural);
    }
    std::int64_t majorValue = 0;
    if (!major.empty()) {
        const auto value = parsePlain(major);
        if (!value) return std::nullopt;
        majorValue = *value;
    }
    std::int64_t minorValue = 0;
    if (significant.size() == 1) {
        if (!isAsciiDigit(significant[0])) return std::nullopt;
        // A single remaining digit counts tens: "$1.5" and "$1.50" both leave "5", hence 50 cents.
        // "$1.05" leaves "05" and takes the two-digit branch, giving 5.
        minorValue = 10 * (significant[0] - '0');
    } else if (significant.size() == 2) {
        const auto value = parsePlain(significant);
        if (!value) return std::nullopt;
        minorValue = *value;
    }
    std::string out;
    // A zero major part is left unsaid, so "$0.50" is just "fifty cents"; only when both parts are
    // zero does the "zero dollars" below apply.
    if (majorValue != 0) out = counted(majorValue, c.singular, c.plural);
    if (minorValue != 0) {
        if (!out.empty()) out.push_back(' ');
        out += counted(minorValue, c.minor_singular, c.minor_plural);
    }
    if (out.empty()) return "zero " + std::string(c.plural);
    return out;
}

}  // namespace

std::string amount_words(std::int64_t n) {
    // Zero and negatives must leave here: cast to u128, a negative would become a huge value for
    // which number_to_words_and has no words, and the dereference below relies on having some.
    if (n <= 0) return number_to_words(n);
    if (n < 1000) return *number_to_words_and(static_cast<u128>(n));
    const std::int64_t r = n % 1000;
    const std::string thousands = number_to_words(n - r);
    if (r == 0) return thousands;
    // number_to_words_and puts "and" only after a hundreds word, so it is added here when there is
    // none: 1005 gives "one thousand and five", 1250 "one thousand two hundred and fifty".
    if (r < 100) return thousands + " and " + number_to_words(r);
    return thousands + " " + *number_to_words_and(static_cast<u128>(r));
}

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;

    // An unknown unit or an unreadable left side falls through, and the slash still in the amount
    // then fails amountCharacters, so the answer is nullopt.
    if (const auto slash = t.find('/'); slash != std::string_view::npos) {
        // The rate's left side holds no '/', so this recursion is one level.
        if (const auto unit = rateWord(trim(t.substr(slash + 1)))) {
            const auto left = parse(trim(t.substr(0, slash)));
            if (left) return *left + " per " + std::string(*unit);
        }
    }

    const Currency* currency = nullptr;
    for (const auto& c : CURRENCIES()) {
        if (t.starts_with(c.prefix)) {
            currency = &c;
            break;
        }
    }
    if (currency == nullptr) return std::nullopt;
    const std::string_view amount = trim(t.substr(currency->prefix.size()));
    if (amount.empty()) return std::nullopt;
    const CurrencyInfo& info = currency->info;

    std::string_view scale;
    std::string_view number;
    for (const std::string_view word : {"trillion", "billion", "million", "thousand"}) {
        if (!amount.ends_with(word)) continue;
        const std::string_view before = trimEnd(amount.substr(0, amount.size() - word.size()));
        if (before.empty() || !amountCharacters(before)) continue;
        scale = word;
        number = before;
        break;
    }
    if (scale.empty()) {
        static constexpr std::pair<char, std::string_view> kLetters[] = {
            {'b', "billion"}, {'k', "thousand"}, {'m', "million"}, {'t', "trillion"}};
        const char last = asciiLower(amount.back());
        for (const auto& [letter, word] : kLetters) {
            if (last != letter) continue;
            const std::string_view before = trimEnd(amount.substr(0, amount.size() - 1));
            if (!before.empty() && amountCharacters(before)) {
                scale = word;
                number = before;
            }
            // No other letter can match. If the text before it was unfit, scale stays empty and
            // the letter itself fails the amountCharacters check further down.
            break;
        }
    }

    if (!scale.empty()) {
        if (number.find('.') != std::string_view::npos) {
            const auto pieces = splitAll(number, ".");
            if (pieces.size() == 2) {
                // The integer piece keeps its commas: a comma is no digit.
                const auto value = parsePlain(pieces[0]);
                if (!value) return std::nullopt;
                return number_to_words(*value) + " point " + spell_digits(pieces[1]) + " " + std::string(scale) + " " +
                       std::string(info.plural);
            }
            return pointAmount(number, info);
        }
        const auto value = parsePlain(withoutCommas(number));
        if (!value) return std::nullopt;
        // The plural is used even for one: "$1M" is "one million dollars".
        return number_to_words(*value) + " " + std::string(scale) + " " + std::string(info.plural);
    }

    if (!amountCharacters(amount)) return std::nullopt;
    if (amount.find('.') == std::string_view::npos) {
        const auto value = parsePlain(withoutCommas(amount));
        if (!value) return std::nullopt;
        return counted(*value, info.singular, info.plural);
    }
    return pointAmount(amount, info);
}

}  // namespace vd::textnorm::tn::en::money
