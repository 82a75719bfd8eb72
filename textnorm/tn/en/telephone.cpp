// Written telephone numbers: "(555) 123-4567" as "five five five, one two
// three, four five six seven"; "1-800-WIDGETS" as "one, eight hundred,
// WIDGETS".

#include <algorithm>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::telephone {
namespace {

// Reads telephone numbers in two forms. parse first offers the text to withWords, which takes
// hyphenated codes mixing digit fields with capital-letter fields and speaks the digit fields as
// numbers. Otherwise the text must be digits and separators, optionally with plus signs;
// split_phone_groups cuts it up and each group is spelled digit by digit, with commas between
// groups.
bool isGroupSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

Answer withWords(std::string_view s) {
    if (s.find('-') == std::string_view::npos) return std::nullopt;
    const auto fields = splitAll(s, "-");
    if (fields.size() < 3) return std::nullopt;
    if (std::any_of(s.begin(), s.end(), isAsciiLower)) return std::nullopt;
    bool anyDigits = false;
    bool anyLetters = false;
    for (const auto field : fields) {
        if (allAsciiDigits(field)) {
            anyDigits = true;
        } else if (allAsciiLetters(field)) {
            anyLetters = true;
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigits || !anyLetters) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool digits = allAsciiDigits(fields[i]);
        if (digits) {
            const auto value = parseI64Digits(fields[i]);
            if (!value) return std::nullopt;
            out += number_to_words(*value);
        } else {
            out += fields[i];
        }
        // A comma follows a digit field and a plain space a letter field: "1-800-GO-NOW" gives
        // "one, eight hundred, GO NOW".
        if (i + 1 < fields.size()) out += digits ? ", " : " ";
    }
    return out;
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (const char c : text) {
        if (isAsciiDigit(c)) {
            current.push_back(c);
        } else if (isGroupSeparator(c) && !current.empty()) {
            groups.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before digits are
            // added again.
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::string spell_digit_group(std::string_view group) { return spell_digits(group); }

Answer parse(std::string_view text) {
    const std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    if (auto a = withWords(s)) return a;
    // Fewer than seven digits is not taken as a telephone number, which leaves "10-20" unanswered.
    if (std::count_if(s.begin(), s.end(), isAsciiDigit) < 7) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return isAsciiDigit(c) || isGroupSeparator(c) || c == '+'; }))
        return std::nullopt;
    // An unbroken run such as "5551234" is declined. A plus is not a separator, so "+15551234567"
    // is declined as well.
    if (std::none_of(s.begin(), s.end(), isGroupSeparator)) return std::nullopt;
    std::vector<std::string> spoken;
    if (s.starts_with('+')) {
        const std::string_view rest = trim(s.substr(1));
        const auto groups = split_phone_groups(rest);
        // The leading plus is spoken with the first group only: "+1 555 123 4567" begins "plus
        // one, five five five".
        for (std::size_t i = 0; i < groups.size(); ++i)
            spoken.push_back(i == 0 ? "plus " + spell_digit_group(groups[i]) : spell_digit_group(groups[i]));
    } else {
        for (const auto& group : split_phone_groups(s)) spoken.push_back(spell_digit_group(group));
    }
    if (spoken.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        if (i > 0) out += ", ";
        out += spoken[i];
    }
    return out;
}

}  // namespace vd::textnorm::tn::en::telephone
