// Spoken money: "five dollars and fifty cents" becomes $5.50.

#include <cstdio>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::money {
namespace {

// "thousand" is left out, so it is read as part of the number: "five thousand dollars" gives
// $5000, while "five million dollars" keeps its scale word.
constexpr std::string_view kScales[] = {"trillion", "billion", "million"};

// What a phrase reads as, taken as a signed 64-bit amount; a value beyond
// that range does not read.
std::optional<std::int64_t> reads(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

// Pads to two places, so five cents become "05" and not "5", which would read as fifty. The buffer
// has room for any signed 64-bit value.
std::string twoDigits(std::int64_t cents) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(cents));
    return buffer;
}

// "{int}.{digits}" of a number text holding one " point ".
std::optional<std::pair<std::int64_t, std::string>> pointAmount(std::string_view number) {
    // Exactly two parts are needed, so a second " point " is refused. The fraction must be single
    // digit words, stricter than the decimal tagger: "two point fourteen" does not read here.
    const auto parts = splitAll(number, " point ");
    if (parts.size() != 2) return std::nullopt;
    const auto i = reads(parts[0]);
    if (!i) return std::nullopt;
    auto digits = parse_decimal_digits(parts[1]);
    if (!digits) return std::nullopt;
    return std::pair{*i, std::move(*digits)};
}

// Scaled won, yen and yuan: "<number> <scale> <currency>". nullopt from
// the outer optional means that no scale suffix matched.
std::optional<Answer> scaledCurrency(std::string_view l, std::string_view currency) {
    for (const auto scale : kScales) {
        const std::string suffix = " " + std::string(scale) + " " + std::string(currency);
        if (!l.ends_with(suffix)) continue;
        const std::string_view number = stripSuffixes(l, suffix);
        // Only yuan takes a decimal amount here: "two point five million yuan" gives "2.5 million
        // yuan".
        if (currency == "yuan" && number.find(" point ") != std::string_view::npos &&
            splitAll(number, " point ").size() == 2) {
            const auto amount = pointAmount(number);
            if (!amount) return Answer{};
            return Answer{std::to_string(amount->first) + "." + amount->second + " " + std::string(scale) + " yuan"};
        }
        const auto n = reads(number);
        // An empty Answer inside the optional says that the suffix matched but the number did not
        // read. parse relies on this difference to stop trying currencies.
        if (!n) return Answer{};
        const std::string amount = std::to_string(*n);
        // Won and yen put the sign in front and drop the currency word, while yuan keeps the word
        // at the end.
        if (currency == "won") return Answer{"\u20A9" + amount + " " + std::string(scale)};
        if (currency == "yen") return Answer{"\u00A5" + amount + " " + std::string(scale)};
        return Answer{amount + " " + std::string(scale) + " yuan"};
    }
    return std::nullopt;
}

}  // namespace

// Returns text, not a number, so zeros at the front survive: "zero five" gives "05". Text without
// words gives an empty string, not nullopt.
std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string digits;
    for (const auto w : words(text)) {
        const auto d = cardinal::single_digit_char(w);
        if (!d) return std::nullopt;
        digits.push_back(*d);
    }
    return digits;
}

// Reads two spoken shortcuts before the ordinary cardinal: "fifteen hundred" is 15 * 100 = 1500,
// and "five fifty" is 5 * 100 + 50 = 550. Whatever fits neither is read as a whole.
std::optional<std::int64_t> parse_money_number(std::string_view text) {
    const auto ws = words(text);
    if (ws.size() >= 2 && ws.back() == "hundred") {
        if (const auto v = reads(join(std::span(ws).first(ws.size() - 1))); v && *v < 100) return *v * 100;
    }
    if (ws.size() >= 2) {
        static constexpr std::string_view kDigits[] = {"one", "two",   "three", "four", "five",
                                                       "six", "seven", "eight", "nine"};
        for (std::size_t k = 0; k < 9; ++k) {
            if (ws[0] != kDigits[k]) continue;
            // The rest must have two digits, otherwise the hundreds place would be wrong. "two
            // twenty five" passes with 25 and gives 225.
            if (const auto r = reads(join(std::span(ws).subspan(1))); r && *r >= 10 && *r <= 99)
                return static_cast<std::int64_t>(k + 1) * 100 + *r;
        }
    }
    return reads(text);
}

// The steps run from the most specific ending to the least, and a step that fails mostly lets the
// later ones try. Moving the plain dollars step up would hide the scaled and decimal forms, which
// also end in " dollars".
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    const std::string lowered = lower(t);
    const std::string_view l = lowered;
    // Refused at the start because the plain dollars step would otherwise read it as $1.
    if (l == "one dollars") return std::nullopt;

    // Steps 2 to 4: a scaled amount in won, yen or yuan. A matching suffix
    // whose number does not read passes on to the scaled dollars.
    bool tryCurrencies = true;
    for (const auto currency : {"won", "yen", "yuan"}) {
        if (!tryCurrencies) break;
        if (auto answer = scaledCurrency(l, currency)) {
            if (*answer) return *answer;
            tryCurrencies = false;
        }
    }

    // Step 5: scaled dollars.
    for (const auto scale : kScales) {
        const std::string suffix = " " + std::string(scale) + " dollars";
        if (!l.ends_with(suffix)) continue;
        const std::string_view number = l.substr(0, l.size() - suffix.size());
        // " dollars" is ASCII at the end of both texts.
        const std::string_view scaleText =
            t.size() >= 8 + scale.size() ? t.substr(t.size() - 8 - scale.size(), scale.size()) : scale;
        if (number.find(" point ") != std::string_view::npos) {
            if (const auto amount = pointAmount(number))
                return "$" + std::to_string(amount->first) + "." + amount->second + " " + std::string(scaleText);
        } else if (const auto n = reads(number)) {
            return "$" + std::to_string(*n) + " " + std::string(scaleText);
        }
        // The text can end with only one of the scales, so after a match the others need no try.
        break;
    }

    // Step 6: dollars with a point; step 7: a leading point.
    bool skipLeadingPoint = false;
    if (l.size() >= 8 && l.ends_with(" dollars") && l.find(" point ") != std::string_view::npos) {
        const std::string_view amount = stripSuffixes(l, " dollars");
        const auto at = amount.find(" point ");
        if (at != std::string_view::npos) {
            const std::string_view integer = amount.substr(0, at);
            const auto digits = parse_decimal_digits(amount.substr(at + 7));
            std::optional<std::int64_t> i;
            // The integer is stored while it is being tested. Digits are kept as spoken, without
            // padding to cents: "three point five dollars" gives "$3.5".
            const bool integerReads = integer.empty() || (i = reads(integer)).has_value();
            if (integerReads && digits)
                return integer.empty() ? "$." + *digits : "$" + std::to_string(*i) + "." + *digits;
            skipLeadingPoint = true;
        }
    }
    // 14 is "point " plus " dollars". "point dollars" passes both text tests by sharing one space
    // but has 13 characters, and the subtraction below would wrap around.
    if (!skipLeadingPoint && l.starts_with("point ") && l.ends_with(" dollars") && l.size() >= 14) {
        if (const auto digits = parse_decimal_digits(l.substr(6, l.size() - 14))) return "$." + *digits;
    }

    // Step 8: dollars and cents with a joining word.
    bool applied = false;
    // The longest pattern comes first because " dollars and " also occurs inside it; matched
    // first, that one would leave "five united states" as the dollar amount.
    for (const std::string_view pattern : {" united states dollars and ", " dollar and ", " dollars and "}) {
        const auto at = l.find(pattern);
        if (at == std::string_view::npos) continue;
        const std::string_view after = l.substr(at + pattern.size());
        const bool applies = (after.size() >= 6 && (l.ends_with(" cents") || l.ends_with(" cent"))) ||
                             (after.size() == 5 && l.ends_with(" cent"));
        if (!applies) continue;
        // Set before the amounts are read, so a failure here also rules out the next step, which
        // would find " dollars " in the same text and take "and" as part of the cents.
        applied = true;
        const std::string_view centsText = stripSuffixes(stripSuffixes(after, " cents"), " cent");
        const auto d = reads(l.substr(0, at));
        const auto c = reads(centsText);
        if (d && c && *c >= 0 && *c < 100) return "$" + std::to_string(*d) + "." + twoDigits(*c);
        break;
    }

    // Step 9: dollars and cents without a joining word.
    if (!applied) {
        if (const auto at = l.find(" dollars "); at != std::string_view::npos) {
            const std::string_view after = l.substr(at + 9);
            std::optional<std::int64_t> c;
            // With the word "cents" 0 to 99 is accepted; without it zero is refused. "five dollars
            // fifty" gives $5.50, and "five dollars zero cents" gives $5.00.
            if (after.size() >= 6 && l.ends_with(" cents")) {
                c = reads(stripSuffixes(after, " cents"));
                if (c && (*c < 0 || *c >= 100)) c.reset();
            } else {
                c = reads(after);
                if (c && (*c < 1 || *c > 99)) c.reset();
            }
            const auto d = c ? reads(l.substr(0, at)) : std::nullopt;
            if (c && d) return "$" + std::to_string(*d) + "." + twoDigits(*c);
        }
    }

    // Step 10: dollars.
    if (l == "one dollar") return "$1";
    std::optional<std::string_view> amount;
    if (l.ends_with(" dollar")) {
        amount = stripSuffixes(l, " dollar");
    } else if (l.ends_with(" dollars")) {
        amount = stripSuffixes(l, " dollars");
    }
    if (amount) {
        // The spoken shortcuts apply only to whole dollar amounts like this one: "five fifty
        // dollars" gives $550, not $5.50.
        if (const auto v = parse_money_number(*amount)) return "$" + std::to_string(*v);
    }

    // Step 11: cents.
    if (l == "one cent") return "$0.01";
    if (l.ends_with(" cents")) {
        // A hundred cents or more are not turned into dollars but give no answer. "five cents"
        // gives $0.05.
        if (const auto c = reads(stripSuffixes(l, " cents")); c && *c >= 0 && *c < 100) return "$0." + twoDigits(*c);
    }
    return std::nullopt;
}

}  // namespace vd::textnorm::itn::en::money
