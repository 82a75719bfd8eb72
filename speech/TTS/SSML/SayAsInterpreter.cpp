/*
 * Turns the content of a say-as element into the words to speak, according to its interpret-as
 * kind. interpret() checks the encodings, normalises the kind, trims the content and hands it to
 * one reader. The date, time and fraction readers split the text into whole numbers and join the
 * words that cardinal(), interpretYear() and NumberWords::ordinal() give for them. Number, date,
 * time and fraction text that does not fit its reader comes back as text, so it can still be
 * spoken. Calls share nothing but constant tables and patterns built on first use.
 */
#include "speech/TTS/SSML/SayAsInterpreter.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/text/Characters.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/SSML/NumberWords.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace vd::speech::SayAsInterpreter {

namespace {

using NumberWords::readWholeNumber;

// Slot 0 is a filler so that a month number is its own index; month() admits 1 to 12.
constexpr std::array<std::string_view, 13> kMonthNames = {"",     "January", "February",  "March",   "April",
                                                          "May",  "June",    "July",      "August",  "September",
                                                          "October", "November", "December"};
constexpr std::array<std::string_view, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                          "five", "six", "seven", "eight", "nine"};

// Every pattern here is linear on any input; the limit only bounds a
// pathological engine run.
vd::text::Regex::Options limited() {
    auto options = vd::text::Regex::Options::defaults();
    options.timeLimit = 1000;
    return options;
}

const vd::text::Regex& digitPattern() {
    static const vd::text::Regex pattern("\\d+", limited());
    return pattern;
}
const vd::text::Regex& minutePattern() {
    static const vd::text::Regex pattern("(\\d+)'", limited());
    return pattern;
}
const vd::text::Regex& secondPattern() {
    static const vd::text::Regex pattern("(\\d+)\\\"", limited());
    return pattern;
}

bool isNumericCharacter(std::string_view character) {
    // Decides by the first scalar alone, so what passes need not be a plain ASCII digit;
    // readWholeNumber() still checks the filtered result.
    return vd::unicode::isNumeric(TextUnits::firstScalar(character));
}

// The characters of TEXT that KEEP accepts, in order.
template <typename Keep>
std::string filterCharacters(std::string_view text, Keep&& keep) {
    std::string out;
    TextUnits::forEachCharacter(text, [&](std::string_view character) {
        if (keep(character)) out += character;
    });
    return out;
}

std::string numericCharacters(std::string_view text) { return filterCharacters(text, isNumericCharacter); }

// A "." between two numeric characters: a decimal fraction or a grouping
// that is no whole number, which the number readings leave alone rather
// than read its digits run together.
bool hasPointBetweenDigits(std::string_view text) {
    for (std::size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', at + 1)) {
        if (at == 0 || at + 1 >= text.size()) continue;
        // The scalar before the point: back over at most three continuation
        // bytes to its lead byte.
        std::size_t lead = at - 1;
        while (lead > 0 && at - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        // "3.14" counts, while "No.5" does not, as an "o" stands before its point. Each argument
        // may run on past one character, since only its first scalar is read.
        if (isNumericCharacter(text.substr(lead, at - lead)) && isNumericCharacter(text.substr(at + 1))) return true;
    }
    return false;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string interpretCharacters(std::string_view text) {
    std::string out;
    // "AB1" becomes "A B 1". A blank inside the text is a character like the others, so "A B" ends
    // up with three spaces between its letters.
    TextUnits::forEachCharacter(text, [&](std::string_view character) {
        if (!out.empty()) out += ' ';
        out += character;
    });
    return out;
}

std::string interpretCardinal(std::string_view text) {
    if (hasPointBetweenDigits(text)) return std::string(text);
    // Drops grouping commas, units and blanks: "1,234 kg" leaves "1234". A "-" is kept wherever it
    // stands, so "10-20" stays whole, readWholeNumber() refuses it and the text is returned
    // instead of a run-together 1020.
    const std::string kept =
        filterCharacters(text, [](std::string_view c) { return c == "-" || isNumericCharacter(c); });
    if (const auto n = readWholeNumber(kept)) {
        if (auto words = NumberWords::spellOut(*n)) return *words;
    }
    return std::string(text);
}

// cardinal(n): the cardinal reading of N's decimal digits.
std::string cardinal(std::int64_t n) { return interpretCardinal(std::to_string(n)); }

std::string interpretOrdinal(std::string_view text) {
    if (hasPointBetweenDigits(text)) return std::string(text);
    // Letters and signs are dropped before reading, so "21st" leaves "21" and gives
    // "twenty-first".
    if (const auto n = readWholeNumber(numericCharacters(text))) return NumberWords::ordinal(*n);
    return std::string(text);
}

std::string interpretYear(std::int64_t n) {
    // Four-digit years are read as two pairs, 1984 as 19 and 84: "nineteen eighty-four". Other
    // values have no such pairs and are read as plain numbers.
    if (n < 1000 || n > 9999) return cardinal(n);
    const std::int64_t high = n / 100;
    const std::int64_t low = n % 100;
    // Tested before the "hundred" branch, which would make 2000 "twenty hundred"; 1900 does go
    // there and gives "nineteen hundred".
    if (low == 0 && n == 2000) return "two thousand";
    if (low == 0) return cardinal(high) + " hundred";
    // Tested before the "oh" branch, so 2005 is "two thousand five" while 1905 is "nineteen oh
    // five". From 2010 on the pairs apply again: "twenty ten".
    if (n >= 2001 && n <= 2009) return "two thousand " + cardinal(low);
    if (low >= 1 && low <= 9) return cardinal(high) + " oh " + cardinal(low);
    return cardinal(high) + " " + cardinal(low);
}

std::string interpretDigits(std::string_view text) {
    std::vector<std::string> words;
    TextUnits::forEachCharacter(text, [&](std::string_view character) {
        // Other characters are skipped without a trace, so "4-2" gives "four two" and a text
        // without ASCII digits gives an empty string.
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            words.emplace_back(kDigitWords[static_cast<std::size_t>(character[0] - '0')]);
        }
    });
    return joinWords(words);
}

std::optional<std::string> month(std::int64_t c) {
    if (c < 1 || c > 12) return std::nullopt;
    return std::string(kMonthNames[static_cast<std::size_t>(c)]);
}

std::optional<std::string> formatDate(const std::vector<std::int64_t>& c, std::string_view order) {
    const auto need = [&](std::size_t count) { return c.size() >= count; };
    // One absent part voids the whole date: a month of 13 makes month() give none, and
    // interpretDate() then returns the text instead of a partial reading.
    const auto join = [](std::initializer_list<std::optional<std::string>> parts) -> std::optional<std::string> {
        std::string out;
        for (const auto& part : parts) {
            if (!part) return std::nullopt;
            if (!out.empty()) out += ' ';
            out += *part;
        }
        return out;
    };
    // Numbers past the needed count are ignored. With 4, 7, 2021 this order gives "fourth July
    // twenty twenty-one".
    if (order == "dmy") return need(3) ? join({NumberWords::ordinal(c[0]), month(c[1]), interpretYear(c[2])}) : std::nullopt;
    if (order == "ymd") return need(3) ? join({interpretYear(c[0]), month(c[1]), NumberWords::ordinal(c[2])}) : std::nullopt;
    if (order == "md") return need(2) ? join({month(c[0]), NumberWords::ordinal(c[1])}) : std::nullopt;
    if (order == "dm") return need(2) ? join({NumberWords::ordinal(c[0]), month(c[1])}) : std::nullopt;
    if (order == "y") return need(1) ? std::optional<std::string>(interpretYear(c[0])) : std::nullopt;
    if (order == "m") return need(1) ? month(c[0]) : std::nullopt;
    if (order == "d") return need(1) ? std::optional<std::string>(NumberWords::ordinal(c[0])) : std::nullopt;
    // "mdy", and any order the table does not know.
    return need(3) ? join({month(c[0]), NumberWords::ordinal(c[1]), interpretYear(c[2])}) : std::nullopt;
}

std::string interpretDate(std::string_view text, std::optional<std::string_view> format) {
    std::vector<std::int64_t> components;
    try {
        // What separates the numbers does not matter: "7/4/2021" and "7-4-2021" both give 7, 4,
        // 2021. The pattern takes no sign, so a hyphen cannot make a component negative.
        digitPattern().forEachMatch(text, [&](const vd::text::Regex::Match& match) {
            if (const auto n = readWholeNumber(match.text())) components.push_back(*n);
            return true;
        });
    } catch (const vd::text::RegexError&) {
        // Components gathered before the matcher gave up are discarded, as a partial list could be
        // read as a different date.
        return std::string(text);
    }
    if (components.empty()) return std::string(text);
    // Case is the one thing normalised, so "DMY" works, while a format with blanks around it
    // matches no named order and is read as month, day, year.
    const std::string order = format ? vd::unicode::lowercased(*format) : std::string("mdy");
    if (auto words = formatDate(components, order)) return *words;
    return std::string(text);
}

std::int64_t firstNumber(const vd::text::Regex& pattern, std::string_view text) {
    try {
        // No match, a number beyond 64 bits and a matcher error all end as 0, which
        // interpretDuration() treats as an absent part.
        if (const auto match = pattern.firstMatch(text)) return readWholeNumber(match->text(1)).value_or(0);
    } catch (const vd::text::RegexError&) {
    }
    return 0;
}

std::string interpretDuration(std::string_view text) {
    // Each part is searched for on its own, so either may be missing and their order in the text
    // does not matter. The text 5'30" gives 5 and 30, read as "five minutes thirty seconds".
    const std::int64_t minutes = firstNumber(minutePattern(), text);
    const std::int64_t seconds = firstNumber(secondPattern(), text);
    std::vector<std::string> pieces;
    if (minutes >= 1) pieces.push_back(cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) pieces.push_back(cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
    // Zero parts are not spoken, so a duration of nothing but zeros comes back as written.
    if (pieces.empty()) return std::string(text);
    return joinWords(pieces);
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view separators) {
    // The pieces are views into TEXT, which must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // START may equal the size after a trailing separator; the search then finds nothing, the
    // empty piece is dropped and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string interpretClockTime(std::string_view text) {
    std::vector<std::int64_t> numbers;
    for (const auto piece : splitDroppingEmpty(text, ":")) {
        // A piece that is no whole number is skipped, so "3:05 pm" yields just the 3 and is
        // returned as written by the size check below.
        if (const auto n = readWholeNumber(vd::text::trimBlanks(piece))) numbers.push_back(*n);
    }
    if (numbers.size() < 2) return std::string(text);
    const std::int64_t h = numbers[0];
    // A third number is ignored and no range is checked: "3:05:20" gives "three oh five" and
    // "13:00" gives "thirteen o'clock".
    const std::int64_t m = numbers[1];
    if (m == 0) return cardinal(h) + " o'clock";
    if (m >= 1 && m <= 9) return cardinal(h) + " oh " + cardinal(m);
    return cardinal(h) + " " + cardinal(m);
}

std::string interpretTime(std::string_view text) {
    // Quote marks are tested before the colon, so a text holding both is read as a duration.
    if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos) {
        return interpretDuration(text);
    }
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

// The words of a fraction "p/q" (q above 0), or none when TEXT is none.
std::optional<std::string> fractionWords(std::string_view text) {
    const auto pieces = splitDroppingEmpty(text, "/");
    // Refuses a lone number as well as "1/2/3".
    if (pieces.size() != 2) return std::nullopt;
    const auto p = readWholeNumber(vd::text::trimBlanks(pieces[0]));
    const auto q = readWholeNumber(vd::text::trimBlanks(pieces[1]));
    if (!p || !q || *q <= 0) return std::nullopt;
    // Halves and quarters have their own words, since ordinal() would give "second" and "fourth".
    if (*q == 2) return *p == 1 ? std::string("one half") : cardinal(*p) + " halves";
    if (*q == 4) return *p == 1 ? std::string("one quarter") : cardinal(*p) + " quarters";
    // The plural goes with every numerator but 1: 1/3 is "one third", 2/3 "two thirds" and 0/5
    // "zero fifths".
    return cardinal(*p) + " " + NumberWords::ordinal(*q) + (*p != 1 ? "s" : "");
}

std::string interpretFraction(std::string_view text) {
    // With "+" turned into a space, "1+1/2" and "1 1/2" split alike into "1" and "1/2" and give
    // "one and one half".
    const std::string spaced = vd::text::replaceAll(text, "+", " ");
    const auto pieces = splitDroppingEmpty(spaced, " \t");
    if (pieces.size() == 2) {
        const auto whole = readWholeNumber(pieces[0]);
        const auto fraction = fractionWords(pieces[1]);
        if (whole && fraction) return cardinal(*whole) + " and " + *fraction;
    }
    // Works on the text before splitting at blanks: "1 / 2" makes three pieces above, but here it
    // is cut at the slash and trimmed, giving "one half".
    if (auto words = fractionWords(text)) return *words;
    return std::string(text);
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format) {
    // Checked before any reader runs, since they walk the text character by character; content
    // that fails, or comes with a bad kind or format, is returned with its blanks intact.
    if (!vd::text::isValidUtf8(content) || !vd::text::isValidUtf8(interpretAs) ||
        (format && !vd::text::isValidUtf8(*format))) {
        return std::string(content);
    }
    const std::string kindText = vd::unicode::lowercased(interpretAs);
    // A view into kindText, which must therefore stay a named variable for as long as the kind is
    // compared.
    const std::string_view kind = vd::text::trimBlanks(kindText);
    // Readers see the trimmed text, so their fallbacks lose the outer blanks, while an unreadable
    // year or an unknown kind returns CONTENT as it came.
    const std::string_view text = vd::text::trimBlanks(content);

    if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
    if (kind == "ordinal") return interpretOrdinal(text);
    if (kind == "year") {
        // Words around the year are dropped first: "AD 476" leaves 476, read as "four hundred
        // seventy-six".
        if (const auto n = readWholeNumber(numericCharacters(text))) return interpretYear(*n);
        return std::string(content);
    }
    if (kind == "digits") return interpretDigits(text);
    if (kind == "date") return interpretDate(text, format);
    if (kind == "time") return interpretTime(text);
    // Read digit by digit, so leading zeros are spoken and the length is not bound by the 64-bit
    // range.
    if (kind == "telephone") return interpretDigits(numericCharacters(text));
    if (kind == "fraction") return interpretFraction(text);
    return std::string(content);
}

}  // namespace vd::speech::SayAsInterpreter
