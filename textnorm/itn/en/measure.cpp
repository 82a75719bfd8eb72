// Spoken measures: "sixty kilometers per hour" becomes 60 km/h.

#include <unordered_set>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::measure {
namespace {

// The number of a measure: a decimal phrase through the decimal tagger,
// otherwise a cardinal taken as a signed 64-bit value.
std::optional<std::string> readNumber(std::string_view text) {
    const std::string_view n = trim(text);
    if (n.find(" point ") != std::string_view::npos || (n.size() >= 6 && n.starts_with("point ")))
        return decimal::parse(n);
    const auto value = cardinal::words_to_number(n);
    if (!value) return std::nullopt;
    // The cardinal can be wider than 64 bits. A value out of range makes the measure fail instead
    // of being cut to a wrong number.
    const auto narrowed = narrow64(*value);
    if (!narrowed) return std::nullopt;
    return std::to_string(*narrowed);
}

// A unit word that get_unit_symbol tries once the main table has given nothing.
struct Fallback {
    std::string_view word;
    std::string_view symbol;
};

// Adds words the main table lacks, such as "minute", "second" and "litre". They are used after
// "per", "square" and "cubic", but not for a plain number and unit: "sixty liters per minute"
// gives "60 l/min", while "five minutes" does not read.
constexpr Fallback kFallbacks[] = {
    {"foot", "ft"},
    {"feet", "ft"},
    {"mile", "mi"},
    {"miles", "mi"},
    {"hour", "h"},
    {"hours", "h"},
    {"gram", "g"},
    {"grams", "g"},
    {"meter", "m"},
    {"meters", "m"},
    {"liter", "l"},
    {"litre", "l"},
    {"liters", "l"},
    {"litres", "l"},
    {"second", "s"},
    {"seconds", "s"},
    {"minute", "min"},
    {"minutes", "min"},
    {"hectare", "ha"},
    {"hectares", "ha"},
    {"kilogram", "kg"},
    {"kilograms", "kg"},
    {"kilometer", "km"},
    {"kilometers", "km"},
    {"decimeter", "dm"},
    {"decimeters", "dm"},
    {"deci meter", "dm"},
    {"deci meters", "dm"},
    {"nanometer", "nm"},
    {"nanometers", "nm"},
    {"centimeter", "cm"},
    {"centimeters", "cm"},
    {"millimeter", "mm"},
    {"millimeters", "mm"},
    {"micrometer", "\u03BCm"},
    {"micrometers", "\u03BCm"},
    {"milliliter", "ml"},
    {"milliliters", "ml"},
};

}  // namespace

// The leading space in each key makes it match at a word boundary, so " meters" does not match the
// end of "kilometers". The table is built once on first use, and its views point at string
// literals, so callers may keep them.
const std::vector<std::pair<std::string_view, std::string_view>>& get_unit_mappings() {
    // Order matters: a longer phrase comes before the shorter one it ends
    // with, since the first key a text ends with wins.
    static const std::vector<std::pair<std::string_view, std::string_view>> table{
        {" kilo watt hours", "kWh"},
        {" giga watt hours", "gWh"},
        {" mega watt hours", "MWh"},
        {" watt hours", "Wh"},
        {" kilograms force", "kgf"},
        {" astronomical units", "au"},
        {" miles per hour", "mph"},
        {" kilometers per hour", "km/h"},
        {" square kilometers", "km\u00B2"},
        {" square kilometer", "km\u00B2"},
        {" square meters", "m\u00B2"},
        {" square meter", "m\u00B2"},
        {" square feet", "sq ft"},
        {" square foot", "sq ft"},
        {" square miles", "sq mi"},
        {" square mile", "sq mi"},
        {" cubic meters", "m\u00B3"},
        {" cubic meter", "m\u00B3"},
        {" cubic deci meters", "dm\u00B3"},
        {" cubic decimeters", "dm\u00B3"},
        {" peta bytes", "pb"},
        {" petabytes", "pb"},
        {" giga bytes", "gb"},
        {" gigabytes", "gb"},
        {" mega bytes", "mb"},
        {" megabytes", "mb"},
        {" kilo bytes", "kb"},
        {" kilobytes", "kb"},
        {" kilobits", "kb"},
        {" bytes", "b"},
        {" megawatts", "mW"},
        {" megawatt", "mW"},
        {" kilowatts", "kW"},
        {" kilowatt", "kW"},
        {" gigawatts", "gW"},
        {" watts", "W"},
        {" watt", "W"},
        {" horsepower", "hp"},
        {" gigabits per second", "gbps"},
        {" gigabit per second", "gbps"},
        {" megabits per second", "mbps"},
        {" megabit per second", "mbps"},
        {" degrees celsius", "\u00B0C"},
        {" degree celsius", "\u00B0C"},
        {" degrees fahrenheit", "\u00B0F"},
        {" degree fahrenheit", "\u00B0F"},
        {" kelvin", "K"},
        {" megahertz", "mhz"},
        {" kilohertz", "khz"},
        {" hertz", "hz"},
        {" milli volt", "mv"},
        {" millivolts", "mv"},
        {" volts", "v"},
        {" volt", "v"},
        {" mega siemens", "ms"},
        {" micrometers", "\u03BCm"},
        {" micrometer", "\u03BCm"},
        {" nanometers", "nm"},
        {" nanometer", "nm"},
        {" millimeters", "mm"},
        {" millimeter", "mm"},
        {" centimeters", "cm"},
        {" centimeter", "cm"},
        {" kilometers", "km"},
        {" kilometer", "km"},
        {" meters", "m"},
        {" meter", "m"},
        {" feet", "ft"},
        {" foot", "ft"},
        {" miles", "mi"},
        {" mile", "mi"},
        {" ounces", "oz"},
        {" ounce", "oz"},
        {" kilograms", "kg"},
        {" kilogram", "kg"},
        {" grams", "g"},
        {" gram", "g"},
        {" kilo liters", "kl"},
        {" milliliters", "ml"},
        {" milliliter", "ml"},
        {" liters", "l"},
        {" liter", "l"},
        {" c c", "cc"},
        {" hectares", "ha"},
        {" hectare", "ha"},
        {" hours", "h"},
        {" hour", "h"},
        {" lumens", "lm"},
        {" lumen", "lm"},
        {" percent", "%"},
    };
    return table;
}

// Looks up a unit standing alone, by equality and not by ending. The main table goes first, so its
// symbol wins where both tables hold the word.
std::optional<std::string_view> get_unit_symbol(std::string_view word) {
    const std::string_view w = trim(word);
    for (const auto& [key, symbol] : get_unit_mappings()) {
        const std::string_view k = trim(key);
        if (w == k) return symbol;
        // Lets a plural key serve its singular: "megabyte" has no key of its own and is found
        // through " megabytes", giving "mb".
        if (w == stripSuffixes(k, "s")) return symbol;
    }
    for (const auto& fallback : kFallbacks)
        if (w == fallback.word) return fallback.symbol;
    return std::nullopt;
}

// Splits lower-case text into number and unit symbol, trying miles per hour, then square, then
// cubic, then the unit table. Once a case is chosen, a number or unit that does not read fails the
// whole call; later cases are not tried.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view s) {
    bool negative = false;
    // The sign is taken off here and put back as text at the end, so the number reader sees "five"
    // in "minus five kilograms" and the result is "-5" with "kg".
    std::string_view rest = s;
    if (s.size() >= 6 && s.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    }
    std::string unit;
    std::string_view numberText;
    const auto square = rest.rfind(" square ");
    const auto cubic = rest.rfind(" cubic ");
    // The length is checked on rest, not on s: in "minus miles per hour" s has the ending, but
    // rest is only 14 characters, and subtracting 15 would wrap around.
    if (rest.size() >= 15 && s.ends_with(" miles per hour")) {
        unit = "mph";
        numberText = rest.substr(0, rest.size() - 15);
    } else if (square != std::string_view::npos) {
        const auto symbol = get_unit_symbol(rest.substr(square + 8));
        if (!symbol) return std::nullopt;
        if (*symbol == "ft") {
            unit = "sq ft";
        } else if (*symbol == "mi") {
            unit = "sq mi";
        } else {
            unit = std::string(*symbol) + "\u00B2";
        }
        numberText = rest.substr(0, square);
    } else if (cubic != std::string_view::npos) {
        const auto symbol = get_unit_symbol(rest.substr(cubic + 7));
        if (!symbol) return std::nullopt;
        // Cubic units take the raised 3 whatever the unit, with no special case for feet or miles.
        unit = std::string(*symbol) + "\u00B3";
        numberText = rest.substr(0, cubic);
    } else {
        // Every key begins with a space, so a text that ends with one ends
        // with the key's last word: most texts are turned away by that word.
        static const std::unordered_set<std::string_view> lastWords = [] {
            std::unordered_set<std::string_view> words;
            for (const auto& [key, symbol] : get_unit_mappings()) words.insert(key.substr(key.rfind(' ') + 1));
            return words;
        }();
        const auto space = rest.rfind(' ');
        // Passing this test proves little: "second" is in the set through " gigabits per second",
        // yet "five second" matches no key. The scan below still has to confirm the full key.
        if (space == std::string_view::npos || !lastWords.contains(rest.substr(space + 1))) return std::nullopt;
        bool found = false;
        for (const auto& [key, symbol] : get_unit_mappings()) {
            if (!rest.ends_with(key)) continue;
            unit = symbol;
            numberText = trim(rest.substr(0, rest.size() - key.size()));
            found = true;
            break;
        }
        if (!found) return std::nullopt;
    }
    auto number = readNumber(numberText);
    if (!number) return std::nullopt;
    if (negative) number = "-" + *number;
    return std::pair{std::move(*number), std::move(unit)};
}

// Tries the two fixed endings, then the "per" forms, then a plain number and unit. A form that
// does not read falls through to the last step. The view l points into lowered, which must stay
// alive.
Answer parse(std::string_view text) {
    const std::string lowered = lower(text);
    const std::string_view l = trim(lowered);
    // Set once a fixed ending matches, even if its number fails. It keeps the text away from the
    // split at " per ", which would write miles per hour as "mi/h".
    bool fixedForm = false;
    if (l.size() >= 15 && l.ends_with(" miles per hour")) {
        fixedForm = true;
        if (const auto n = readNumber(l.substr(0, l.size() - 15))) return *n + " mph";
    } else if (l.size() >= 38 && l.ends_with(" kilograms force per square centimeter")) {
        fixedForm = true;
        if (const auto n = readNumber(l.substr(0, l.size() - 38))) return *n + " kgf/cm\u00B2";
    }
    if (!fixedForm) {
        if (const auto at = l.find(" per square "); at != std::string_view::npos) {
            const auto n = readNumber(l.substr(0, at));
            const auto symbol = get_unit_symbol(l.substr(at + 12));
            if (n && symbol) return *n + " /" + std::string(*symbol) + "\u00B2";
        } else if (const auto cubicAt = l.find(" per cubic "); cubicAt != std::string_view::npos) {
            const auto n = readNumber(l.substr(0, cubicAt));
            const auto symbol = get_unit_symbol(l.substr(cubicAt + 11));
            if (n && symbol) return *n + " /" + std::string(*symbol) + "\u00B3";
        } else if (const auto perAt = l.find(" per "); perAt != std::string_view::npos) {
            // Here the left side needs its own unit: "sixty kilometers" gives 60 and "km", "hour"
            // gives "h", and the result is "60 km/h".
            const auto left = parse_number_and_unit(l.substr(0, perAt));
            const auto symbol = get_unit_symbol(l.substr(perAt + 5));
            if (left && symbol) return left->first + " " + left->second + "/" + std::string(*symbol);
        }
    }
    // This also catches rates that are single table keys. In "five gigabits per second" the left
    // side "five gigabits" is no known measure, but the whole text ends with a key and gives "5
    // gbps".
    if (const auto pair = parse_number_and_unit(l)) return pair->first + " " + pair->second;
    return std::nullopt;
}

}  // namespace vd::textnorm::itn::en::measure
