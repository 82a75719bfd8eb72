#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text/Characters.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/SSML/NumberWords.hpp"
#include "speech/TTS/SSML/SayAsInterpreter.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"
#include "speech/TTS/Shared/NemoTextNormalizer.hpp"

namespace vd::speech {

namespace EnglishTextNormalizer {

namespace {

using vd::text::Regex;

// The patterns are linear on any text (every look-behind is one character
// long and each repetition stops at a character class boundary); the time
// limit only bounds what a matcher could do beyond that.
Regex::Options options(bool multiline = false) {
    auto made = Regex::Options::defaults();
    made.multiline = multiline;
    made.timeLimit = 1000;
    return made;
}

struct Patterns {
    Regex romanParenthesized{R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))", options()};
    Regex romanEnumerator{R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))", options(true)};
    Regex meridiemTime{R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))",
                       options()};
    Regex decade{R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))", options()};
    Regex decimal{R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))", options()};
    Regex ordinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))", options()};
    Regex leadingZero{R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))", options()};
    Regex year{R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))", options()};
    Regex cardinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))", options()};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

using Captures = std::vector<std::string_view>;

// TEXT with every match of PATTERN replaced by what TRANSFORM makes of its
// captures (0 the whole match, then each group, "" for a group that took no
// part); a match TRANSFORM gives nothing for stays. All matches are found
// before any is replaced.
template <typename Transform>
std::string apply(const Regex& pattern, const std::string& text, Transform&& transform) {
    std::vector<Regex::Match> matches;
    try {
        matches = pattern.matches(text);
    } catch (const vd::text::RegexError&) {
        return text;
    }
    if (matches.empty()) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t copied = 0;
    Captures captures;
    for (const auto& match : matches) {
        captures.clear();
        for (std::size_t g = 0; g < match.groups.size(); ++g) captures.push_back(match.text(g));
        const std::optional<std::string> replacement = transform(captures);
        if (!replacement) continue;
        out.append(text, copied, match[0].byteBegin - copied);
        out += *replacement;
        copied = match[0].byteEnd;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

bool containsDigit(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = vd::text::codePointAt(text, at);
        if (!decoded) return false;
        if (vd::unicode::isNumeric(decoded->first)) return true;
        at += decoded->second;
    }
    return false;
}

// W(x): a say-as reading with its hyphens made blanks ("twenty-one" →
// "twenty one"); none when it still holds a digit, that is, when the
// reading could not read the number.
std::optional<std::string> words(std::string_view content, std::string_view kind) {
    std::string read = SayAsInterpreter::interpret(content, kind);
    for (char& c : read) {
        if (c == '-') c = ' ';
    }
    if (containsDigit(read)) return std::nullopt;
    return read;
}

// ---- Roman enumerators ----

// The value of a numeral of 1 to 39 (tens of "X", then a units form); 0
// when it is none.
int romanValue(std::string_view numeral) {
    static constexpr std::array<std::string_view, 10> kUnits = {"",  "I",  "II",  "III",  "IV",
                                                                "V", "VI", "VII", "VIII", "IX"};
    const std::string upper = [&] {
        std::string out(numeral);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }();
    std::size_t tens = 0;
    while (tens < upper.size() && upper[tens] == 'X') ++tens;
    if (tens > 3) return 0;
    const std::string_view units = std::string_view(upper).substr(tens);
    for (std::size_t value = 0; value < kUnits.size(); ++value) {
        if (kUnits[value] == units) return static_cast<int>(value + 10 * tens);
    }
    return 0;
}

// Lower-case "i", or two or more lower-case letters not all "x": read as
// an enumerator even when alone ("ii", "iv", "xi"; not "v", "x", "xx").
bool isSelfEvidentEnumerator(std::string_view numeral) {
    for (const char c : numeral) {
        if (c < 'a' || c > 'z') return false;
    }
    if (numeral == "i") return true;
    return numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string_view::npos;
}

std::string spellRomanEnumerators(const std::string& text) {
    if (text.find_first_of("ivxIVX") == std::string::npos) return text;
    // Each pattern needs its brackets or points; most texts skip one or both.
    const bool parenthesized = text.find('(') != std::string::npos;
    const bool enumerated = text.find_first_of(").") != std::string::npos;
    const Patterns& p = patterns();
    std::size_t kept = 0;
    try {
        const auto count = [&](const Regex& pattern, std::size_t group) {
            pattern.forEachMatch(text, [&](const Regex::Match& match) {
                if (romanValue(match.text(group)) > 0) ++kept;
                return true;
            });
        };
        if (parenthesized) count(p.romanParenthesized, 1);
        if (enumerated) count(p.romanEnumerator, 2);
    } catch (const vd::text::RegexError&) {
        return text;
    }
    if (kept == 0) return text;
    const bool several = kept > 1;
    const auto spelled = [several](std::string_view numeral) -> std::optional<std::string> {
        const int value = romanValue(numeral);
        if (value <= 0 || !(several || isSelfEvidentEnumerator(numeral))) return std::nullopt;
        return words(std::to_string(value), "cardinal");
    };
    std::string out = text;
    if (parenthesized) {
        out = apply(p.romanParenthesized, out, [&](const Captures& c) -> std::optional<std::string> {
            if (auto w = spelled(c[1])) return "(" + *w + ")";
            return std::nullopt;
        });
    }
    if (!enumerated) return out;
    return apply(p.romanEnumerator, out, [&](const Captures& c) -> std::optional<std::string> {
        if (auto w = spelled(c[2])) return std::string(c[1]) + *w + std::string(c[3]);
        return std::nullopt;
    });
}

// ---- Numeric forms ----

bool hasDigit(const std::string& text) { return text.find_first_of("0123456789") != std::string::npos; }

// The last word of WORDS in its plural ("nineties", "thousands").
std::string pluralizeLastWord(std::string_view text) {
    const std::vector<std::string_view> pieces = TextUnits::splitAtSpaces(text);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ' ';
        if (i + 1 < pieces.size()) {
            out += pieces[i];
        } else if (pieces[i].ends_with('y')) {
            out += pieces[i].substr(0, pieces[i].size() - 1);
            out += "ies";
        } else {
            out += pieces[i];
            out += 's';
        }
    }
    return out;
}

std::string spellNumericForms(std::string text) {
    const Patterns& p = patterns();
    if (!hasDigit(text)) return text;
    if (text.find(':') != std::string::npos) {
        text = apply(p.meridiemTime, text, [](const Captures& c) -> std::optional<std::string> {
            auto spoken = words(std::string(c[1]) + ":" + std::string(c[2]), "time");
            if (!spoken) return std::nullopt;
            return *spoken + ((c[3] == "p" || c[3] == "P") ? " p m" : " a m");
        });
    }
    if (text.find('s') != std::string::npos) {
        text = apply(p.decade, text, [](const Captures& c) -> std::optional<std::string> {
            const std::string_view digits = c[1];
            const auto value = NumberWords::readWholeNumber(digits);
            if (!digits.ends_with('0') || !value || *value == 0) return std::nullopt;
            auto spoken = words(digits, digits.size() == 4 ? "year" : "cardinal");
            if (!spoken) return std::nullopt;
            return spoken->empty() ? *spoken : pluralizeLastWord(*spoken);
        });
    }
    if (text.find('.') != std::string::npos) {
        text = apply(p.decimal, text, [](const Captures& c) -> std::optional<std::string> {
            const auto whole = words(c[1], "cardinal");
            const std::string fraction = SayAsInterpreter::interpret(c[2], "digits");
            if (!whole || containsDigit(fraction)) return std::nullopt;
            return *whole + " point " + fraction;
        });
    }
    if (!hasDigit(text)) return text;
    text = apply(p.ordinal, text, [](const Captures& c) -> std::optional<std::string> {
        const auto number = NumberWords::readWholeNumber(c[1]);
        if (!number) return std::nullopt;
        const std::int64_t lastTwo = *number % 100;
        const std::int64_t last = *number % 10;
        std::string_view expected = "th";
        if (lastTwo != 11 && lastTwo != 12 && lastTwo != 13) {
            if (last == 1) expected = "st";
            if (last == 2) expected = "nd";
            if (last == 3) expected = "rd";
        }
        if (vd::text::lowerAscii(c[2]) != expected) return std::nullopt;
        return words(c[1], "ordinal");
    });
    if (text.find('0') != std::string::npos) {
        text = apply(p.leadingZero, text, [](const Captures& c) -> std::optional<std::string> {
            std::string spoken = SayAsInterpreter::interpret(c[1], "digits");
            if (containsDigit(spoken)) return std::nullopt;
            return spoken;
        });
    }
    if (!hasDigit(text)) return text;
    text = apply(p.year, text, [](const Captures& c) -> std::optional<std::string> {
        const auto value = NumberWords::readWholeNumber(c[1]);
        if (!value || *value < 1000 || *value > 2099) return std::nullopt;
        return words(c[1], "year");
    });
    if (!hasDigit(text)) return text;
    return apply(p.cardinal, text, [](const Captures& c) { return words(c[1], "cardinal"); });
}

// ---- Written forms the rules above leave ----
//
// Those rules read a numeral's digits but not the signs around it, so
// "$45.99" would lose its dollars, "12%" its percent, "-5" its minus and
// "3/4" would be read "three four"; and they leave "1,250", "7:45" or "4B"
// as they are, which the phonemisers then drop. A word with such a sign is
// spoken by the text normalizer's own English rules before the rules above
// run; a word still holding a digit after them, likewise.

struct Word {
    std::size_t begin = 0, end = 0;          // between blanks
    std::size_t coreBegin = 0, coreEnd = 0;  // without the punctuation around it
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isLeadPunctuation(char32_t c) {
    switch (c) {
        case U'(':
        case U'[':
        case U'{':
        case U'"':
        case U'\'':
        case U'\u201C':
        case U'\u2018':
        case U'\u00AB':
        case U'\u00BF':
        case U'\u00A1': return true;
        default: return false;
    }
}

bool isTrailPunctuation(char32_t c) {
    switch (c) {
        case U')':
        case U']':
        case U'}':
        case U'"':
        case U'\'':
        case U'\u201D':
        case U'\u2019':
        case U'\u00BB':
        case U'.':
        case U',':
        case U';':
        case U':':
        case U'!':
        case U'?':
        case U'\u2026': return true;
        default: return false;
    }
}

// The scalar that ends TEXT before byte END, and where it starts.
std::pair<char32_t, std::size_t> scalarBefore(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = vd::text::codePointAt(text, start);
    return {decoded ? decoded->first : 0xFFFD, start};
}

std::vector<Word> wordsOf(std::string_view text) {
    std::vector<Word> words;
    for (std::size_t at = 0; at < text.size();) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        Word w;
        w.begin = at;
        while (at < text.size() && !isBlank(text[at])) ++at;
        w.end = at;
        w.coreBegin = w.begin;
        w.coreEnd = w.end;
        while (w.coreBegin < w.coreEnd) {
            const auto decoded = vd::text::codePointAt(text, w.coreBegin);
            if (!decoded || !isLeadPunctuation(decoded->first)) break;
            w.coreBegin += decoded->second;
        }
        while (w.coreEnd > w.coreBegin) {
            const auto [c, start] = scalarBefore(text, w.coreEnd);
            if (!isTrailPunctuation(c)) break;
            w.coreEnd = start;
        }
        words.push_back(w);
    }
    return words;
}

std::string_view coreOf(std::string_view text, const Word& w) {
    return text.substr(w.coreBegin, w.coreEnd - w.coreBegin);
}

bool hasCurrencySign(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = vd::text::codePointAt(text, at);
        if (!decoded) return false;
        if (decoded->first == U'$' || (decoded->first >= 0xA2 && decoded->first <= 0xA5) ||
            (decoded->first >= 0x20A0 && decoded->first <= 0x20CF)) {
            return true;
        }
        at += decoded->second;
    }
    return false;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A minus sign ("-" or U+2212) that stands before a number, not a hyphen.
std::size_t minusLength(std::string_view core) {
    std::size_t length = 0;
    if (core.starts_with('-')) length = 1;
    if (core.starts_with("\u2212")) length = 3;
    if (length == 0 || core.size() == length) return 0;
    const char next = core[length];
    return isAsciiDigit(next) || next == '.' || next == '$' || hasCurrencySign(core.substr(length, 3)) ? length : 0;
}

// "1,250", "8,849", "1,250.50": thousands groups read by the cardinal
// reading the rules above use, as "one thousand two hundred fifty".
std::optional<std::string> groupedNumber(std::string_view core) {
    const std::size_t point = core.find('.');
    const std::string_view whole = core.substr(0, point);
    const std::size_t first = whole.find(',');
    if (first == std::string_view::npos || first == 0 || first > 3) return std::nullopt;
    std::string digits(whole.substr(0, first));
    for (std::size_t at = first; at < whole.size(); at += 4) {
        if (whole[at] != ',' || at + 4 > whole.size()) return std::nullopt;
        digits += whole.substr(at + 1, 3);
    }
    for (const char c : digits)
        if (!isAsciiDigit(c)) return std::nullopt;
    auto spoken = words(digits, "cardinal");
    if (!spoken) return std::nullopt;
    if (point == std::string_view::npos) return spoken;
    const std::string_view fraction = core.substr(point + 1);
    if (fraction.empty()) return std::nullopt;
    for (const char c : fraction)
        if (!isAsciiDigit(c)) return std::nullopt;
    return *spoken + " point " + SayAsInterpreter::interpret(fraction, "digits");
}

// "3/4" (a fraction below one) and "1/5/2024" (a date): the slash forms the
// normalizer reads as such. "24/7" and "50/50" are no fractions; the rules
// above read them number by number.
bool isSlashForm(std::string_view core) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t slash = core.find('/', from);
        parts.push_back(core.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos || parts.size() > 3) break;
        from = slash + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    for (const auto part : parts) {
        if (part.empty() || part.size() > 4) return false;
        for (const char c : part)
            if (!isAsciiDigit(c)) return false;
    }
    if (parts.size() == 3) return true;
    return *NumberWords::readWholeNumber(parts[0]) < *NumberWords::readWholeNumber(parts[1]);
}

bool spokenWithoutDigits(const std::string& spoken, std::string_view written) {
    return spoken != written && !hasDigit(spoken) && spoken.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

// The words the normalizer's English rules say for CORE, a word with a sign
// (or a grouped number); none when they leave a digit.
std::optional<std::string> speakSigned(std::string_view core) {
    if (const std::size_t minus = minusLength(core)) {
        const auto rest = speakSigned(core.substr(minus));
        if (rest) return "minus " + *rest;
        std::string spoken = NemoTextNormalizer::speakEnglish(core.substr(minus));
        if (!spokenWithoutDigits(spoken, core.substr(minus))) return std::nullopt;
        return "minus " + spoken;
    }
    if (auto grouped = groupedNumber(core)) return grouped;
    std::string spoken = NemoTextNormalizer::speakEnglish(core);
    if (!spokenWithoutDigits(spoken, core)) return std::nullopt;
    return spoken;
}

bool isScaleWord(std::string_view word) {
    const std::string lowered = vd::text::lowerAscii(word);
    return lowered == "thousand" || lowered == "million" || lowered == "billion" || lowered == "trillion";
}

// Whether the rules above would keep a digit and lose a sign of CORE.
bool hasSign(std::string_view core) {
    if (core.find_first_of("0123456789") == std::string_view::npos) return false;
    return hasCurrencySign(core) || core.find('%') != std::string_view::npos || minusLength(core) > 0 ||
           isSlashForm(core) || groupedNumber(core).has_value();
}

template <typename Speak>
std::string rewriteWords(const std::string& text, bool (*wanted)(std::string_view), Speak&& speak) {
    const std::vector<Word> all = wordsOf(text);
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Word& w = all[i];
        const std::string_view core = coreOf(text, w);
        if (!wanted(core)) continue;
        // "$2 million": the scale word belongs to the amount.
        std::size_t until = w.coreEnd;
        std::string piece(core);
        if (w.coreEnd == w.end && i + 1 < all.size() && hasCurrencySign(core) && isAsciiDigit(core.back()) &&
            all[i + 1].coreBegin == all[i + 1].begin && isScaleWord(coreOf(text, all[i + 1]))) {
            piece += ' ';
            piece += coreOf(text, all[i + 1]);
            until = all[i + 1].coreEnd;
            ++i;
        }
        const std::optional<std::string> spoken = speak(piece);
        if (!spoken) continue;
        out.append(text, copied, w.coreBegin - copied);
        out += *spoken;
        copied = until;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

std::string speakSignedNumbers(const std::string& text) {
    if (!hasDigit(text)) return text;
    return rewriteWords(text, hasSign, speakSigned);
}

std::string speakLeftNumerals(const std::string& text) {
    if (!hasDigit(text)) return text;
    return rewriteWords(
        text, [](std::string_view core) { return core.find_first_of("0123456789") != std::string_view::npos; },
        [](const std::string& core) -> std::optional<std::string> {
            std::string spoken = NemoTextNormalizer::speakEnglish(core);
            if (!spokenWithoutDigits(spoken, core)) return std::nullopt;
            return spoken;
        });
}

}  // namespace

std::string normalizeForFrontend(std::string_view input) {
    if (input.empty() || !vd::text::isValidUtf8(input)) return std::string(input);
    const std::string enumerated = spellRomanEnumerators(std::string(input));
    std::string spoken = NemoTextNormalizer::normalize(enumerated, NemoTextNormalizer::Language::english);
    if (spoken != enumerated) return spoken;
    return speakLeftNumerals(spellNumericForms(speakSignedNumbers(enumerated)));
}

}  // namespace EnglishTextNormalizer

namespace EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
    static const std::set<std::string, std::less<>> overrides = {"AI", "US"};
    return overrides;
}

bool isCandidate(std::string_view word) {
    if (word.size() < 2 || word.size() > 5) return false;
    for (const char c : word) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

}  // namespace EnglishInitialisms

}  // namespace vd::speech
