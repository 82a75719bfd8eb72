/*
 * Rewrites English text as plain words in three stages: normalize maps punctuation, then expands
 * abbreviations, then runs the number rules. Each rule is a regex paired with a small builder
 * function, and replace applies it over the whole string before the next rule starts, so a rule
 * sees what the earlier ones wrote. Several builders rely on this and leave digits in their output
 * for the final digit-run rule to spell. The regexes live in one shared instance built on first
 * use and only read afterwards.
 */
#include "speech/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/text/Characters.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech::LuxTtsEnglishNormalizer {
namespace {

using vd::text::Regex;

// The index is the value: cardinalWords reads 0 to 19 from here and expandDigitRun reads single
// digits.
constexpr std::array<std::string_view, 20> kOnes = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. The first two entries are blank because values below 20 are taken
// from kOnes.
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};
// Must stay in descending order: cardinalWords takes each scale off in turn and hands the
// remainder to the next smaller one.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> kScales = {
    {{1'000'000'000'000, "trillion"}, {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};

// Applied from top to bottom, each entry to the result of the one before. The three-dot entry
// therefore has to stay after the full stops: three U+3002 marks first become "..." and then the
// ellipsis.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPunctuation = {{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

// Keys are lower case and matched without regard to case. No expansion contains another key as a
// whole word, so the order of the table does not affect the result.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kAbbreviations = {{
    {"mrs", "misess"},    {"mr", "mister"},     {"dr", "doctor"},    {"st", "saint"},      {"co", "company"},
    {"jr", "junior"},     {"maj", "major"},     {"gen", "general"},  {"drs", "doctors"},   {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"},  {"esq", "esquire"},
    {"ltd", "limited"},   {"col", "colonel"},   {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"},
}};

struct Rules {
    std::vector<std::pair<Regex, std::string>> abbreviations;
    // Matches at least three characters, beginning and ending with a digit, so a comma that
    // follows a number in a sentence stays where it is.
    Regex commaNumber{"([0-9][0-9\\,]+[0-9])"};
    Regex pounds{"\u00A3([0-9\\,]*[0-9]+)"};
    Regex dollars{"\\$([0-9\\.\\,]*[0-9]+)"};
    Regex fraction{"([0-9]+)/([0-9]+)"};
    Regex decimal{"([0-9]+\\.[0-9]+)"};
    Regex percent{"([0-9\\.\\,]*[0-9]+%)"};
    Regex ordinal{"[0-9]+(st|nd|rd|th)"};
    Regex number{"[0-9]+"};

    Rules() {
        Regex::Options insensitive;
        insensitive.caseInsensitive = true;
        abbreviations.reserve(kAbbreviations.size());
        for (const auto& [abbreviation, expansion] : kAbbreviations) {
            // The word boundaries keep "mr" from matching inside "mrs", and "st" from matching in
            // "21st", where digit and letter are both word characters. The ordinal rule still
            // finds that suffix later.
            abbreviations.emplace_back(Regex("\\b" + std::string(abbreviation) + "\\b", insensitive),
                                       std::string(expansion));
        }
    }
};

// Built on first use; static initialisation of a local is thread-safe.
const Rules& rules() {
    static const Rules instance;
    return instance;
}

// An integer written in decimal digits as a whole (an optional sign, as the
// number parsers of the rules accept), or none.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so the plus is removed first. The number
    // must fill the text and fit 64 bits: "12a" and a 20-digit run both give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string withoutChar(std::string_view text, char drop) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != drop) out += c;
    return out;
}

}  // namespace

std::string replace(const Regex& regex, const std::string& text,
                    const std::function<std::string(const std::vector<std::string>&)>& transform) {
    // All matches are collected before the first edit, so text written by TRANSFORM is not
    // searched again in the same pass. TRANSFORM is called for the last match first and should not
    // depend on reading order.
    const std::vector<Regex::Match> found = regex.matches(text);
    if (found.empty()) return text;
    std::string out = text;
    // From the last match to the first, so the earlier byte ranges stay valid.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        std::vector<std::string> groups;
        groups.reserve(it->groups.size());
        for (std::size_t g = 0; g < it->groups.size(); ++g) groups.emplace_back(it->text(g));
        const auto& whole = it->groups[0];
        out.replace(whole.byteBegin, whole.byteLength(), transform(groups));
    }
    return out;
}

std::string mapPunctuations(const std::string& text) {
    std::string out = text;
    for (const auto& [from, to] : kPunctuation) out = vd::text::replaceAll(out, from, to);
    return out;
}

std::string expandAbbreviations(const std::string& text) {
    std::string out = text;
    for (const auto& rule : rules().abbreviations) {
        const std::string& expansion = rule.second;
        out = replace(rule.first, out, [&](const std::vector<std::string>&) { return expansion; });
    }
    return out;
}

// Recursive: 1,234,567 gives the groups "one million", "two hundred thirty-four thousand" and
// "five hundred sixty-seven", joined by ", ". Those commas stay in the text, where the phonemiser
// ends a clause at each of them.
std::string cardinalWords(std::int64_t n) {
    if (n < 0) {
        // The smallest value has no positive twin; no rule produces it, and
        // it reads as its neighbour rather than overflowing.
        if (n == std::numeric_limits<std::int64_t>::min())
            return "minus " + cardinalWords(std::numeric_limits<std::int64_t>::max());
        return "minus " + cardinalWords(-n);
    }
    if (n <= 19) return std::string(kOnes[static_cast<std::size_t>(n)]);
    if (n <= 99) {
        std::string out(kTens[static_cast<std::size_t>(n / 10)]);
        if (n % 10 != 0) out += "-" + std::string(kOnes[static_cast<std::size_t>(n % 10)]);
        return out;
    }
    if (n <= 999) {
        std::string out = std::string(kOnes[static_cast<std::size_t>(n / 100)]) + " hundred";
        if (n % 100 != 0) out += " " + cardinalWords(n % 100);
        return out;
    }
    std::vector<std::string> groups;
    for (const auto& [value, name] : kScales) {
        if (n >= value) {
            // The count of a scale can itself exceed 999 at the top of the table: 5,000 trillion
            // recurses and reads "five thousand trillion".
            groups.push_back(cardinalWords(n / value) + " " + std::string(name));
            n %= value;
        }
    }
    // A remainder of zero adds no group, so 3,000 is "three thousand" without a trailing "zero".
    if (n > 0) groups.push_back(cardinalWords(n));
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += ", ";
        out += groups[i];
    }
    return out;
}

std::string ordinalize(const std::string& words) {
    static const std::array<std::pair<std::string_view, std::string_view>, 7> irregular = {{{"one", "first"},
                                                                                            {"two", "second"},
                                                                                            {"three", "third"},
                                                                                            {"five", "fifth"},
                                                                                            {"eight", "eighth"},
                                                                                            {"nine", "ninth"},
                                                                                            {"twelve", "twelfth"}}};
    // Only the last word changes, and the prefix keeps its separator: "twenty-one" splits into
    // "twenty-" and "one" and becomes "twenty-first". "twenty" takes the y rule and gives
    // "twentieth"; "one hundred" just gains "th".
    const std::size_t cut = words.find_last_of(" -");
    const std::string prefix = cut == std::string::npos ? std::string() : words.substr(0, cut + 1);
    const std::string last = cut == std::string::npos ? words : words.substr(cut + 1);
    for (const auto& [cardinal, ordinal] : irregular) {
        if (last == cardinal) return prefix + std::string(ordinal);
    }
    if (!last.empty() && last.back() == 'y') return prefix + last.substr(0, last.size() - 1) + "ieth";
    return prefix + last + "th";
}

std::string ordinalWords(const std::string& text) {
    // The leading run of numeric characters; the suffix letters play no part.
    std::size_t end = 0;
    // isNumeric can accept more than ASCII digits while parseInteger reads only those, so a
    // leading run with other numerals in it returns the text unchanged.
    while (end < text.size()) {
        const auto cp = vd::text::codePointAt(text, end);
        if (!cp || !vd::unicode::isNumeric(cp->first)) break;
        end += cp->second;
    }
    const auto value = parseInteger(std::string_view(text).substr(0, end));
    if (!value) return text;
    return ordinalize(cardinalWords(*value));
}

std::string expandNumber(std::int64_t n) {
    // Values in this range are read in pairs, as years are: 1984 is "nineteen eighty-four", 1905
    // "nineteen oh five", 1900 "nineteen hundred". 1000 lies outside it and reads "one thousand".
    if (n >= 1001 && n <= 2999) {
        // 2000 to 2009 must be caught before the split into pairs, which would give "twenty
        // hundred" and "twenty oh five". From 2010 on the pairs apply: "twenty ten".
        if (n == 2000) return " two thousand ";
        if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
        const std::int64_t h = n / 100;
        const std::int64_t r = n % 100;
        if (r == 0) return " " + cardinalWords(h) + " hundred ";
        if (r <= 9) return " " + cardinalWords(h) + " oh " + cardinalWords(r) + " ";
        return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

std::string expandDigitRun(const std::string& digits) {
    if (const auto value = parseInteger(digits)) return expandNumber(*value);
    // Too long for a 64-bit value (an account number, say): reading it as
    // one number would say "zero", so it is read digit by digit.
    std::string out = " ";
    bool first = true;
    for (char c : digits) {
        if (c < '0' || c > '9') continue;
        if (!first) out += " ";
        out += kOnes[static_cast<std::size_t>(c - '0')];
        first = false;
    }
    return out + " ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    // Halves and quarters have names of their own and need a singular and a plural, so they come
    // before the general case, where the denominator becomes an ordinal: 1/8 is "one eighth".
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string expandDollars(const std::string& amount) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(amount.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // More than one dot is no amount in dollars and cents, so the text is kept as written and only
    // the unit is added.
    if (pieces.size() > 2) return " " + amount + " dollars ";
    // An empty piece counts as zero: "$.50" splits into "" and "50" and gives " 50 cents ".
    const std::int64_t dollars = parseInteger(pieces[0]).value_or(0);
    const std::int64_t cents = pieces.size() > 1 ? parseInteger(pieces[1]).value_or(0) : 0;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        // The amounts stay in digits here; the digit-run rule at the end of normalizeNumbers
        // spells them. "3.50" gives " 3 dollars, 50 cents ".
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

std::string normalizeNumbers(const std::string& text) {
    const Rules& r = rules();
    using Groups = std::vector<std::string>;
    // Separators go first so that the later rules see whole numbers: "$1,000" becomes "$1000"
    // before the dollar rule reads it.
    std::string out = replace(r.commaNumber, text, [](const Groups& g) { return withoutChar(g[1], ','); });
    out = replace(r.pounds, out, [](const Groups& g) { return g[1] + " pounds"; });
    // Has to run before the decimal rule, which would otherwise take the dot in "$3.50" and read
    // it as "point".
    out = replace(r.dollars, out, [](const Groups& g) { return expandDollars(g[1]); });
    out = replace(r.fraction, out, [](const Groups& g) {
        return expandFraction(parseInteger(g[1]).value_or(0), parseInteger(g[2]).value_or(1));
    });
    // Leaves digits on both sides for the last rule. "12.5%" becomes "12 point 5%" here, and the
    // percent rule then turns the end into "5 percent".
    out = replace(r.decimal, out, [](const Groups& g) { return vd::text::replaceAll(g[1], ".", " point "); });
    out = replace(r.percent, out, [](const Groups& g) { return vd::text::replaceAll(g[1], "%", " percent"); });
    // Must precede the digit-run rule, which would take the 21 out of "21st" and leave the suffix
    // on its own.
    out = replace(r.ordinal, out, [](const Groups& g) { return " " + ordinalWords(g[0]) + " "; });
    out = replace(r.number, out, [](const Groups& g) { return expandDigitRun(g[0]); });
    return out;
}

// Punctuation is mapped first because the number rules look for ASCII marks: a full-width comma in
// a number becomes "," and is then removed as a separator.
std::string normalize(const std::string& text) { return normalizeNumbers(expandAbbreviations(mapPunctuations(text))); }

}  // namespace vd::speech::LuxTtsEnglishNormalizer
