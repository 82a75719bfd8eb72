// Written measures: "5 km" as "five kilometers", "37.5°C" as "thirty seven
// point five degrees Celsius", "10x20 m2" as "ten by twenty square meters",
// "5 mg/ml" as "five milligrams per milliliter".

#include <algorithm>
#include <unordered_map>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::measure {
namespace {

struct UnitInfo {
    std::string_view singular;
    std::string_view plural;
};

// Keys are case-sensitive and matched as bytes. The table is built once and never changed, so
// numberAndUnit may hold pointers to its entries.
const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const std::unordered_map<std::string_view, UnitInfo> table{
        {"mm", {"millimeter", "millimeters"}},
        {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},
        {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},
        {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},
        {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},
        {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},
        {"oz", {"ounce", "ounces"}},
        {"t", {"ton", "tons"}},
        {"ml", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},
        {"L", {"liter", "liters"}},
        {"gal", {"gallon", "gallons"}},
        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"kmh", {"kilometer per hour", "kilometers per hour"}},
        {"kph", {"kilometer per hour", "kilometers per hour"}},
        {"mph", {"mile per hour", "miles per hour"}},
        {"m/s", {"meter per second", "meters per second"}},
        {"mbps", {"megabit per second", "megabits per second"}},
        {"gbps", {"gigabit per second", "gigabits per second"}},
        {"kbps", {"kilobit per second", "kilobits per second"}},
        {"s", {"second", "seconds"}},
        {"sec", {"second", "seconds"}},
        {"min", {"minute", "minutes"}},
        {"h", {"hour", "hours"}},
        {"hr", {"hour", "hours"}},
        {"hrs", {"hour", "hours"}},
        {"\u00B0C", {"degree Celsius", "degrees Celsius"}},
        {"C", {"degree Celsius", "degrees Celsius"}},
        {"\u00B0F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"\u00B0K", {"kelvin", "kelvin"}},
        {"KB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},
        {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},
        {"sq ft", {"square foot", "square feet"}},
        {"sq m", {"square meter", "square meters"}},
        {"sq km", {"square kilometer", "square kilometers"}},
        {"mm\u00B3", {"cubic millimeter", "cubic millimeters"}},
        {"cm\u00B3", {"cubic centimeter", "cubic centimeters"}},
        {"m\u00B3", {"cubic meter", "cubic meters"}},
        {"km\u00B3", {"cubic kilometer", "cubic kilometers"}},
        {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"megahertz", "megahertz"}},
        {"GHz", {"gigahertz", "gigahertz"}},
        {"psi", {"p s i", "p s i"}},
        {"atm", {"atmosphere", "atmospheres"}},
        {"%", {"percent", "percent"}},
    };
    return table;
}

// Gives just a plural, as its caller dimension speaks two sizes and never needs a singular.
std::optional<std::string_view> areaVolumeUnit(std::string_view unit) {
    static constexpr std::pair<std::string_view, std::string_view> kUnits[] = {
        {"m2", "square meters"},          {"m\u00B2", "square meters"},
        {"km2", "square kilometers"},     {"km\u00B2", "square kilometers"},
        {"cm2", "square centimeters"},    {"cm\u00B2", "square centimeters"},
        {"mm2", "square millimeters"},    {"mm\u00B2", "square millimeters"},
        {"ft2", "square feet"},           {"m3", "cubic meters"},
        {"m\u00B3", "cubic meters"},      {"km3", "cubic kilometers"},
        {"km\u00B3", "cubic kilometers"},
    };
    for (const auto& [written, spoken] : kUnits)
        if (unit == written) return spoken;
    return std::nullopt;
}

// The readings share one rule for numbers: a whole number of 2×10^21 or
// more has no words, and the span is then declined outright rather than
// read some other way.
struct Reading {
    // Tells "too large to say" from "not this form", since both come back as an empty answer. Once
    // set it stays set, and parse checks it after each reading.
    bool declined = false;

    std::optional<std::string> wordsAnd(u128 n) {
        auto w = number_to_words_and(n);
        if (!w) declined = true;
        return w;
    }
};

bool isSpace(char c) { return c == ' '; }

// Reads a decimal joined to letters by a hyphen, or followed by x: "3.5-inch" gives "three point
// five inch" and "2.5x" gives "two point five x". The text must not be empty, because its last
// character is read.
Answer hyphenOrTimes(std::string_view t, Reading& reading) {
    std::string_view unit;
    std::string_view number;
    // The first hyphen decides. In "-3.5 kg" it stands at the front, the supposed unit "3.5 kg" is
    // not all letters, and the text is left for numberAndUnit to read with its minus.
    if (const auto dash = t.find('-'); dash != std::string_view::npos) {
        unit = t.substr(dash + 1);
        number = t.substr(0, dash);
        if (unit.empty()) return std::nullopt;
    } else if (t.back() == 'x' || t.back() == 'X') {
        unit = "x";
        number = t.substr(0, t.size() - 1);
    } else {
        return std::nullopt;
    }
    if (!allAsciiLetters(unit)) return std::nullopt;
    const auto point = number.find('.');
    // A whole number such as "5-inch" is not read here.
    if (point == std::string_view::npos) return std::nullopt;
    const std::string_view after = number.substr(point + 1);
    if (!allAsciiDigits(after)) return std::nullopt;
    const auto integer = parseU128Digits(withoutCommas(number.substr(0, point)));
    if (!integer) return std::nullopt;
    const auto words = reading.wordsAnd(*integer);
    if (!words) return std::nullopt;
    return *words + " point " + spell_digits(after) + " " + std::string(unit);
}

// The first space must separate the sizes from the unit. "10x20 m2" splits into "10x20" and "m2",
// then into 10 and 20. "10 x 20 m2" fails, because "x 20 m2" is not a unit.
Answer dimension(std::string_view t, Reading& reading) {
    const auto space = t.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto spoken = areaVolumeUnit(t.substr(space + 1));
    if (!spoken) return std::nullopt;
    const std::string_view number = t.substr(0, space);
    const auto x = number.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    const auto left = parseU128Digits(number.substr(0, x));
    const auto right = parseU128Digits(number.substr(x + 1));
    if (!left || !right) return std::nullopt;
    const auto l = reading.wordsAnd(*left);
    const auto r = l ? reading.wordsAnd(*right) : std::nullopt;
    if (!l || !r) return std::nullopt;
    return *l + " by " + *r + " " + std::string(*spoken);
}

// Gathers the table keys that could end the text, then tries them from the longest down until the
// part before one reads as a number. A failed parse moves on to the next key, but a number too
// large for words ends the search.
Answer numberAndUnit(std::string_view t, Reading& reading) {
    std::vector<std::pair<std::string_view, const UnitInfo*>> candidates;
    for (const auto& [key, info] : UNITS()) {
        if (!t.ends_with(key)) continue;
        if (key.size() < t.size()) {
            const char before = t[t.size() - key.size() - 1];
            // A one-letter unit needs a space before it, so "5 m" is read and "5m" is not; longer
            // keys and "%" may also follow a digit. This also stops "h" from matching inside
            // "km/h" and "C" from matching after a degree sign.
            const bool oneLetter = key.size() == 1 && isAsciiLetter(key[0]);
            if (oneLetter ? !isSpace(before) : !(isSpace(before) || isAsciiDigit(before))) continue;
        }
        candidates.emplace_back(key, &info);
    }
    // Longest key first ("sq ft" before "ft"); two keys of one length
    // cannot both end the text, so the order never depends on the table's.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [key, info] : candidates) {
        std::string_view number = trim(t.substr(0, t.size() - key.size()));
        // The text may be nothing but the unit, which leaves no number.
        if (number.empty()) continue;
        // Four digits ending in 0 are not taken as seconds: "1990 s" gets no reading, "1995 s"
        // does.
        if (key == "s" && number.size() == 4 && allAsciiDigits(number) && (number[3] == '0')) continue;
        // Handles a scale word between number and unit: "5 million km" gives "five million
        // kilometers", with the unit in the plural. The number must be whole here; "1.5 million
        // km" falls through and is dropped by the digit check below.
        if (const auto ws = words(number); ws.size() >= 2) {
            std::string scale(ws.back());
            for (auto& c : scale) c = asciiLower(c);
            if (scale == "million" || scale == "billion" || scale == "thousand" || scale == "trillion") {
                // The text before the white-space character that ends it.
                const std::string_view before =
                    number.substr(0, static_cast<std::size_t>(ws.back().data() - number.data()));
                // Removes one whole character, not one byte, because a white-space character can
                // take several bytes in UTF-8. If a second space remains, the digits no longer
                // parse.
                const std::string digits =
                    withoutCommas(before.substr(0, before.size() - lastCodePoint(before).second));
                if (const auto value = digits.empty() ? std::nullopt : parseU128Digits(digits)) {
                    const auto w = reading.wordsAnd(*value);
                    if (!w) return std::nullopt;
                    return *w + " " + scale + " " + std::string(info->plural);
                }
            }
        }
        // The sign is taken off only after the scale branch, so a negative number with a scale
        // word is not read.
        bool minus = false;
        if (number.starts_with('-')) {
            minus = true;
            number = trim(number.substr(1));
        }
        const std::string plain = withoutCommas(number);
        if (plain.empty() ||
            !std::all_of(plain.begin(), plain.end(), [](char c) { return isAsciiDigit(c) || c == '.'; }))
            continue;
        const std::string sign = minus ? "minus " : "";
        if (plain.find('.') != std::string::npos) {
            const auto pieces = splitAll(plain, ".");
            // More than one point, as in "1.2.3 km", is not a number.
            if (pieces.size() != 2) continue;
            // A missing integer part counts as zero, so ".5 km" is read with a spoken zero before
            // "point five".
            std::int64_t integer = 0;
            if (!pieces[0].empty()) {
                const auto value = parseI64Digits(pieces[0]);
                if (!value) continue;
                integer = *value;
            }
            // The result can be dereferenced unchecked because a 64-bit integer stays below about
            // 9.2×10^18, well under the limit for words. A decimal takes the plural even after
            // one: "1.5 km" gives "one point five kilometers".
            return sign + *number_to_words_and(static_cast<u128>(integer)) + " point " + spell_digits(pieces[1]) + " " +
                   std::string(info->plural);
        }
        const auto value = parseU128Digits(plain);
        if (!value) continue;
        const auto w = reading.wordsAnd(*value);
        if (!w) return std::nullopt;
        // Only a magnitude of exactly 1 takes the singular, with or without a sign: "-1 km" gives
        // "minus one kilometer".
        return sign + *w + " " + std::string(*value == 1 ? info->singular : info->plural);
    }
    return std::nullopt;
}

}  // namespace

// Offers the dimension form alone. The Reading is thrown away, so the caller cannot tell a number
// too large for words from text of another shape.
Answer parse_dimension(std::string_view text) {
    Reading reading;
    return dimension(trim(text), reading);
}

// Tries the joined form, the dimension, number with unit, and finally a rate. The check after each
// attempt stops a number that was too large from being picked up by a later reading.
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    Reading reading;
    if (auto a = hyphenOrTimes(t, reading)) return a;
    if (reading.declined) return std::nullopt;
    if (auto a = dimension(t, reading)) return a;
    if (reading.declined) return std::nullopt;
    if (auto a = numberAndUnit(t, reading)) return a;
    if (reading.declined) return std::nullopt;

    // A rate: the left side holds no '/', so the recursion is one level.
    const auto slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view left = trim(t.substr(0, slash));
    // The right side must be a table key exactly. Units that contain a slash themselves, such as
    // "km/h", were already matched whole by numberAndUnit.
    const auto right = UNITS().find(trim(t.substr(slash + 1)));
    if (right == UNITS().end()) return std::nullopt;
    // In "5 mg/ml" the left side "5 mg" gives "five milligrams", and the right unit is added in
    // the singular as "per milliliter".
    auto leftWords = parse(left);
    // The left side may also be a bare whole number, which parse declines for lack of a unit:
    // "60/min" gives "sixty per minute".
    if (!leftWords) {
        const std::string digits = withoutCommas(left);
        const auto value = digits.empty() ? std::nullopt : parseU128Digits(digits);
        if (!value) return std::nullopt;
        leftWords = number_to_words_and(*value);
        if (!leftWords) return std::nullopt;
    }
    return *leftWords + " per " + std::string(right->second.singular);
}

}  // namespace vd::textnorm::tn::en::measure
