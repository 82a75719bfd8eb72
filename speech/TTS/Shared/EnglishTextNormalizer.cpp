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

}  // namespace

std::string normalizeForFrontend(std::string_view input) {
    if (input.empty() || !vd::text::isValidUtf8(input)) return std::string(input);
    const std::string enumerated = spellRomanEnumerators(std::string(input));
    std::string spoken = NemoTextNormalizer::normalize(enumerated, NemoTextNormalizer::Language::english);
    if (spoken != enumerated) return spoken;
    return spellNumericForms(enumerated);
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
