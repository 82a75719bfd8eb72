// The word rewriter and its readers, one table per reader: numbers,
// amounts, digit runs, card endings, dashed digits, abbreviations,
// stretched words, slash pairs and symbols.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Text.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextRewriter.hpp"
#include "tests/speech/TTS/PocketTTS/Sembrik/SembrikTestSupport.hpp"

namespace {

using namespace vd::speech;
namespace rw = SembrikTextRewriter;

using test::kNone;
using test::ReaderCase;

// The result owns its code points, so a caller that keeps a view of it must first store it in a
// variable.
std::u32string scalars(std::string_view text) { return vd::text::codePoints(text); }

// Reader may be a plain function or a lambda, as long as it takes the word and returns an optional
// string. A reading that really was "-" would look the same as no reading, so no row can expect
// that text.
template <typename Reader>
void expectReadings(Reader reader, std::initializer_list<ReaderCase> cases) {
    // The string made by scalars lives until the end of the whole expression, long enough for a
    // reader that takes a view of it.
    for (const auto& c : cases) EXPECT_EQ(test::readingText(reader(scalars(c.word))), c.expected) << c.word;
}

// Each piece is copied into a string of its own, because `all` ends with this function and views
// into it would dangle.
std::vector<std::u32string> wordsOf(std::string_view text) {
    const std::u32string all = scalars(text);
    std::vector<std::u32string> words;
    for (const auto w : SembrikScalar::split(all, U' ')) words.emplace_back(w);
    return words;
}

// The views borrow from the given strings, so the vector has to outlive them and stay unchanged.
// Passing a temporary is fine only within a single expression.
std::vector<std::u32string_view> views(const std::vector<std::u32string>& words) {
    return {words.begin(), words.end()};
}

// Plain numbers from 1900 to 2099 may be years and keep their digits, so 1999 stays while 1899 and
// 2100 are split into thousands. A comma marks a quantity, which is why "1,999" becomes "1
// thousand 999". Groups of zeros are passed over: "1,000,000,005" is "1 billion 5". Leading zeros
// switch to reading digit by digit, as in "007".
TEST(SembrikNumbers, ReadsNumbersAsNumeralsAndThousandsGroups) {
    // A range is read only when it rises, so "20-10" gets no reading, and neither do "5-10" with
    // its single digit and "010-20" with its leading zero. In a year span a short end is compared
    // with the last two digits of the start: 95 follows 90 in "1990-95", but "1995-90" falls.
    // "2150-2160" rises too, yet lies outside the years.
    expectReadings(rw::numbers, {
                                    {"0", "0"},
                                    {"00", "zero zero"},
                                    {"007", "zero zero seven"},
                                    {"007!", "zero zero seven!"},
                                    {"-0.5", "minus 0 point 5"},
                                    {"-", kNone},
                                    {"1999", "1999"},
                                    {"2099", "2099"},
                                    {"1899", "1 thousand 899"},
                                    {"2100", "2 thousand 100"},
                                    {"1000", "1 thousand"},
                                    {"2,000", "2 thousand"},
                                    {"2000", "2000"},
                                    {"1,999", "1 thousand 999"},
                                    {"1,000,000,005", "1 billion 5"},
                                    {"1,234,567.89", "1 million 234 thousand 567 point 89"},
                                    {"999,999,999,999", "999 billion 999 million 999 thousand 999"},
                                    {"3.14", "3 point 14"},
                                    {"0.05", "0 point 05"},
                                    {"5,", "5,"},
                                    {"5.", "5."},
                                    {"5...", "5..."},
                                    {"5.x", kNone},
                                    {"5x", kNone},
                                    {",", kNone},
                                    // Ranges and year spans.
                                    {"10-20", "10 to 20"},
                                    {"10-20.", "10 to 20."},
                                    {"20-10", kNone},
                                    {"5-10", kNone},
                                    {"010-20", kNone},
                                    {"1990-95", "1990 to 95"},
                                    {"1995-90", kNone},
                                    {"2020-2024", "2020 to 2024"},
                                    {"2024-2020", kNone},
                                    {"2150-2160", kNone},
                                    // A number before a hyphenated word.
                                    {"1000-page", "1 thousand-page"},
                                    {"5-year", "5-year"},
                                    {"-page", kNone},
                                });
}

// The bound is exact: 999999999999 is read and one more is refused. The 19-digit rows sit on
// either side of the largest signed 64-bit value, 9223372036854775807, where careless parsing
// would overflow.
TEST(SembrikNumbers, LeavesNumbersTooLargeToReadAlone) {
    // A trillion and more, and digit strings beyond 64 bits, are not numbers
    // here: nothing may wrap around.
    expectReadings(rw::numbers, {
                                    {"1,000,000,000,000", kNone},
                                    {"1000000000000", kNone},
                                    {"9223372036854775807", kNone},
                                    {"9223372036854775808", kNone},
                                    {"-9223372036854775809", kNone},
                                    {"99999999999999999999999999999999", kNone},
                                    {"999999999999", "999 billion 999 million 999 thousand 999"},
                                });
    // 18446744073709551617 is 2 to the power of 64 plus 1, so an unsigned parse that wrapped would
    // see 1 and speak of a single dollar. In the last row the digits alone pass a trillion, before
    // the "k" multiplies them.
    expectReadings(rw::currency, {
                                     {"$99999999999999999999", kNone},
                                     {"$18446744073709551617.50", kNone},
                                     {"$9999999999999k", kNone},
                                 });
}

// Exactly two decimals are read as cents, and a part that is zero is left out: "$1.00" is "1
// dollar" and "$0.99" is "99 cents". One decimal is read with "point". With uneven commas, as in
// "$12,34.56", the commas are dropped but the decimals are no longer taken for cents.
TEST(SembrikNumbers, ReadsAmounts) {
    // A size letter must end the word apart from punctuation, so "£3k," is read with its comma
    // kept and "$5mx" is refused. The minus may stand on either side of the sign, and yen has no
    // plural.
    expectReadings(rw::currency, {
                                     {"$5", "5 dollars"},
                                     {"$1", "1 dollar"},
                                     {"$1.", "1 dollar."},
                                     {"50¢", "50 cents"},
                                     {"1¢", "1 cent"},
                                     {"¥100", "100 yen"},
                                     {"¥1", "1 yen"},
                                     {"£2", "2 pounds"},
                                     {"5€", "5 euros"},
                                     {"5$.", "5 dollars."},
                                     {"-$5", "minus 5 dollars"},
                                     {"$-5", "minus 5 dollars"},
                                     {"$5.5", "5 point 5 dollars"},
                                     {"$5.50", "5 dollars and 50 cents"},
                                     {"$1.00", "1 dollar"},
                                     {"$0.99", "99 cents"},
                                     {"$0.01", "1 cent"},
                                     {"$1.01", "1 dollar and 1 cent"},
                                     {"$2.05", "2 dollars and 5 cents"},
                                     {"€1,234.56", "1 thousand 234 euros and 56 cents"},
                                     {"$12,34.56", "1 thousand 234 point 56 dollars"},
                                     {"$.50", kNone},
                                     {"$5m", "5 million dollars"},
                                     {"$2.5bn", "2 point 5 billion dollars"},
                                     {"£3k,", "3 thousand pounds,"},
                                     {"$1M", "1 million dollars"},
                                     {"$5mx", kNone},
                                     {"$", kNone},
                                     {"$x", kNone},
                                     {"5", kNone},
                                 });
}

// At least three groups are needed, so "1-800" is left alone. A four-digit group is spelled out
// while shorter ones stay whole: "555-123-4567" gives "555 123 4 5 6 7". Underscores are spoken,
// dashes become spaces. Dates in dashes are refused with the year at either end, while "12-34-56",
// whose 34 is neither a day nor a month, is read.
TEST(SembrikNumbers, ReadsDashedDigitsButLeavesDates) {
    // The rows with a doubled, leading or trailing dash have an empty group, and "1-a-2" has one
    // that is not digits; a single bad group refuses the whole word.
    expectReadings(rw::dashedDigits, {
                                         {"555-123-4567", "555 123 4 5 6 7"},
                                         {"555-123-4567.", "555 123 4 5 6 7."},
                                         {"1_000_000", "1 underscore 000 underscore 000"},
                                         {"2024_01_15", "2 0 2 4 underscore 01 underscore 15"},
                                         {"12-34-56", "12 34 56"},
                                         {"2024-01-15", kNone},
                                         {"15-01-2024", kNone},
                                         {"01-15-24", kNone},
                                         {"1-800", kNone},
                                         {"1--2-3", kNone},
                                         {"-1-2", kNone},
                                         {"1-2-", kNone},
                                         {"1-a-2", kNone},
                                     });
}

TEST(SembrikNumbers, ReadsPhoneLikeDigitRuns) {
    struct Case {
        std::string_view words;
        std::string_view expected;
        // Counts the words the reading replaces, from the first one on, so a caller knows where to
        // go on; 0 goes with no reading.
        std::size_t consumed;
    };
    // Two plain words such as "12 34" are not enough, but a leading zero or plus makes two
    // suffice. Three years in a row are left alone, yet a following "0800" turns all four words
    // into a run. A comma closes the run: "1 2 3, 4" consumes 3 words and leaves the 4.
    const Case cases[] = {
        {"+1 555 123 4567.", "plus one, five five five, one two three, four five six seven.", 4},
        {"020 7946 0018", "zero two zero, seven nine four six, zero zero one eight", 3},
        {"020 7946", "zero two zero, seven nine four six", 2},
        {"+44 20 is", "plus four four, two zero", 2},
        {"1 2 3, 4", "one, two, three,", 3},
        {"A12 B34 C56", "A one two, B three four, C five six", 3},
        {"12 34", kNone, 0},
        {"1999 2000 2001", kNone, 0},
        {"1999 2000 2001 0800", "one nine nine nine, two zero zero zero, two zero zero one, zero eight zero zero", 4},
        {"555 abc 123", kNone, 0},
        {"5", kNone, 0},
        {"+", kNone, 0},
        {"123456789 1 2", kNone, 0},
    };
    for (const auto& c : cases) {
        const auto words = wordsOf(c.words);
        // The views point into `words`, which is why it is a named variable and not a temporary
        // inside the call.
        const auto reading = rw::digitRun(views(words));
        EXPECT_EQ(reading ? vd::text::encodeUtf8(reading->first) : std::string(kNone), c.expected) << c.words;
        EXPECT_EQ(reading ? reading->second : 0, c.consumed) << c.words;
    }
}

TEST(SembrikNumbers, ReadsCardEndingsAfterTheWordEnding) {
    struct Case {
        // No value stands for the start of the text, where there is no word before "in".
        std::optional<std::string_view> previous;
        std::string_view words;
        std::string_view expected;
    };
    // The word before may be "ending", "ends" or "ended", with a capital allowed, but not "end";
    // "in" itself must be lower case. Dashes between digits vanish and a letter at the end is said
    // last, so "-45-21X" gives "four five two one X", while a letter among the digits, as in
    // "-45x1", refuses the word.
    const Case cases[] = {
        {"ending", "in -4521.", "in four five two one."},
        {"Ends", "in -45-21X", "in four five two one X"},
        {"ended", "in -0", "in zero"},
        {"end", "in -4521", kNone},
        {std::nullopt, "in -4521", kNone},
        {"ending", "in -ABC", kNone},
        {"ending", "in 4521", kNone},
        {"ending", "in", kNone},
        {"ending", "In -4521", kNone},
        {"ending", "in -45x1", kNone},
    };
    for (const auto& c : cases) {
        const auto words = wordsOf(c.words);
        // Holds the decoded previous word so that the optional view passed to endingIn has
        // something to point at for the length of the call.
        std::optional<std::u32string> previous;
        if (c.previous) previous = scalars(*c.previous);
        const auto reading =
            rw::endingIn(previous ? std::optional<std::u32string_view>(*previous) : std::nullopt, views(words));
        EXPECT_EQ(reading ? vd::text::encodeUtf8(reading->first) : std::string(kNone), c.expected) << c.words;
        // The count exists only with a reading, and opening an empty optional would be undefined.
        // It is 2 for "in" and the number; the previous word is only looked at, not replaced.
        if (reading) {
            EXPECT_EQ(reading->second, 2u);
        }
    }
}

// The abbreviation's own full stop is absorbed and later punctuation is kept: "approx.," becomes
// "approximately,". Some entries work without the stop, as "Sgt" does, but "Jan" needs it, since
// it may be a name. Case matters as well: "jan." is left alone, while "W/" carries its capital
// over to "With".
TEST(SembrikWords, ExpandsOnlyTheListedAbbreviations) {
    expectReadings(rw::abbreviations, {
                                          {"approx.,", "approximately,"},
                                          {"Sgt.", "Sergeant"},
                                          {"Sgt", "Sergeant"},
                                          {"Dec.!", "December!"},
                                          {"Sept.", "September"},
                                          {"w/o", "without"},
                                          {"W/", "With"},
                                          {"Lt", "Lieutenant"},
                                          {"Jan", kNone},
                                          {"jan.", kNone},
                                          {"Mr.", kNone},
                                          {"St.", kNone},
                                          {"May", kNone},
                                          {"Déc.", kNone},
                                      });
}

// A letter repeated three times or more shrinks to one, and a double is normal spelling, so "soo"
// stays. No dictionary is consulted, hence "cooool" becomes "col". Words in capitals, words
// holding a digit and "hmmm" are left as they are.
TEST(SembrikWords, ShrinksStretchedWords) {
    expectReadings(rw::elongations, {
                                        {"sooo", "so"},
                                        {"Whoooa!", "Whoa!"},
                                        {"ahhh", "ah"},
                                        {"cooool", "col"},
                                        {"yeees", "yes"},
                                        {"sooo...", "so..."},
                                        {"wwwhat", "what"},
                                        {"hmmm", kNone},
                                        {"NOOOO", kNone},
                                        {"soo", kNone},
                                        {"sooo5", kNone},
                                        {"", kNone},
                                    });
}

TEST(SembrikWords, SplitsSlashPairsOfWords) {
    struct Case {
        std::string_view word;
        // An empty list means that the word must not be split.
        std::vector<std::string_view> parts;
    };
    // Both sides must be words, so units such as "km/h", single letters, digits and an empty side
    // as in "and/" refuse the split. Punctuation stays with the last part.
    const Case cases[] = {
        {"he/she.", {"he", "she."}},
        {"and/or", {"and", "or"}},
        {"yes/no/maybe!)", {"yes", "no", "maybe!)"}},
        {"été/hiver", {"été", "hiver"}},
        {"km/h", {}},
        {"miles/hr", {}},
        {"1/2", {}},
        {"a/b", {}},
        {"and/", {}},
        {"plain", {}},
    };
    for (const auto& c : cases) {
        const auto parts = rw::splitSlash(scalars(c.word));
        std::vector<std::string> got;
        // Without a split `got` stays empty and matches an empty row; an optional holding an empty
        // list would pass just the same.
        if (parts) {
            for (const auto& p : *parts) got.push_back(vd::text::encodeUtf8(p));
        }
        EXPECT_EQ(got, std::vector<std::string>(c.parts.begin(), c.parts.end())) << c.word;
    }
}

TEST(SembrikWords, SpellsSymbolsAsTheLastResort) {
    // spellSymbols returns a string in every case, so the lambda wraps it in an optional to fit
    // the shared helper. An untouched word therefore shows up as itself and not as kNone. What
    // follows a plus is read as a number in turn: "+5,000" gives "plus 5 thousand".
    expectReadings([](const std::u32string& w) { return std::optional(rw::spellSymbols(w)); },
                   {
                       {"and/or", "and or"},
                       {"A+B", "A plus B"},
                       {"A@B", "A at B"},
                       {"x@y", "x at y"},
                       {"+1", "plus 1"},
                       {"C++", "C plus plus"},
                       {"+5,000", "plus 5 thousand"},
                       {"$5/$6", "$5/$6"},
                       {"plain", "plain"},
                   });
}

// These rows check what single-word tables cannot: readers that take several words and the order
// in which they get their turn. "$5 million." must be taken as one amount, or it would come out as
// dollars followed by a stray "million". Only the full words join this way, so "€2 bn" and "$5
// millions" keep their second word.
TEST(SembrikRewriter, AppliesTheReadersInOrder) {
    // `word` holds a whole text here, and since rewriteText gives back text even when no reader
    // applies, unchanged rows repeat their input instead of using kNone.
    const ReaderCase cases[] = {
        {"", ""},
        {"... !! ?", "... !! ?"},
        {"Lt Col. Smith", "Lieutenant Colonel. Smith"},
        {"Lt. Col.", "Lieutenant Colonel"},
        {"Lt", "Lieutenant"},
        {"$5 million.", "5 million dollars."},
        {"€2 billion", "2 billion euros"},
        {"€2 bn", "2 euros bn"},
        {"$5 millions", "5 dollars millions"},
        {"$5m", "5 million dollars"},
        {"12 34", "12 34"},
        {"2024-01-15 1-800 1/2", "2024-01-15 1-800 1/2"},
        {"card ending in -4521, thanks", "card ending in four five two one, thanks"},
        {"x@y", "x at y"},
        {"w/o it", "without it"},
    };
    for (const auto& c : cases) EXPECT_EQ(vd::text::encodeUtf8(rw::rewriteText(scalars(c.word))), c.expected) << c.word;
}

}  // namespace
