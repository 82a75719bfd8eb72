// US street addresses: "123 N Main St, Rivertown, OR 97000" as "one twenty
// three North Main Street, Rivertown, Oregon nine seven zero zero zero".

#include <unordered_map>

#include "platform/text/Text.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::address {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Keys are lower case because parse lowers each word before it looks here, so "St", "ST" and "st"
// all find "Street". A spelled-out "Street" is no key and does not end a street name.
const Table& SUFFIX() {
    static const Table table{{"st", "Street"},   {"ave", "Avenue"},      {"blvd", "Boulevard"}, {"rd", "Road"},
                             {"dr", "Drive"},    {"ln", "Lane"},         {"ct", "Court"},       {"pl", "Place"},
                             {"ter", "Terrace"}, {"cir", "Circle"},      {"way", "Way"},        {"pkwy", "Parkway"},
                             {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},      {"trl", "Trail"}};
    return table;
}

// Matched with case, and asked only about the word right after the house number: "123 N Main St"
// gives "North", while a lower-case "n" there is kept as written.
const Table& DIRECTIONAL() {
    static const Table table{{"N", "North"},      {"S", "South"},      {"E", "East"},       {"W", "West"},
                             {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    return table;
}

// Matched with case, so the small words "in", "or" and "me" are not taken for states. "NE" is a
// key here and in DIRECTIONAL; position decides, "Northeast" straight after the house number and
// "Nebraska" after the suffix.
const Table& STATE() {
    static const Table table{
        {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},      {"AR", "Arkansas"},
        {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},  {"DE", "Delaware"},
        {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},       {"ID", "Idaho"},
        {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},         {"KS", "Kansas"},
        {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},        {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},    {"MS", "Mississippi"},
        {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},     {"NV", "Nevada"},
        {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},   {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},         {"OK", "Oklahoma"},
        {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
        {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},        {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},   {"WV", "West Virginia"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
    return table;
}

std::optional<std::string_view> lookup(const Table& table, std::string_view key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Borrows the year reading and changes only its "oh": 1205 comes as "twelve oh five" and leaves as
// "twelve zero five".
std::string read_house_number(std::uint32_t n) {
    const std::string year = date::verbalize_year(n);
    std::string out;
    for (const std::string_view w : splitAll(year, " ")) {
        if (!out.empty()) out.push_back(' ');
        out += w == "oh" ? "zero" : std::string(w);
    }
    return out;
}

// Only the span chain asks this tagger; tn_normalize reads a whole expression without it.
Answer parse(std::string_view text) {
    const std::string_view s = trim(text);
    // A closing comma or full stop declines the span, so the sentence search can try the shorter
    // span without it and keep the mark.
    if (!s.empty() && !isAsciiAlnum(s.back())) return std::nullopt;
    // Makes each comma a word of its own, so that "St," still matches the suffix table.
    const std::string spaced = vd::text::replaceAll(s, ",", " , ");
    const auto ws = words(spaced);
    if (ws.size() < 2) return std::nullopt;
    const auto house = parseI64Digits(ws[0]);
    // The upper bound keeps the cast below from cutting off high bits.
    if (!house || *house > UINT32_MAX) return std::nullopt;
    std::vector<std::string> items{read_house_number(static_cast<std::uint32_t>(*house))};
    std::size_t i = 1;
    if (const auto direction = lookup(DIRECTIONAL(), ws[1])) {
        items.emplace_back(*direction);
        i = 2;
    }
    bool complete = false;
    for (; i < ws.size(); ++i) {
        if (ws[i] == ",") return std::nullopt;
        std::string key(ws[i]);
        for (auto& c : key) c = asciiLower(c);
        // The first suffix ends the street name, so "12 Way Ln" stops at "Way" and is then
        // declined, as "Ln" is no comma.
        if (const auto suffix = lookup(SUFFIX(), key)) {
            items.emplace_back(*suffix);
            complete = true;
            ++i;
            break;
        }
        if (auto ordinalWords = ordinal::parse(ws[i])) {
            items.push_back(std::move(*ordinalWords));
        } else {
            items.emplace_back(ws[i]);
        }
    }
    if (!complete) return std::nullopt;
    if (i < ws.size() && ws[i] != ",") return std::nullopt;
    // The rest is free text: a state code is expanded, a five-digit word is spelled digit by
    // digit, and all else, commas included, is kept.
    for (; i < ws.size(); ++i) {
        if (const auto state = lookup(STATE(), ws[i])) {
            items.emplace_back(*state);
        } else if (ws[i].size() == 5 && allAsciiDigits(ws[i])) {
            items.push_back(spell_digits(ws[i]));
        } else {
            items.emplace_back(ws[i]);
        }
    }
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // A comma joins the item before it without a space, giving "Street, Rivertown".
        if (k > 0 && items[k] != ",") out.push_back(' ');
        out += items[k];
    }
    return out;
}

}  // namespace vd::textnorm::tn::en::address
