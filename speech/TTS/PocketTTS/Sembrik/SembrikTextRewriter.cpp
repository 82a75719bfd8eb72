/*
 * Rewrites a text word by word into what should be spoken. rewriteText splits it at spaces and, at
 * each position, first tries the readers that span several words: amounts with a scale word, digit
 * runs, "ending in" and "Lt Col". What they refuse goes to readWord, which tries the single-word
 * readers in turn and ends with spellSymbols. spellSymbols may cut a word into parts and send each
 * back through readWord with the last resort switched off, so the recursion stops after one level.
 * Readings are joined by single spaces, and the latest one is kept in view as context for the
 * next.
 */
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextRewriter.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/Characters.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikStringAppender.hpp"

namespace vd::speech::SembrikTextRewriter {
namespace {

using SembrikScalar::appendAscii;

// Built once, on the first call; the values are views of string literals and stay valid. The full
// stop is part of a key, so "Lt" and "Sgt" are listed both with and without it. A key longer than
// seven scalars would not be found unless the length limit in abbreviations grows too.
const std::unordered_map<std::string, std::string_view>& abbreviationTable() {
    static const std::unordered_map<std::string, std::string_view> table{
        {"Lt", "Lieutenant"},
        {"Lt.", "Lieutenant"},
        {"Col.", "Colonel"},
        {"Sgt.", "Sergeant"},
        {"Sgt", "Sergeant"},
        {"Capt.", "Captain"},
        {"Cpl.", "Corporal"},
        {"Gen.", "General"},
        {"Adm.", "Admiral"},
        {"Sen.", "Senator"},
        {"Sens.", "Senators"},
        {"Rep.", "Representative"},
        {"Reps.", "Representatives"},
        {"Gov.", "Governor"},
        {"Pres.", "President"},
        {"Det.", "Detective"},
        {"Insp.", "Inspector"},
        {"Supt.", "Superintendent"},
        {"Ft.", "Fort"},
        {"Mt.", "Mount"},
        {"Jan.", "January"},
        {"Feb.", "February"},
        {"Mar.", "March"},
        {"Apr.", "April"},
        {"Jun.", "June"},
        {"Jul.", "July"},
        {"Aug.", "August"},
        {"Sep.", "September"},
        {"Sept.", "September"},
        {"Oct.", "October"},
        {"Nov.", "November"},
        {"Dec.", "December"},
        {"Mon.", "Monday"},
        {"Tue.", "Tuesday"},
        {"Tues.", "Tuesday"},
        {"Wed.", "Wednesday"},
        {"Thu.", "Thursday"},
        {"Thur.", "Thursday"},
        {"Thurs.", "Thursday"},
        {"Fri.", "Friday"},
        {"Sat.", "Saturday"},
        {"Sun.", "Sunday"},
        {"vol.", "volume"},
        {"Vol.", "Volume"},
        {"ed.", "edition"},
        {"approx.", "approximately"},
        {"Approx.", "Approximately"},
        {"dept.", "department"},
        {"Dept.", "Department"},
        {"vs.", "versus"},
        {"w/", "with"},
        {"W/", "With"},
        {"w/o", "without"},
        {"W/o", "Without"},
    };
    return table;
}

// Units whose slash pairs ("km/h", "miles/hr") are read as written.
const std::unordered_set<std::string>& slashUnits() {
    static const std::unordered_set<std::string> units{
        "km", "kg", "mg",  "ml", "mL", "dL",  "mol", "kJ", "kW", "kWh", "Hz", "min", "hr", "hrs",  "sec",
        "ft", "lb", "lbs", "oz", "mi", "mph", "kph", "yd", "cm", "mm",  "yr", "wk",  "mo", "kcal", "rpm"};
    return units;
}

constexpr std::array<std::string_view, 4> kScaleWords{"thousand", "million", "billion", "trillion"};

// Letters that writers stretch ("sooo", "ahhh", "wwwhat"), either case.
bool isStretchLetter(char32_t c) {
    // Setting bit 0x20 lower-cases an ASCII letter, which is why the letter test has to come
    // first.
    return SembrikScalar::isAsciiLetter(c) &&
           std::u32string_view(U"aeiouyhw").find(c | 0x20) != std::u32string_view::npos;
}

// Any ASCII punctuation but "/", which splitSlash splits at.
bool isAsciiPunctuationButSlash(char32_t c) {
    return c != U'/' && ((c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') ||
                         (c >= U'{' && c <= U'~'));
}

// "$5" followed by "million." reads "5 million dollars.".
std::optional<Scalars> amountWithScaleWord(ScalarView word, ScalarView next) {
    const auto symbol = splitSymbol(word);
    if (!symbol) return std::nullopt;
    // The sentence punctuation hangs on the scale word, so it is cut off for the comparison and
    // put back after the currency name.
    const auto [nextBody, nextSuffix] = splitSuffix(next);
    for (const auto scale : kScaleWords) {
        if (!SembrikScalar::equalsAscii(nextBody, scale)) continue;
        auto text = withScale(symbol->second, scale, symbol->first);
        // When withScale refuses the amount, nothing is returned and rewriteText reads the two
        // words separately.
        if (text) *text += nextSuffix;
        return text;
    }
    return std::nullopt;
}

// FIRST is passed in rather than read from an empty OUT, since a first part could itself be empty.
void appendWithSpace(Scalars& out, const Scalars& word, bool first) {
    if (!first) out.push_back(U' ');
    out += word;
}

}  // namespace

constexpr std::u32string_view kClosingPunctuation = U"!?.:,;\u2026";

bool isClosingPunctuation(char32_t c) { return kClosingPunctuation.find(c) != std::u32string_view::npos; }

// Both views point into WORD's storage and must not outlive it. "what?!" gives "what" and "?!"; a
// word made only of punctuation gives an empty body.
std::pair<ScalarView, ScalarView> splitSuffix(ScalarView word) {
    std::size_t end = word.size();
    while (end > 0 && isClosingPunctuation(word[end - 1])) --end;
    return {word.substr(0, end), word.substr(end)};
}

std::optional<ScalarView> suffix(ScalarView scalars) {
    for (const char32_t c : scalars) {
        if (!isClosingPunctuation(c)) return std::nullopt;
    }
    return scalars;
}

std::optional<Scalars> abbreviations(ScalarView word) {
    auto [body, rest] = splitSuffix(word);
    Scalars key(body);
    // One full stop moves from the punctuation to the key, and the rest is kept: "Sgt.," looks up
    // "Sgt." and gives "Sergeant,". "Sgt," looks up "Sgt" and gives the same.
    if (!rest.empty() && rest.front() == U'.') {
        key.push_back(U'.');
        rest.remove_prefix(1);
    }
    // No key is longer than "approx."; longer words need no table lookup.
    if (key.size() > 7) return std::nullopt;
    const auto asciiKey = SembrikScalar::ascii(key);
    if (!asciiKey) return std::nullopt;
    const auto& table = abbreviationTable();
    const auto found = table.find(*asciiKey);
    if (found == table.end()) return std::nullopt;
    Scalars out = SembrikScalar::fromAscii(found->second);
    out += rest;
    return out;
}

// Works in two passes: the first decides whether the word is stretched at all, the second builds
// the shortened copy. "Hellooo!" becomes "Hello!", since the "ll" is only a run of two.
std::optional<Scalars> elongations(ScalarView word) {
    const auto [body, rest] = splitSuffix(word);
    if (body.size() < 3) return std::nullopt;
    bool hasLower = false;
    bool stretched = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char32_t c = body[i];
        // A single scalar that is not an ASCII letter rules out the whole word, so names with dots
        // or digits are left alone.
        if (!SembrikScalar::isAsciiLetter(c)) return std::nullopt;
        hasLower = hasLower || SembrikScalar::isAsciiLower(c);
        // Compares exact scalars, so a change of case starts a new run: "Ooo" has a run of two and
        // stays.
        run = i > 0 && body[i - 1] == c ? run + 1 : 1;
        if (run >= 3 && isStretchLetter(c)) stretched = true;
    }
    // A word all in capitals, such as "WWW", is taken as it stands.
    if (!hasLower || !stretched) return std::nullopt;
    Scalars out;
    out.reserve(word.size());
    for (std::size_t i = 0; i < body.size();) {
        std::size_t j = i + 1;
        while (j < body.size() && body[j] == body[i]) ++j;
        if (j - i >= 3 && isStretchLetter(body[i])) {
            out.push_back(body[i]);
        } else {
            out.append(body.substr(i, j - i));
        }
        i = j;
    }
    out += rest;
    return out;
}

std::optional<std::vector<Scalars>> splitSlash(ScalarView word) {
    // Strips more than closing punctuation, quotes and brackets included, but only at the end. An
    // opening quote stays in the first part and makes the letter test below refuse the word.
    std::size_t end = word.size();
    while (end > 0 && isAsciiPunctuationButSlash(word[end - 1])) --end;
    const ScalarView trailing = word.substr(end);
    const auto parts = SembrikScalar::split(word.substr(0, end), U'/');
    if (parts.size() < 2) return std::nullopt;
    for (const auto part : parts) {
        // One-letter parts keep forms such as "a/b" and "km/h" whole.
        if (part.size() < 2) return std::nullopt;
        for (const char32_t c : part) {
            if (!unicode::isAlphabetic(c)) return std::nullopt;
        }
        if (const auto unit = SembrikScalar::ascii(part); unit && slashUnits().contains(*unit)) return std::nullopt;
    }
    std::vector<Scalars> out(parts.begin(), parts.end());
    // The punctuation goes back on the last part: "he/she." gives "he" and "she.".
    out.back() += trailing;
    return out;
}

// The order sets the priority, as the first reader that gives a text wins. Without SYMBOLS an
// empty result means that the word stays as it is.
std::optional<Scalars> readWord(ScalarView word, bool symbols) {
    if (auto text = numbers(word)) return text;
    if (auto text = currency(word)) return text;
    if (auto text = dashedDigits(word)) return text;
    if (auto text = emails(word)) return text;
    if (auto text = urls(word)) return text;
    if (auto text = abbreviations(word)) return text;
    if (auto text = elongations(word)) return text;
    if (symbols) return spellSymbols(word);
    return std::nullopt;
}

Scalars spellSymbols(ScalarView word) {
    const auto readParts = [](const auto& parts) {
        Scalars out;
        bool first = true;
        for (const auto& part : parts) {
            const ScalarView view(part);
            const auto read = readWord(view, false);
            // A part that no reader takes is copied unchanged, so nothing drops out of the word.
            appendWithSpace(out, read ? *read : Scalars(view), first);
            first = false;
        }
        return out;
    };
    if (const auto parts = splitSlash(word)) return readParts(*parts);
    if (word.find_first_of(U"@+") == ScalarView::npos) return Scalars(word);
    // "3+4" becomes "3 plus 4" here; it is then split again so that each number gets its own
    // reading.
    SembrikStringAppender spoken;
    spoken.reserve(word.size() + 8);
    for (const char32_t c : word) {
        if (c == U'+') {
            spoken.pushWord("plus");
        } else if (c == U'@') {
            spoken.pushWord("at");
        } else {
            spoken.push(c);
        }
    }
    // A sign at the end, as in "C+", leaves the space that pushWord adds after "plus".
    spoken.trimTrailingWhitespace();
    return readParts(SembrikScalar::split(spoken.scalars(), U' '));
}

std::optional<std::pair<Scalars, std::size_t>> endingIn(std::optional<ScalarView> previous,
                                                        const std::vector<ScalarView>& words) {
    return endingInAt(previous, words, 0);
}

std::optional<std::pair<Scalars, std::size_t>> digitRun(const std::vector<ScalarView>& words) {
    // walkDigitRun is started only at an existing word; rewriteText meets this through its loop
    // condition.
    if (words.empty()) return std::nullopt;
    return walkDigitRun(words, 0).reading;
}

Scalars rewriteText(ScalarView scalars) {
    const auto words = SembrikScalar::split(scalars, U' ');
    Scalars out;
    out.reserve(scalars.size() + scalars.size() / 2);
    // Where the last appended reading starts in OUT; none before the first.
    std::optional<std::size_t> lastStart;
    // Keeps the start of the latest reading as an offset, because OUT may move its storage as it
    // grows. LASTSTART also tells whether a separating space is due.
    const auto append = [&](ScalarView reading) {
        if (lastStart) out.push_back(U' ');
        lastStart = out.size();
        out.append(reading);
    };
    // A digit run that cannot be read from one word cannot be read from any
    // later word of the same run either (see walkDigitRun), so the walk is
    // not started again inside it: a long list of years stays linear.
    std::size_t digitRunTriedUntil = 0;

    for (std::size_t i = 0; i < words.size();) {
        if (i + 1 < words.size()) {
            // Tried before the single-word readers, which would otherwise read "$5" on its own and
            // leave "million" behind it.
            if (auto amount = amountWithScaleWord(words[i], words[i + 1])) {
                append(*amount);
                i += 2;
                continue;
            }
        }

        if (i >= digitRunTriedUntil) {
            auto walk = walkDigitRun(words, i);
            if (walk.reading) {
                append(walk.reading->first);
                // The count has to be at least 1 for the loop to advance; the same holds for the
                // count from endingInAt.
                i += walk.reading->second;
                continue;
            }
            // If the walk from word 4 took 3 groups without a reading, words 5 and 6 skip the walk
            // and it may start again at 7. The minimum of 1 covers a word that is no digit group.
            digitRunTriedUntil = i + std::max<std::size_t>(walk.groups, 1);
        }

        // A view of the latest reading in its spoken form, not of the input word. It is valid only
        // until the next append, which may move OUT.
        const std::optional<ScalarView> previous =
            lastStart ? std::optional<ScalarView>(ScalarView(out).substr(*lastStart)) : std::nullopt;
        if (auto ending = endingInAt(previous, words, i)) {
            append(ending->first);
            i += ending->second;
            continue;
        }

        // "Col" without its full stop is not in the abbreviation table, so the pair is handled
        // here. "Lt Col." gives "Lieutenant Colonel." and keeps the stop, which the table lookup
        // would have taken as part of the key.
        if (SembrikScalar::equalsAscii(words[i], "Lt") && i + 1 < words.size()) {
            const auto [body, rest] = splitSuffix(words[i + 1]);
            if (SembrikScalar::equalsAscii(body, "Col")) {
                Scalars text = SembrikScalar::fromAscii("Lieutenant Colonel");
                text += rest;
                append(text);
                i += 2;
                continue;
            }
        }

        // With symbols on, readWord ends in spellSymbols and so has a value to dereference.
        append(*readWord(words[i], true));
        ++i;
    }
    return out;
}

}  // namespace vd::speech::SembrikTextRewriter
