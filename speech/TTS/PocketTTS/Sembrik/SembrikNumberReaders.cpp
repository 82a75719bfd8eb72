// The readers of numbers, ranges, digit runs, dashed digits and amounts.

#include <array>
#include <cstdint>

#include "platform/text/Characters.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextRewriter.hpp"

namespace vd::speech::SembrikTextRewriter {
namespace {

using SembrikScalar::allDigits;
using SembrikScalar::appendAscii;
using SembrikScalar::isDigit;

// Indexed by the digit's value in spell().
constexpr std::array<std::string_view, 10> kDigitWords{"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};

// Numbers from here on are too large to be read as groups of thousands.
constexpr std::int64_t kUnreadableNumber = 1'000'000'000'000;

// One step of numberWords(), which divides by each divisor in turn. The list must run from large
// to small, since the parts are written in that order.
struct ThousandsGroup {
    std::int64_t divisor;
    std::string_view word;
};
constexpr std::array<ThousandsGroup, 3> kThousandsGroups{
    {{1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};

// The ending as it is written after an amount, and the word spoken for it. Matching is
// case-sensitive, so "k" and "K" need an entry each.
struct ScaleSuffix {
    std::string_view suffix;
    std::string_view scale;
};
// Tried in order; the longer spellings come before the single letters.
constexpr std::array<ScaleSuffix, 14> kScaleSuffixes{{{"thousand", "thousand"},
                                                      {"million", "million"},
                                                      {"billion", "billion"},
                                                      {"trillion", "trillion"},
                                                      {"bn", "billion"},
                                                      {"BN", "billion"},
                                                      {"mn", "million"},
                                                      {"tn", "trillion"},
                                                      {"k", "thousand"},
                                                      {"K", "thousand"},
                                                      {"m", "million"},
                                                      {"M", "million"},
                                                      {"b", "billion"},
                                                      {"B", "billion"}}};

std::optional<Currency> currencyOf(char32_t c) {
    switch (c) {
        case U'$': return Currency::dollar;
        case 0x20AC: return Currency::euro;
        case 0x00A3: return Currency::pound;
        case 0x00A5: return Currency::yen;
        case 0x00A2: return Currency::cent;
        default: return std::nullopt;
    }
}

std::string_view unitWord(Currency currency, bool singular) {
    switch (currency) {
        case Currency::dollar: return singular ? "dollar" : "dollars";
        case Currency::euro: return singular ? "euro" : "euros";
        case Currency::pound: return singular ? "pound" : "pounds";
        case Currency::yen: return "yen";
        case Currency::cent: return singular ? "cent" : "cents";
    }
    return "";
}

void appendNumeral(Scalars& out, std::int64_t value) { appendAscii(out, std::to_string(value)); }

// The value of a run of at most a few digits (callers bound the length).
unsigned smallValue(ScalarView digits) {
    // Does not check for overflow or for non-digits. The callers here pass at most three digits;
    // an empty run gives 0.
    unsigned value = 0;
    for (const char32_t c : digits) value = value * 10 + static_cast<unsigned>(c - U'0');
    return value;
}

// Accepts 1000 to 2099, a wider span than isLikelyYear(), which starts at 1900.
bool isYear(ScalarView s) { return s.size() == 4 && allDigits(s) && (s[0] == U'1' || (s[0] == U'2' && s[1] == U'0')); }

// A phone-number group: 1 to 8 digits and upper-case letters, at least one
// digit ("555", "4567", "0800", "A12").
bool isDigitGroup(ScalarView body) {
    if (body.empty() || body.size() > 8) return false;
    bool digit = false;
    for (const char32_t c : body) {
        if (isDigit(c)) {
            digit = true;
        } else if (!SembrikScalar::isAsciiUpper(c)) {
            return false;
        }
    }
    return digit;
}

bool isLikelyYear(ScalarView group) {
    return group.size() == 4 && ((group[0] == U'1' && group[1] == U'9') || (group[0] == U'2' && group[1] == U'0'));
}

// Accepts either order, so "31","12" passes by the first clause and "12","31" by the second, while
// "13","13" fails both. In the second clause the variable named day holds the month.
bool dayMonth(ScalarView a, ScalarView b) {
    if (a.size() > 2 || b.size() > 2) return false;
    const unsigned day = smallValue(a);
    const unsigned month = smallValue(b);
    if (day < 1) return false;
    return (day <= 31 && month >= 1 && month <= 12) || (day <= 12 && month >= 1 && month <= 31);
}

// Only the text is lowered; an upper-case letter in lowerWord could never match.
bool equalsIgnoringAsciiCase(ScalarView text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = SembrikScalar::isAsciiUpper(text[i]) ? text[i] + 0x20 : text[i];
        if (c != static_cast<unsigned char>(lowerWord[i])) return false;
    }
    return true;
}

}  // namespace

// Reads the number at the start of the slice and returns its words with the unread tail, a view
// into the caller's text. It gives nothing when no number is there, when suffix() refuses the
// tail, or when the value reaches a trillion. "-1,500.25" becomes "minus 1 thousand 500 point 25".
std::optional<std::pair<Scalars, ScalarView>> numberWords(ScalarView slice) {
    if (slice.empty()) return std::nullopt;
    // Leading zeros make a code, not a number ("007").
    if (slice.size() >= 2 && slice[0] == U'0' && isDigit(slice[1])) return std::nullopt;
    ScalarView s = slice;
    const bool negative = s.front() == U'-';
    if (negative) {
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    std::size_t end = 0;
    while (end < s.size() && (isDigit(s[end]) || s[end] == U',')) ++end;
    // Trailing commas belong to the sentence ("5,").
    while (end > 0 && s[end - 1] == U',') --end;
    // Covers a slice that starts with something other than a digit, and one of commas alone, which
    // the loop above trims to nothing.
    if (end == 0) return std::nullopt;
    const ScalarView integer = s.substr(0, end);

    ScalarView fraction;
    std::size_t restStart = end;
    // The dot is a decimal point only when a digit follows. In "5." it stays in the tail as the
    // full stop of the sentence.
    if (end + 1 < s.size() && s[end] == U'.' && isDigit(s[end + 1])) {
        std::size_t f = end + 1;
        while (f < s.size() && isDigit(s[f])) ++f;
        fraction = s.substr(end + 1, f - end - 1);
        restStart = f;
    }
    const ScalarView rest = s.substr(restStart);
    // The tail is judged before any words are built: one that suffix() does not accept means the
    // whole slice is not read as a number.
    if (!suffix(rest)) return std::nullopt;

    // Stop before the value can overflow: anything from a trillion on is
    // left unread.
    std::int64_t value = 0;
    for (const char32_t c : integer) {
        if (c == U',') continue;
        // The value is below 10^12 before each step, so the product stays under 10^13, well within
        // 64 bits.
        value = value * 10 + (c - U'0');
        if (value >= kUnreadableNumber) return std::nullopt;
    }

    Scalars text;
    if (negative) appendAscii(text, "minus ");
    // Years stay numerals, but only as years are written: "2000" is read
    // "2000", while "2,000" is an amount, "2 thousand".
    const bool yearLike = value >= 1900 && value <= 2099 && integer.find(U',') == ScalarView::npos;
    if (value < 1000 || yearLike) {
        appendNumeral(text, value);
    } else {
        bool first = true;
        // Puts a space before every part but the first, so groups that are zero leave no gap:
        // 1,000,000 gives just "1 million".
        const auto appendPart = [&](std::int64_t part, std::string_view word) {
            if (!first) text.push_back(U' ');
            first = false;
            appendNumeral(text, part);
            if (!word.empty()) {
                text.push_back(U' ');
                appendAscii(text, word);
            }
        };
        for (const auto& group : kThousandsGroups) {
            // The modulo strips what a larger group has already said. For 1,234,567 the quotients
            // are 0, 1 and 1234 % 1000 = 234, and the line after the loop adds 567: "1 million 234
            // thousand 567".
            const std::int64_t q = (value / group.divisor) % 1000;
            if (q != 0) appendPart(q, group.word);
        }
        if (value % 1000 != 0) appendPart(value % 1000, "");
    }
    // The decimals are copied as digits, not spelled: "3.14" gives "3 point 14".
    if (!fraction.empty()) {
        appendAscii(text, " point ");
        text.append(fraction);
    }
    return std::pair<Scalars, ScalarView>{std::move(text), rest};
}

// Tries the readings in a fixed order: a code with a leading zero, a range, a plain number, then a
// number joined to a word. The first that fits wins, and the tail cut off the word is put back
// unchanged.
std::optional<Scalars> numbers(ScalarView word) {
    const auto [body, rest] = splitSuffix(word);
    // "007" is spelled "zero zero seven". A lone "0" is too short for this and goes on to
    // numberWords().
    if (body.size() >= 2 && body.front() == U'0' && allDigits(body)) {
        Scalars text = spell(body);
        text += rest;
        return text;
    }
    if (auto text = range(body)) {
        *text += rest;
        return text;
    }
    // Gets the whole word rather than the body, because numberWords() finds and returns the tail
    // itself.
    if (auto reading = numberWords(word)) {
        reading->first += reading->second;
        return std::move(reading->first);
    }
    // "1000-page": the number before a hyphenated word.
    const std::size_t dash = word.find(U'-');
    if (dash != ScalarView::npos && dash + 1 < word.size() && unicode::isAlphabetic(word[dash + 1])) {
        auto reading = numberWords(word.substr(0, dash));
        // The number must reach right up to the hyphen. "1000-page" gives "1 thousand" and keeps
        // "-page", hence "1 thousand-page".
        if (!reading || !reading->second.empty()) return std::nullopt;
        reading->first += word.substr(dash);
        return std::move(reading->first);
    }
    return std::nullopt;
}

// Reads two ascending numbers around the first hyphen as "X to Y", keeping the numerals as
// written. A second hyphen lands in the right side and fails the digit tests, so "10-20-30" is not
// a range.
std::optional<Scalars> range(ScalarView body) {
    const std::size_t dash = body.find(U'-');
    if (dash == ScalarView::npos) return std::nullopt;
    const ScalarView left = body.substr(0, dash);
    const ScalarView right = body.substr(dash + 1);
    const auto joined = [&] {
        Scalars text(left);
        appendAscii(text, " to ");
        text += right;
        return text;
    };
    const auto isShort = [](ScalarView side) {
        // One-digit sides and leading zeros are left out, so neither "5-10" nor "05-10" is read as
        // a range.
        return side.size() >= 2 && side.size() <= 3 && allDigits(side) && side[0] != U'0';
    };
    if (isShort(left) && isShort(right)) {
        // Compared by value since the lengths may differ: 99 is less than 100, but as text "99"
        // sorts after "100".
        if (smallValue(left) < smallValue(right)) return joined();
        return std::nullopt;
    }
    if (isYear(left)) {
        // A two-digit right side is set against the last two digits of the left: "1998-99"
        // compares "98" with "99" and passes, while "1998-05" does not.
        if (right.size() == 2 && allDigits(right) && lexicographicallyLess(left.substr(2), right)) return joined();
        if (isYear(right) && lexicographicallyLess(left, right)) return joined();
    }
    return std::nullopt;
}

// Digits become words, hyphens vanish, and other scalars are copied, all separated by single
// spaces: "A1-2" gives "A one two".
Scalars spell(ScalarView scalars) {
    Scalars text;
    text.reserve(scalars.size() * 5);
    bool first = true;
    for (const char32_t c : scalars) {
        if (c == U'-') continue;
        if (!first) text.push_back(U' ');
        first = false;
        if (isDigit(c)) {
            appendAscii(text, kDigitWords[c - U'0']);
        } else {
            text.push_back(c);
        }
    }
    return text;
}

// Collects consecutive words that are phone-number groups, starting at words[from], which must
// exist, and then decides whether the run is worth spelling out. The result carries the number of
// groups found and, only on success, the text with the number of words it replaces.
DigitRunWalk walkDigitRun(const std::vector<ScalarView>& words, std::size_t from) {
    // Once a walk from one word has failed, a walk from any later word it
    // took fails too: those words cannot start with "+" (a group has none),
    // so the later walk reads the same groups less the first, and a shorter
    // run of years, or a single group, is still not read.
    DigitRunWalk walk;
    const bool plus = !words[from].empty() && words[from].front() == U'+';
    std::vector<ScalarView> groups;
    ScalarView held;
    for (std::size_t k = from; k < words.size(); ++k) {
        auto [body, rest] = splitSuffix(words[k]);
        // A "+" counts on the first word alone, and it has to go before the test because
        // isDigitGroup() refuses it.
        if (k == from && plus) body.remove_prefix(1);
        if (!isDigitGroup(body)) break;
        groups.push_back(body);
        // A tail such as a comma ends the run, but its group still belongs to it. The tail is held
        // back until all groups are written.
        if (!rest.empty()) {
            held = rest;
            break;
        }
    }
    // Set ahead of the refusals below, so a failed walk also reports how far it got.
    walk.groups = groups.size();
    const std::size_t n = groups.size();
    if (n <= 1) return walk;
    // Two plain groups may be just two numbers, so without a "+" one of them needs a leading zero:
    // "555 0123" is read out, "555 4567" is not.
    if (n == 2 && !plus && groups[0].front() != U'0' && groups[1].front() != U'0') return walk;
    if (n >= 3) {
        // Three or more groups that all look like years, as in "1999 2000 2001", are a list of
        // years and stay as they are.
        bool years = true;
        for (const auto group : groups) years = years && isLikelyYear(group);
        if (years) return walk;
    }
    Scalars text;
    if (plus) appendAscii(text, "plus ");
    // The comma sets a pause between groups: "+44 20" gives "plus four four, two zero".
    for (std::size_t g = 0; g < n; ++g) {
        if (g > 0) appendAscii(text, ", ");
        text += spell(groups[g]);
    }
    text += held;
    walk.reading = std::pair<Scalars, std::size_t>{std::move(text), n};
    return walk;
}

// Handles "ending in -1234", where the hyphen is no minus sign. The word before must be a form of
// "end"; it only serves as context and is not part of the result.
std::optional<std::pair<Scalars, std::size_t>> endingInAt(std::optional<ScalarView> previous,
                                                          const std::vector<ScalarView>& words, std::size_t from) {
    if (!previous || !(equalsIgnoringAsciiCase(*previous, "ending") || equalsIgnoringAsciiCase(*previous, "ends") ||
                       equalsIgnoringAsciiCase(*previous, "ended"))) {
        return std::nullopt;
    }
    if (from + 1 >= words.size() || !SembrikScalar::equalsAscii(words[from], "in")) return std::nullopt;
    const auto [body, rest] = splitSuffix(words[from + 1]);
    if (body.empty() || body.front() != U'-') return std::nullopt;
    // Further hyphens and capitals may follow, but at least one digit is required, so "-A" is
    // refused. spell() later drops the hyphens.
    const ScalarView digits = body.substr(1);
    bool anyDigit = false;
    for (const char32_t c : digits) {
        if (isDigit(c)) {
            anyDigit = true;
        } else if (c != U'-' && !SembrikScalar::isAsciiUpper(c)) {
            return std::nullopt;
        }
    }
    if (!anyDigit) return std::nullopt;
    Scalars text = SembrikScalar::fromAscii("in ");
    text += spell(digits);
    text += rest;
    // The count of 2 covers "in" and the number: "in -1234" becomes "in one two three four".
    return std::pair<Scalars, std::size_t>{std::move(text), 2};
}

// Reads digits joined by at least two hyphens or underscores. "123-456-7890" gives "123 456 7 8 9
// 0", and "12_34_5678" gives "12 underscore 34 underscore 5 6 7 8". A word with one separator, or
// one that looks like a date, gives nothing.
std::optional<Scalars> dashedDigits(ScalarView word) {
    const auto [body, rest] = splitSuffix(word);
    if (body.empty()) return std::nullopt;
    std::size_t separators = 0;
    bool underscore = false;
    for (const char32_t c : body) {
        if (c == U'-' || c == U'_') {
            ++separators;
            underscore = underscore || c == U'_';
        } else if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    if (separators < 2) return std::nullopt;

    std::vector<ScalarView> segments;
    std::vector<char32_t> separatorsAfter;
    std::size_t start = 0;
    // Runs one step past the end so that the last segment is closed like the others; 0 is stored
    // as its separator, which adds no word later.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && isDigit(body[i])) continue;
        if (i == start) return std::nullopt;  // leading, trailing or doubled separator
        segments.push_back(body.substr(start, i - start));
        separatorsAfter.push_back(i < body.size() ? body[i] : 0);
        start = i + 1;
    }
    // An underscore rules out a date, so only words with hyphens alone are tested.
    if (!underscore && looksLikeDate(segments)) return std::nullopt;

    Scalars text;
    bool first = true;
    const auto addWord = [&](ScalarView w) {
        if (!first) text.push_back(U' ');
        first = false;
        text += w;
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        // Up to three digits stay together as a number; longer segments are read digit by digit.
        if (segments[s].size() < 4) {
            addWord(segments[s]);
        } else {
            for (std::size_t d = 0; d < segments[s].size(); ++d) addWord(segments[s].substr(d, 1));
        }
        if (separatorsAfter[s] == U'_') addWord(U"underscore");
    }
    text += rest;
    return text;
}

// Takes a year at the front ("2024-05-17") or a year of two or four digits at the end
// ("17-05-2024"), with day and month in either order. "555-12-34" fails because 555 is too long
// for a day or month.
bool looksLikeDate(const std::vector<ScalarView>& segments) {
    if (segments.size() != 3) return false;
    if (segments[0].size() == 4 && dayMonth(segments[1], segments[2])) return true;
    if (segments[2].size() == 4 || segments[2].size() == 2) return dayMonth(segments[0], segments[1]);
    return false;
}

// Finds the currency sign, then tries the most specific reading first: a scale ("$5m"), then whole
// units with cents ("$1.50"), then any other number. The sign's unit ends up behind the amount.
std::optional<Scalars> currency(ScalarView word) {
    const auto [body, rest] = splitSuffix(word);
    if (body.size() >= 2 && body[0] == U'-' && currencyOf(body[1])) {
        // "-$5" reads as "$-5".
        Scalars moved;
        moved.reserve(word.size());
        moved.push_back(body[1]);
        moved.push_back(U'-');
        moved += body.substr(2);
        moved += rest;
        // Recurses once at most, since the moved text starts with the sign and no longer with the
        // hyphen. "-$5" comes out as "minus 5 dollars".
        return currency(moved);
    }
    const auto symbol = splitSymbol(body);
    if (!symbol) return std::nullopt;
    const auto [unit, amount] = *symbol;
    if (const auto scaled = splitScale(amount)) {
        auto text = withScale(scaled->first, scaled->second, unit);
        // Once a scale is found there is no falling back: if its amount cannot be read, the word
        // is left alone.
        if (!text) return std::nullopt;
        *text += rest;
        return text;
    }
    if (unit != Currency::cent) {
        if (auto text = withCents(amount, unit)) {
            *text += rest;
            return text;
        }
    }
    auto reading = numberWords(amount);
    if (!reading) return std::nullopt;
    Scalars text = std::move(reading->first);
    // Must be tested before the unit is appended. "$1.5" has become "1 point 5" by now and so
    // takes the plural.
    const bool singular = SembrikScalar::equalsAscii(text, "1");
    text.push_back(U' ');
    appendAscii(text, unitWord(unit, singular));
    text += rest;
    return text;
}

// A sign in front wins over one at the back. The amount returned is a view into the slice.
std::optional<std::pair<Currency, ScalarView>> splitSymbol(ScalarView slice) {
    if (slice.empty()) return std::nullopt;
    if (const auto unit = currencyOf(slice.front())) return std::pair{*unit, slice.substr(1)};
    if (const auto unit = currencyOf(slice.back())) return std::pair{*unit, slice.substr(0, slice.size() - 1)};
    return std::nullopt;
}

std::optional<std::pair<ScalarView, std::string_view>> splitScale(ScalarView amount) {
    for (const auto& entry : kScaleSuffixes) {
        if (amount.size() <= entry.suffix.size()) continue;
        const ScalarView tail = amount.substr(amount.size() - entry.suffix.size());
        if (!SembrikScalar::equalsAscii(tail, entry.suffix)) continue;
        const ScalarView digits = amount.substr(0, amount.size() - entry.suffix.size());
        // The size test above leaves at least one scalar here, so back() is valid. Requiring a
        // digit before the ending keeps other letters out: "2.5bn" splits into "2.5" and
        // "billion".
        if (isDigit(digits.back())) return std::pair{digits, entry.scale};
    }
    return std::nullopt;
}

// The unit is plural whatever the amount, as in "1 million dollars".
std::optional<Scalars> withScale(ScalarView amount, std::string_view scale, Currency currency) {
    auto reading = numberWords(amount);
    if (!reading || !reading->second.empty()) return std::nullopt;
    Scalars text = std::move(reading->first);
    text.push_back(U' ');
    appendAscii(text, scale);
    text.push_back(U' ');
    appendAscii(text, unitWord(currency, false));
    return text;
}

// Needs exactly two decimals; anything else gives nothing, and currency() goes on to the plain
// reading. So does "-5.25", whose minus sign fails the digit tests here, giving "minus 5 point 25
// dollars".
std::optional<Scalars> withCents(ScalarView amount, Currency currency) {
    const std::size_t dot = amount.rfind(U'.');
    if (dot == ScalarView::npos) return std::nullopt;
    const ScalarView integer = amount.substr(0, dot);
    const ScalarView fraction = amount.substr(dot + 1);
    if (fraction.size() != 2 || !allDigits(fraction)) return std::nullopt;
    if (!allDigits(integer)) {
        // Thousands separators only in their places: "1,234" but not "12,34".
        const auto groups = SembrikScalar::split(integer, U',');
        if (groups.front().empty() || groups.front().size() > 3) return std::nullopt;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (!allDigits(groups[g]) || (g > 0 && groups[g].size() != 3)) return std::nullopt;
        }
    }
    // Also stops ".50": its empty integer passes allDigits(), but numberWords() refuses an empty
    // slice.
    auto whole = numberWords(integer);
    if (!whole) return std::nullopt;
    // Both flags are taken before the text is moved out of whole on the next lines.
    const bool one = SembrikScalar::equalsAscii(whole->first, "1");
    const bool zero = SembrikScalar::equalsAscii(whole->first, "0");
    Scalars text = std::move(whole->first);
    text.push_back(U' ');
    appendAscii(text, unitWord(currency, one));
    // Comes before the zero case below, so "0.00" still reads "0 dollars".
    if (fraction == U"00") return text;

    // Drops the leading zero so that "05" is said as "5 cents" and "01" can match the singular "1
    // cent".
    const ScalarView cents = fraction[0] == U'0' ? fraction.substr(1) : fraction;
    Scalars centsText(cents);
    centsText.push_back(U' ');
    appendAscii(centsText, cents == U"1" ? "cent" : "cents");
    // With no whole units only the cents are said: "0.50" gives "50 cents".
    if (zero) return centsText;
    appendAscii(text, " and ");
    text += centsText;
    return text;
}

// Compares scalar by scalar, which matches the order by value only for digit runs of equal length,
// as range() passes them.
bool lexicographicallyLess(ScalarView a, ScalarView b) { return a < b; }

}  // namespace vd::speech::SembrikTextRewriter
