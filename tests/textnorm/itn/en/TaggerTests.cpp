// The spoken-to-written taggers, one table of cases each: spoken text in,
// the written form (or no answer) out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/textnorm/TaggerTable.hpp"
#include "textnorm/itn/en/taggers.hpp"

namespace {

using namespace vd::textnorm;
using namespace vd::textnorm::itn::en;
using vd::textnorm::test::expectTable;
using vd::textnorm::test::none;

// Turns the reader's number into text so that the table can compare strings. The values reach the
// signed 128-bit range, for which std::to_string has no overload. A missing answer stays apart
// from a zero: "oh" gives none, "zero" gives "0".
std::optional<std::string> readNumber(std::string_view text) {
    const auto v = cardinal::words_to_number(text);
    // The explicit std::optional is needed because a plain string and std::nullopt have no common
    // type for the conditional.
    return v ? std::optional(decimalText(*v)) : std::nullopt;
}

// The same wrapper around the other reader, which sets spoken groups side by side where
// words_to_number adds them.
std::optional<std::string> readAviation(std::string_view text) {
    const auto v = cardinal::words_to_number_aviation(text);
    return v ? std::optional(decimalText(*v)) : std::nullopt;
}

// Fixes the reader argument, so that the function has the one-argument shape expectTable is given
// for the other taggers.
std::optional<std::string> cardinalTagger(std::string_view text) {
    return cardinal::parse_with_reading(text, cardinal::words_to_number);
}

TEST(ItnCardinal, ReaderGrammar) {
    // Scales multiply what stands before them and the products are added: "two crore fifty lakh"
    // is 2 x 10000000 + 50 x 100000 = 25000000. Words without a scale are added too, so "twenty
    // twenty" is 40 and "nineteen eighty four" is 19 + 80 + 4 = 103; reading those as years is
    // left to the date tagger. Single digits are the exception and join up: "one two three" is
    // 123. A bare scale counts once, yet "a", "and" and "oh" alone are no number.
    expectTable(readNumber, {
                                {"two hundred five", "205"},
                                {"two thousand three hundred five", "2305"},
                                {"one hundred thousand", "100000"},
                                {"two crore fifty lakh", "25000000"},
                                {"two lakh fifty thousand", "250000"},
                                {"three crore", "30000000"},
                                {"a hundred", "100"},
                                {"hundred", "100"},
                                {"a thousand", "1000"},
                                {"a", none},
                                {"and", none},
                                {"", none},
                                {"one hundred and five", "105"},
                                {"fifteen hundred", "1500"},
                                {"twenty hundred", "2000"},
                                {"twenty one hundred", "2100"},
                                {"nineteen hundred eighty four", "1984"},
                                {"nineteen hundred oh five", "1905"},
                                {"twenty hundred twenty", "2020"},
                                {"oh seven", "7"},
                                {"one two three", "123"},
                                {"zero oh one", "1"},
                                {"oh", none},
                                {"o", none},
                                {"zero", "0"},
                                {"twenty-five", none},
                                {"Twenty Five", "25"},
                                {"twenty twenty", "40"},
                                {"nineteen eighty four", "103"},
                                {"one thousand million", "1001000"},
                                {"two thousand one million", "1002000"},
                                {"zero thousand", "1000"},
                                {"fifteen hundred thousand", "2500"},
                                {"one sextillion", "1000000000000000000000"},
                                {"five apples", none},
                            });
}

TEST(ItnCardinal, DigitRunsStopAtTheSigned128BitRange) {
    // 170141183460469231731687303715884105727 is the largest value.
    const std::string digitWords[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    // Takes decimal digits only: each character less '0' is used as an index into the ten words,
    // without a check.
    const auto spoken = [&](std::string_view digits) {
        std::string out;
        for (const char c : digits) out += (out.empty() ? "" : " ") + digitWords[c - '0'];
        return out;
    };
    EXPECT_EQ(readNumber(spoken("170141183460469231731687303715884105727")), "170141183460469231731687303715884105727");
    // One more than the largest value, with the same 39 digits, so counting digits alone could not
    // tell the two apart.
    EXPECT_EQ(readNumber(spoken("170141183460469231731687303715884105728")), std::nullopt);
    // All nines still fit here because the number is one digit shorter than the largest value.
    EXPECT_EQ(readNumber(spoken("99999999999999999999999999999999999999")), "99999999999999999999999999999999999999");
    // Leading zeros must not count towards the length limit: the run has more than 39 words but
    // its value is 42.
    EXPECT_EQ(readNumber(spoken("0000000000000000000000000000000000000000000000000000042")), "42");
    // Ten thousand digit words: refused by their count, never built.
    EXPECT_EQ(readNumber(spoken(std::string(10000, '7'))), std::nullopt);
}

TEST(ItnCardinal, AccumulationBeyondTheRangeDeclines) {
    std::string hundreds = "one";
    // Each "hundred" multiplies again, so twenty of them make 10^40, while the largest value is
    // about 1.7 x 10^38.
    for (int i = 0; i < 20; ++i) hundreds += " hundred";
    EXPECT_EQ(readNumber(hundreds), std::nullopt);
    // 10^18 hundreds times a sextillion is 10^39, past the largest value.
    EXPECT_EQ(readNumber("one hundred hundred hundred hundred hundred hundred hundred hundred hundred sextillion"),
              std::nullopt);
    // One "hundred" fewer than above: 10^16 times 10^21 is 10^37, which fits, hence a 1 and 37
    // zeros.
    EXPECT_EQ(readNumber("one hundred hundred hundred hundred hundred hundred hundred hundred sextillion"),
              "1" + std::string(37, '0'));
    // A long chain of "fifteen hundred" pairs is read in a loop: no deep
    // recursion, and the sum is right.
    std::string chain;
    for (int i = 0; i < 50000; ++i) chain += "fifteen hundred ";
    // Each "fifteen" after a "hundred" opens a new group that is added to the sum, so the total is
    // 1500 x 50000 = 75000000.
    EXPECT_EQ(readNumber(chain), std::to_string(1500LL * 50000));
    // One unknown word at the very end discards the whole reading; the sum so far is not returned.
    EXPECT_EQ(readNumber(chain + "bananas"), std::nullopt);
}

TEST(ItnCardinal, AviationReader) {
    // Groups are written side by side: "seven forty seven" is 7 and 47, so 747; "twenty twenty
    // one" is 20 and 21, so 2021; "twenty zero" is 20 and 0, so 200. Tens still take a following
    // unit, which is why "twenty five" is 25 and not 205. An unknown word such as "heavy" declines
    // the whole text, even after a number that reads.
    expectTable(readAviation, {
                                  {"one one zero", "110"},
                                  {"five hundred", "500"},
                                  {"twenty five", "25"},
                                  {"flight", none},
                                  {"seven forty seven", "747"},
                                  {"twenty twenty one", "2021"},
                                  {"one twenty", "120"},
                                  {"ten fifteen", "1015"},
                                  {"twenty zero", "200"},
                                  {"eleven twelve", "1112"},
                                  {"seven forty seven heavy", none},
                              });
}

TEST(ItnCardinal, ParseWithReading) {
    // An unchanged text is an answer too, different from none: "zero" comes back as "zero", and
    // "Twelve" and "TWELVE" keep their spelling while "twelve" becomes 12. That protection does
    // not reach "One", which becomes 1. The sign is put in front of the written digits, so "minus
    // zero" gives "-0", and a sign without a number gives none. Outer spaces are dropped.
    expectTable(cardinalTagger, {
                                    {"zero", "zero"},
                                    {"Zero", "Zero"},
                                    {"minus five", "-5"},
                                    {"negative five", "-5"},
                                    {"negative", none},
                                    {"minus zero", "-0"},
                                    {"Twelve", "Twelve"},
                                    {"TWELVE", "TWELVE"},
                                    {"twelve", "12"},
                                    {"One", "1"},
                                    {"Twelve apostles", none},
                                    {"one million", "1000000"},
                                    {"  two hundred five  ", "205"},
                                });
}

// A phrase the sentence search may read in one piece, however long: the
// number its words say, and what the reader makes of it.
TEST(ItnCardinal, WholeNumbers) {
    struct Case {
        std::string_view text;
        std::size_t words;  // of the longest whole number from the first word
    };
    // The count includes the sign and an inner "and", but not an "and" that no number follows:
    // "seven hundred and" counts 2. "twenty twenty" counts 1, although the reader would add it up
    // to 40, because the second "twenty" cannot continue the first. Zero means that no whole
    // number starts at the first word; "zero thousand" gets 0, not 1 for its "zero".
    const Case cases[] = {
        {"seven hundred and twenty six people", 5},
        {"Two Hundred Seven Thousand Eight Hundred Twenty One", 8},
        {"one hundred one thousand one hundred and one", 8},
        {"minus nine oh five", 4},
        {"a thousand and five", 4},
        {"twelve hundred thirty four", 4},
        {"two crore fifty lakh", 4},
        // The reader adds "fifteen hundred thousand" up to 2500, and scales
        // must fall: the longest whole number is shorter.
        {"fifteen hundred thousand", 2},
        {"one thousand million", 2},
        {"seven hundred and", 2},
        {"twenty twenty", 1},
        {"a", 0},
        {"and seven", 0},
        {"minus", 0},
        {"zero thousand", 0},
        {"people", 0},
    };
    for (const auto& c : cases) {
        // Lowered beforehand because the table holds capitalised phrases, whereas
        // whole_number_length is given lower-case words throughout this test.
        const std::string l = lower(c.text);
        EXPECT_EQ(cardinal::whole_number_length(words(l)), c.words) << c.text;
    }
    // Takes the text itself rather than a word list and ignores spaces at both ends. It holds only
    // if the number uses up all the words: below, "people" is a sixth word after a number of five.
    EXPECT_TRUE(cardinal::is_whole_number(" seven hundred and twenty six "));
    EXPECT_FALSE(cardinal::is_whole_number("seven hundred and twenty six people"));
    // Thirty-nine digit words still read; a fortieth leaves the longest
    // run that does.
    std::string digits;
    for (int i = 0; i < 40; ++i) digits += i ? " nine" : "one";
    // The first 39 words would be a 1 and 38 nines, about 2.0 x 10^38, past the largest value of
    // about 1.7 x 10^38. The first 38 words are below 2 x 10^37 x 10 and are the longest run that
    // fits.
    EXPECT_EQ(cardinal::whole_number_length(words(digits)), 38u);
}

// Matches lower-case words only: "One" gives nothing, so text has to be lowered before it gets
// here. Both "o" and "oh" stand for '0', and "ten" is refused because it would need two
// characters.
TEST(ItnCardinal, SingleDigitChar) {
    EXPECT_EQ(cardinal::single_digit_char("o"), '0');
    EXPECT_EQ(cardinal::single_digit_char("oh"), '0');
    EXPECT_EQ(cardinal::single_digit_char("nine"), '9');
    EXPECT_EQ(cardinal::single_digit_char("ten"), std::nullopt);
    EXPECT_EQ(cardinal::single_digit_char("One"), std::nullopt);
}

TEST(ItnOrdinal, Table) {
    // The suffix follows the last digit except for 11, 12 and 13, also after hundreds: 21st and
    // 101st, but 111th, 112th and 113th. A number before "hundredth" or "thousandth" multiplies,
    // so "two thousandth" is 2 x 1000. After tens only a unit fits, hence none for "twenty
    // twelfth", and "three fifth" is not added up to 8th. In the last row 9 x 10^18 still fits in
    // 64 bits by itself; it is "billionth" that takes it out of range.
    expectTable(ordinal::parse, {
                                    {"first", "1st"},
                                    {"second", "2nd"},
                                    {"third", "3rd"},
                                    {"fourth", "4th"},
                                    {"eleventh", "11th"},
                                    {"twelfth", "12th"},
                                    {"thirteenth", "13th"},
                                    {"zeroth", "0th"},
                                    {"hundredth", "100th"},
                                    {"twenty first", "21st"},
                                    {"twenty second", "22nd"},
                                    {"twenty third", "23rd"},
                                    {"one hundred and first", "101st"},
                                    {"one hundred eleventh", "111th"},
                                    {"one hundred twelfth", "112th"},
                                    {"one hundred twentieth", "120th"},
                                    {"one hundred and thirteenth", "113th"},
                                    {"three hundredth", "300th"},
                                    {"two thousandth", "2000th"},
                                    {"three fifth", none},
                                    {"twenty twelfth", none},
                                    {"a hundredth", none},
                                    {"fifth grade", none},
                                    {"Twenty First", "21st"},
                                    // Beyond the signed 64-bit range: declined, not wrapped.
                                    {"one sextillion billionth", none},
                                    {"nine quintillion billionth", none},
                                });
}

TEST(ItnDecimal, Table) {
    // Words after "point" are written as digits in a row, so "fourteen" and "one four" both give
    // ".14", and nothing is put before a leading point. With a scale the word stays as spoken,
    // including its case, and only the number before it becomes digits: "2 Million". A sign is
    // accepted with "point" but not with a scale alone, so "minus five million" gives none. A
    // plain "three" has neither point nor scale and is declined.
    expectTable(decimal::parse, {
                                    {"three point one four", "3.14"},
                                    {"zero point oh five", "0.05"},
                                    {"point five", ".5"},
                                    {"minus point five", "-.5"},
                                    {"negative two point five", "-2.5"},
                                    {"three point fourteen", "3.14"},
                                    {"two point five five", "2.55"},
                                    {"two point five million", "2.5 million"},
                                    {"five million", "5 million"},
                                    {"twenty five thousand", "25 thousand"},
                                    {"one hundred thousand", "100 thousand"},
                                    {"five thousand", "5 thousand"},
                                    {"Two Million", "2 Million"},
                                    {"fivemillion", "5 million"},
                                    {"thousand", none},
                                    {"a million", none},
                                    {"minus five million", none},
                                    {"one point", none},
                                    {"three point apples", none},
                                    {"three", none},
                                });
}

TEST(ItnFraction, Table) {
    // The denominator has to be plural unless the numerator is one: "two third" gives none, "one
    // third" and "one thirds" both give 1/3. Some singulars are declined even after one, such as
    // "one hundredth" and "one second". The text is split at its last word, so "twenty one
    // fortieths" is 21 over 40. Results are not reduced: "five hundredths" stays 5/100. A zero
    // numerator gives none.
    expectTable(fraction::parse, {
                                     {"three quarters", "3/4"},
                                     {"three halves", "3/2"},
                                     {"five hundredths", "5/100"},
                                     {"twenty one fortieths", "21/40"},
                                     {"one third", "1/3"},
                                     {"one thirds", "1/3"},
                                     {"two thirds", "2/3"},
                                     {"two third", none},
                                     {"a half", none},
                                     {"zero thirds", none},
                                     {"one hundredth", none},
                                     {"one hundredths", "1/100"},
                                     {"one halfs", none},
                                     {"one second", none},
                                     {"quarter", none},
                                     // A mixed number is no plain fraction.
                                     {"one and a half", none},
                                     {"two and three quarters", none},
                                 });
}

TEST(ItnMoney, Table) {
    // Cents fill two places, so five cents after one dollar is "$1.05" and alone "$0.05"; 150
    // cents are declined, not carried over into dollars. Without a scale, small groups join as
    // prices are spoken: "two ninety nine dollars" is 2 and 99, so $299. Digits after "point" are
    // kept as spoken, so "five zero" gives "$2.50" with its zero, but "point fifty" gives none
    // although the decimal tagger takes "point fourteen". "won" reads only with a scale, and yuan
    // stays a word after the number.
    expectTable(money::parse, {
                                  {"five dollars and fifty cents", "$5.50"},
                                  {"one dollar and five cents", "$1.05"},
                                  {"twenty united states dollars and ten cents", "$20.10"},
                                  {"five dollars fifty cents", "$5.50"},
                                  {"five dollars fifty", "$5.50"},
                                  {"five dollars and fifty", "$5.50"},
                                  {"fifty cents", "$0.50"},
                                  {"five cents", "$0.05"},
                                  {"one cent", "$0.01"},
                                  {"one cents", "$0.01"},
                                  {"one dollar", "$1"},
                                  {"one dollars", none},
                                  {"two dollar", "$2"},
                                  {"a dollar", none},
                                  {"zero dollars", "$0"},
                                  {"five dollars", "$5"},
                                  {"fifteen hundred dollars", "$1500"},
                                  {"twenty five hundred dollars", "$2500"},
                                  {"five fifty dollars", "$550"},
                                  {"two ninety nine dollars", "$299"},
                                  {"one thousand five hundred dollars", "$1500"},
                                  {"five dollars and one hundred fifty cents", none},
                                  {"one hundred fifty cents", none},
                                  {"two point five million dollars", "$2.5 million"},
                                  {"two million dollars", "$2 million"},
                                  {"Two Million Dollars", "$2 Million"},
                                  {"Five Million Dollars", "$5 Million"},
                                  {"two point five zero dollars", "$2.50"},
                                  {"two point fifty dollars", none},
                                  {"point five dollars", "$.5"},
                                  {"five million won", "\u20A95 million"},
                                  {"three billion yen", "\u00A53 billion"},
                                  {"ten million yuan", "10 million yuan"},
                                  {"two point five billion yuan", "2.5 billion yuan"},
                                  {"five won", none},
                                  {"five apples", none},
                                  // Beyond 64 bits the amount does not read.
                                  {"one sextillion dollars", none},
                              });
}

TEST(ItnMeasure, Table) {
    // Some rates have a symbol of their own and others are put together from their parts: "miles
    // per hour" is "mph", but the singular "mile per hour" becomes "mi/h"; gigabits give "gbps"
    // and kilobits "kb/s". "square" turns into "sq" before feet and into a raised 2 after metric
    // units. "minus" is accepted as a sign and "negative" is not. A unit needs a number in front,
    // and one outside the table, such as decimeters, declines the phrase.
    expectTable(measure::parse, {
                                    {"five kilometers", "5 km"},
                                    {"sixty kilometers per hour", "60 km/h"},
                                    {"ten square feet", "10 sq ft"},
                                    {"two square kilometers", "2 km\u00B2"},
                                    {"three cubic meters", "3 m\u00B3"},
                                    {"minus five degrees celsius", "-5 \u00B0C"},
                                    {"sixty miles per hour", "60 mph"},
                                    {"minus five miles per hour", "-5 mph"},
                                    {"one mile per hour", "1 mi/h"},
                                    {"five per square kilometer", "5 /km\u00B2"},
                                    {"one hundred kilobits per second", "100 kb/s"},
                                    {"five gigabits per second", "5 gbps"},
                                    {"five percent", "5 %"},
                                    {"two point five kilo watt hours", "2.5 kWh"},
                                    {"five watt hours", "5 Wh"},
                                    {"two kilograms force per square centimeter", "2 kgf/cm\u00B2"},
                                    {"one kilometer", "1 km"},
                                    {"five micrometers", "5 \u03BCm"},
                                    {"five", none},
                                    {"kilometers", none},
                                    {"negative five meters", none},
                                    {"five decimeters", none},
                                    {"five people per square kilometer", none},
                                });
    // Pins the size of the unit table, so adding or removing a mapping has to change this number
    // as well.
    EXPECT_EQ(measure::get_unit_mappings().size(), 90u);
    EXPECT_EQ(measure::get_unit_symbol("kilometer"), "km");
    EXPECT_EQ(measure::get_unit_symbol("hour"), "h");
    // Plural and British spellings are looked up too, here giving the plain "l"; an unknown unit
    // gives nullopt, not an empty symbol.
    EXPECT_EQ(measure::get_unit_symbol("litres"), "l");
    EXPECT_EQ(measure::get_unit_symbol("parsecs"), std::nullopt);
}

TEST(ItnTelephone, Table) {
    // Digits are grouped by how many there are: three stay together, seven split 3-4, ten split
    // 3-3-4, and eleven put the first digit before a ten-digit number. Two are too few. After
    // "plus" the first two digits are set apart as the country code, so "plus one two three" gives
    // "+12 3". "double five five" is 55 and 5, so 555. An ssn takes nine digits as 3-2-4 and eight
    // give none. Letters spelled out need a number beside them: "r t x four zero nine zero" reads,
    // "g p u" does not.
    expectTable(telephone::parse,
                {
                    {"five five five one two three four", "555-1234"},
                    {"one two", none},
                    {"nine one one", "911"},
                    {"five five five one two", "555-12"},
                    {"double five five", "555"},
                    {"triple seven", "777"},
                    {"triple twenty", none},
                    {"five hundred", none},
                    {"one oh one", "101"},
                    {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
                    {"eight hundred five five five one two three four", none},
                    {"eight zero zero five five five one two three four", "800-555-1234"},
                    {"one eight zero zero five five five one two three four", "1 800-555-1234"},
                    {"plus one two three", "+12 3"},
                    {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
                    {"one, two, three", none},
                    {"one two point three", none},
                    {"one nine two dot one six eight dot zero dot one", "192.168.0.1"},
                    {"one dot two", "1.2"},
                    {"one dot hello", none},
                    {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
                    {"SSN one two three four five six seven eight nine", "SSN is 123-45-6789"},
                    {"ssn one two three four five six seven eight", none},
                    {"r t x four zero nine zero", "RTX 4090"},
                    {"b twelve", "b 12"},
                    {"four x four", "4x4"},
                    {"one two three a b c", "123abc"},
                    {"g p u", none},
                });
}

TEST(ItnTelephone, ReadingsThatWouldDropWordsDecline) {
    // Compare "my ssn is ..." in the table above, where the leading words reappear in the answer.
    // Words that would not reappear, at the front, in the middle or at the end, make the tagger
    // decline instead.
    expectTable(telephone::parse, {
                                      // "call" would vanish from the number.
                                      {"call five five five one two three four", none},
                                      {"five five five banana one two three four", none},
                                      {"one nine two dot one six eight dot zero dot one please", none},
                                      // Ten digits are no social-security number.
                                      {"ssn one two three four five six seven eight nine zero", none},
                                  });
    // Returns bare digits: a leading "plus" is accepted but leaves no mark in the result, so a
    // caller that wants the sign must look for it separately. A "plus" further on makes the
    // sequence unreadable.
    EXPECT_EQ(telephone::parse_digit_sequence_with_double("plus one two three"), "123");
    // Here "double" repeats a two-digit word whole, 10 and 10, whereas telephone::parse declines
    // "triple twenty".
    EXPECT_EQ(telephone::parse_digit_sequence_with_double("double ten"), "1010");
    EXPECT_EQ(telephone::parse_digit_sequence_with_double("one plus two"), std::nullopt);
}

TEST(ItnDate, Table) {
    // A year is read as two halves, 19 and 84, or with "oh" as 19 and 05. Before "b c" the same
    // joining turns "forty four" into 40 and 04, so 4004, while "fifty" alone stays 50. "twenty
    // twenty" gives none by itself but is 2020 after a month or a day. The order of speech is
    // kept: "the fifth of january" puts the day first, "january fifth" the month. Days are not
    // checked against the calendar, so "may fortieth" gives 40, yet "january forty" is declined.
    expectTable(date::parse, {
                                 {"first quarter of twenty twenty four", "Q1 2024"},
                                 {"first quarter of hello", none},
                                 {"five hundred b c", "500BC"},
                                 {"nineteen eighty four a d", "1984AD"},
                                 {"forty four b c", "4004BC"},
                                 {"fifty b c", "50BC"},
                                 {"nineties", "90s"},
                                 {"nineteen nineties", "1990s"},
                                 {"twenty twenties", "2020s"},
                                 {"the nineties", none},
                                 {"mid nineties", none},
                                 {"the fifth of january", "5 january"},
                                 {"the fifth of january twenty twenty", "5 january 2020"},
                                 {"the twenty first of march", "21 march"},
                                 {"the twenty first of march twenty twenty", "21 march 2020"},
                                 {"january twenty twenty four", "january 2024"},
                                 {"january fifth", "january 5"},
                                 {"January fifth", "January 5"},
                                 {"march twenty first twenty twenty", "march 21 2020"},
                                 {"july four", "july 4"},
                                 {"may fortieth", "may 40"},
                                 {"january forty", none},
                                 {"jan fifth", none},
                                 {"january", none},
                                 {"twenty twenty", none},
                                 {"twenty ten", "2010"},
                                 {"ten fifty", none},
                                 {"two thousand", "2000"},
                                 {"one thousand", "1000"},
                                 {"nineteen oh five", "1905"},
                                 {"nineteen o five", "1905"},
                                 {"nineteen ninety", "1990"},
                                 {"twenty twenty four", "2024"},
                             });
    EXPECT_EQ(date::parse_year_number("nineteen eighty four"), 1984);
    // "and" is allowed after the thousands, giving 2000 + 5. A single group such as "twenty" is no
    // year, which is told by nullopt and not by 0.
    EXPECT_EQ(date::parse_year_number("two thousand and five"), 2005);
    EXPECT_EQ(date::parse_year_number("nineteen hundred"), 1900);
    EXPECT_EQ(date::parse_year_number("twenty"), std::nullopt);
}

TEST(ItnTime, Table) {
    // "to" counts back from the hour: "twenty minutes to six" is hour 6 - 1 and minute 60 - 20, so
    // 05:40, and "quarter to one" goes round to 12:45. "ten thirty" and "eleven fifteen" need "a
    // m" or "p m" behind them, while "ten oh five" and "two forty five" read alone. Hours are not
    // converted: "thirteen p m" stays 13:00 p.m. The suffix and the zone follow the case spoken,
    // and leading words such as "call me" are kept.
    expectTable(time::parse, {
                                 {"two thirty p m", "02:30 p.m."},
                                 {"three o'clock", "03:00"},
                                 {"three oclock", "03:00"},
                                 {"quarter past two", "02:15"},
                                 {"half past twelve", "12:30"},
                                 {"quarter to one", "12:45"},
                                 {"five to twelve", "11:55"},
                                 {"ten to three", "02:50"},
                                 {"twenty minutes to six", "05:40"},
                                 {"ten minutes to five", "04:50"},
                                 {"call me ten to three p m", "call me 02:50 p.m."},
                                 {"three", none},
                                 {"three p m", "03:00 p.m."},
                                 {"three P M", "03:00 P.M."},
                                 {"three in the evening", "03:00 p.m."},
                                 {"seven in the morning", "07:00 a.m."},
                                 {"seven thirty e s t", "07:30 est"},
                                 {"seven thirty p m E S T", "07:30 p.m. EST"},
                                 {"ten west", none},
                                 {"thirteen p m", "13:00 p.m."},
                                 {"forty p m", none},
                                 {"eleven fifteen", none},
                                 {"eleven fifteen p m", "11:15 p.m."},
                                 {"ten thirty", none},
                                 {"ten thirty a m", "10:30 a.m."},
                                 {"ten oh five", "10:05"},
                                 {"two sixty", none},
                                 {"nine o five", "09:05"},
                                 {"nine oh five", "09:05"},
                                 {"nine oh twelve", none},
                                 {"two forty five", "02:45"},
                                 {"half past", none},
                                 // No hour before zero, no time sixty minutes or more before an hour.
                                 {"quarter to zero", none},
                                 {"ten to zero", none},
                                 {"seventy to three", none},
                                 {"sixty minutes to three", none},
                             });
    // Hour and minute are padded to two digits each, and the hour is written as given, with no
    // change to a twelve-hour clock. Empty suffix and zone add nothing, not even a space, as the
    // next line shows.
    EXPECT_EQ(time::format_time(7, 5, "a.m.", ""), "07:05 a.m.");
    EXPECT_EQ(time::format_time(14, 0, "", ""), "14:00");
}

TEST(ItnElectronic, Table) {
    // Spelled letters are joined, and an "o" among them becomes a zero: "t o p" gives "t0p". "at"
    // alone is not enough; the domain needs a "dot", so "user at example" gives none. After a
    // slash, digit words run together as "/123", but a token already in digits keeps a space
    // before it, as "/ 123". Words after the address are kept, as in "example.com is down". A
    // protocol with nothing behind it, or a "dot" at the end, gives none.
    expectTable(electronic::parse, {
                                       {"user dot name at example dot com", "user.name@example.com"},
                                       {"h t t p s colon slash slash example dot com", "https://example.com"},
                                       {"http colon slash slash example dot com", "http://example.com"},
                                       {"w w w dot example dot com", "www.example.com"},
                                       {"t o p at example dot com", "t0p@example.com"},
                                       {"info at example dot co dot uk", "info@example.co.uk"},
                                       {"a.b. team at example dot com", "a.b. team@example.com"},
                                       {"dot at example dot com", "dot @example.com"},
                                       {"user at example", none},
                                       {"www dot example dot com", "www.example.com"},
                                       {"Example dot COM", "Example.COM"},
                                       {"example dot com slash one two three", "example.com/123"},
                                       {"example dot com slash 123", "example.com/ 123"},
                                       {"example dot com is down", "example.com is down"},
                                       {"a b c dot example dot com", "abc.example.com"},
                                       {"docs dot example dot com slash guide", "docs.example.com/guide"},
                                       {"hello world", none},
                                       {"hello dot", none},
                                       {"h t t p colon slash slash", none},
                                   });
    EXPECT_EQ(electronic::parse_domain_part_with_case("k box"), "kbox");
    // A capital standing alone is taken as a spelled letter and lowered, while the longer "Box"
    // keeps its capital.
    EXPECT_EQ(electronic::parse_domain_part_with_case("K Box"), "kBox");
    // This helper returns text directly, so empty input gives an empty string and not a missing
    // answer.
    EXPECT_EQ(electronic::parse_domain_part_with_case(""), "");
}

TEST(ItnWhitelist, Table) {
    // Only the first match is replaced: the second "doctor" in "my doctor and my doctor" stays.
    // Matching goes on past a rejected place, so "doctoral doctor" still changes its second word.
    // A hyphen ends a word and a letter does not, which separates "saint-tropez" from "saints". A
    // leading capital carries over to the replacement, and outer spaces are kept. "r t x" has to
    // be the whole text, so "an r t x card" is left alone, and a text with nothing to replace
    // gives none, not a copy of itself.
    expectTable(whitelist::parse, {
                                      {"Doctor Smith", "Dr. Smith"},
                                      {"doctor smith", "dr. smith"},
                                      {"For example", "E.g."},
                                      {"my doctor and my doctor", "my dr. and my doctor"},
                                      {"r t x", "RTX"},
                                      {"an r t x card", none},
                                      {"RTX", none},
                                      {"Café Doctor", "Café Dr."},
                                      {"s and p five hundred", "S&P 500"},
                                      {"seven eleven", "7-eleven"},
                                      {"plain words", none},
                                      {"  mister x  ", "  mr. x  "},
                                      // A phrase inside a longer word is left alone.
                                      {"saints", none},
                                      {"doctoral thesis", none},
                                      {"doctoral doctor", "doctoral dr."},
                                      {"saint-tropez", "st.-tropez"},
                                  });
}

TEST(ItnPunctuation, Table) {
    // The whole text has to be one name; case and outer spaces do not matter. Two names, or a name
    // after another word, give none, so a comma inside a sentence is not handled here. The
    // expected value for "back slash" is a single backslash, escaped in the source.
    expectTable(punctuation::parse, {
                                        {"Question Mark", "?"},
                                        {"ellipsis", "..."},
                                        {"slash", "/"},
                                        {"forward slash", "/"},
                                        {"back slash", "\\"},
                                        {" comma ", ","},
                                        {"comma comma", none},
                                        {"a comma", none},
                                    });
}

TEST(ItnWord, Table) {
    // Single letters are joined to the number without a space and keep their case. The telephone
    // tagger writes "b 12" for the same "b twelve", so the result for such text depends on which
    // tagger is asked. "bb" is no single letter, and "twelve thousand" is declined after one. A
    // closing mark is split off and set after a space, "25 !", but only behind a number that
    // reads; a mark alone gives none.
    expectTable(word::parse, {
                                 {"b twelve", "b12"},
                                 {"X Y seven", "XY7"},
                                 {"a five", "a5"},
                                 {"bb twelve", none},
                                 {"b twelve thousand", none},
                                 {"twenty five!", "25 !"},
                                 {"five apples!", none},
                                 {"!", none},
                             });
}

}  // namespace
