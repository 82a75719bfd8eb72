#pragma once

// The second stage of the Sembrik normaliser: the words of the character
// pass's output (separated by single spaces) become their spoken forms, one
// word or a pair at a time. Each reader returns nothing when it does not
// apply and the next one is tried; a reader that applies keeps the word's
// closing punctuation, so punctuation is never lost.
//
// Numbers below 1000 and the years 1900–2099 stay numerals, larger numbers
// become groups ("1 million 234 thousand 567"); only digit strings read one
// digit at a time are spelled with digit words.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::speech::SembrikTextRewriter {

using Scalars = std::u32string;
using ScalarView = std::u32string_view;

enum class Currency { dollar, euro, pound, yen, cent };

// The whole second stage.
Scalars rewriteText(ScalarView scalars);

// --- Shared punctuation handling ---

// The closing punctuation: ! ? . : , ; and "…".
bool isClosingPunctuation(char32_t c);
// WORD split before its longest trailing run of closing punctuation.
std::pair<ScalarView, ScalarView> splitSuffix(ScalarView word);
// SCALARS when all are closing punctuation (an empty run included).
std::optional<ScalarView> suffix(ScalarView scalars);

// --- Small readers ---

// The 54 military, civic, calendar and common abbreviations ("Sgt." →
// "Sergeant", "w/o" → "without"); case-sensitive.
std::optional<Scalars> abbreviations(ScalarView word);
// Stretched words: runs of three or more of the same vowel, "h", "w" or "y"
// shrink to one ("sooo" → "so").
std::optional<Scalars> elongations(ScalarView word);
// The parts of a slash pair of words ("he/she."), unless a part is a unit
// ("miles/hr") or too short ("km/h").
std::optional<std::vector<Scalars>> splitSlash(ScalarView word);
// The reader of last resort: slash pairs, "+" and "@"; otherwise WORD.
Scalars spellSymbols(ScalarView word);

// --- Numbers, amounts and digits ---

std::optional<Scalars> numbers(ScalarView word);
// The reading of a number at the start of SLICE and the closing
// punctuation after it.
std::optional<std::pair<Scalars, ScalarView>> numberWords(ScalarView slice);
std::optional<Scalars> range(ScalarView body);
// Digits become digit words, "-" vanishes, every other scalar is a word of
// its own ("A-12" → "A one two").
Scalars spell(ScalarView scalars);
// A run of digit groups from the first of WORDS (a phone number), with the
// number of words it consumed.
std::optional<std::pair<Scalars, std::size_t>> digitRun(const std::vector<ScalarView>& words);
// "in -4521" after "ending", "ends" or "ended", read digit by digit.
std::optional<std::pair<Scalars, std::size_t>> endingIn(std::optional<ScalarView> previous,
                                                        const std::vector<ScalarView>& words);
std::optional<Scalars> dashedDigits(ScalarView word);
bool looksLikeDate(const std::vector<ScalarView>& segments);
std::optional<Scalars> currency(ScalarView word);
std::optional<std::pair<Currency, ScalarView>> splitSymbol(ScalarView slice);
std::optional<std::pair<ScalarView, std::string_view>> splitScale(ScalarView amount);
std::optional<Scalars> withScale(ScalarView amount, std::string_view scale, Currency currency);
std::optional<Scalars> withCents(ScalarView amount, Currency currency);
bool lexicographicallyLess(ScalarView a, ScalarView b);

// --- Addresses ---

std::optional<Scalars> emails(ScalarView word);
std::optional<Scalars> urls(ScalarView word);
void speakAddressPart(ScalarView part, std::vector<Scalars>& words);
Scalars spellShort(ScalarView label);

// --- Within the rewriter ---

// The readers a single word goes through, in order; nothing when none
// applies. With SYMBOLS the last resort (spellSymbols) is included and
// always gives a text.
std::optional<Scalars> readWord(ScalarView word, bool symbols);
// How digitRun would read from the first of WORDS, and how many words its
// walk took as digit groups (0 when it took none), so that the rewriter can
// skip starting it again inside a run that cannot be read.
struct DigitRunWalk {
    std::optional<std::pair<Scalars, std::size_t>> reading;
    std::size_t groups = 0;
};
DigitRunWalk walkDigitRun(const std::vector<ScalarView>& words, std::size_t from);
std::optional<std::pair<Scalars, std::size_t>> endingInAt(std::optional<ScalarView> previous,
                                                          const std::vector<ScalarView>& words, std::size_t from);

}  // namespace vd::speech::SembrikTextRewriter
