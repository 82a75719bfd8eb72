// The written-to-spoken taggers, one table of cases each: written text in,
// the spoken words (or no answer) out; and the number vocabulary against
// python3-num2words.

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/textnorm/TaggerTable.hpp"
#include "tests/support/ChildProcess.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace {

using namespace vd::textnorm;
using namespace vd::textnorm::tn::en;
using vd::textnorm::test::expectTable;
using vd::textnorm::test::none;

// Two cardinal styles are pinned here and the taggers rely on the difference. number_to_words
// joins its groups without "and". number_to_words_and puts "and" inside the final three-digit
// group when that group has both hundreds and a remainder. So 1105 gives "one thousand one hundred
// and five", but 1005, whose final group has no hundreds, stays "one thousand five".
TEST(TnNumbers, WordBuilders) {
    // A zero chunk has no words, because an empty group inside a larger number must add nothing:
    // 1000005 has a zero thousands group and reads "one million five". The word "zero" comes from
    // number_to_words, for the whole number 0.
    EXPECT_EQ(chunk_to_words(0), "");
    EXPECT_EQ(chunk_to_words(7), "seven");
    EXPECT_EQ(chunk_to_words(40), "forty");
    EXPECT_EQ(chunk_to_words(105), "one hundred five");
    EXPECT_EQ(chunk_to_words(999), "nine hundred ninety nine");
    // A chunk may exceed 999. The hundreds count is then read as a number of its own: 1234 is 12
    // hundreds and 34, hence "twelve hundred thirty four". The top group of very large numbers
    // depends on this.
    EXPECT_EQ(chunk_to_words(1234), "twelve hundred thirty four");
    EXPECT_EQ(number_to_words(0), "zero");
    EXPECT_EQ(number_to_words(1000005), "one million five");
    EXPECT_EQ(number_to_words(2300), "two thousand three hundred");
    EXPECT_EQ(number_to_words(-42), "minus forty two");
    EXPECT_EQ(number_to_words(1000000000000), "one trillion");
    EXPECT_EQ(number_to_words(1000000), "one million");
    // The smallest 64-bit value has no positive counterpart in the same type, so negating it there
    // would overflow. Its magnitude, 9223372036854775808, has to be formed in an unsigned or wider
    // type, and the final "eight hundred eight" shows that no digit was lost on the way.
    EXPECT_EQ(number_to_words(INT64_MIN),
              "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty "
              "six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight");
    const auto andWords = [](u128 n) { return number_to_words_and(n).value_or("<none>"); };
    EXPECT_EQ(andWords(0), "zero");
    EXPECT_EQ(andWords(123), "one hundred and twenty three");
    EXPECT_EQ(andWords(120), "one hundred and twenty");
    EXPECT_EQ(andWords(100), "one hundred");
    EXPECT_EQ(andWords(1005), "one thousand five");
    EXPECT_EQ(andWords(1105), "one thousand one hundred and five");
    // The "and" belongs to the last group alone. 101101 splits into 101 thousands and 101, and the
    // same chunk value is read "one hundred one" in the first place and "one hundred and one" in
    // the second.
    EXPECT_EQ(andWords(101101), "one hundred one thousand one hundred and one");
    EXPECT_EQ(andWords(1200000), "one million two hundred thousand");
    // The cast has to come before the multiplication: 1234×10^18 does not fit in 64 bits, whose
    // unsigned limit is about 1.8×10^19. Quintillion is the highest scale word, so the top group
    // holds 1234 and is read in hundreds.
    EXPECT_EQ(andWords(static_cast<u128>(1234) * 1000000000000000000ULL), "twelve hundred thirty four quintillion");
    // The quintillion group has words up to 1999; from 2×10^21 on, none.
    EXPECT_EQ(number_to_words_and(static_cast<u128>(2000) * 1000000000000000000ULL), std::nullopt);
    // One below the limit is the largest number with words: a top group of 1999 followed by six
    // groups of 999. Together with the previous check it fixes the boundary from both sides.
    EXPECT_NE(number_to_words_and(static_cast<u128>(2000) * 1000000000000000000ULL - 1), std::nullopt);
    // The largest 128-bit value, about 3.4×10^38, leaves a quintillion count near 3.4×10^20, which
    // is itself wider than 64 bits. The range has to be tested before that count is narrowed, or a
    // truncated count could look valid.
    EXPECT_EQ(number_to_words_and(~static_cast<u128>(0)), std::nullopt);
    // Characters that are not digits are skipped rather than refused, so the point leaves no trace
    // in "three one four". A caller that needs "point" or "minus" spoken has to add it, and one
    // that needs to know whether there were digits can test for an empty result.
    EXPECT_EQ(spell_digits("3.14"), "three one four");
    EXPECT_EQ(spell_digits("a1b2"), "one two");
    EXPECT_EQ(spell_digits("\u0663\uFF14"), "");  // Arabic-Indic and full-width digits are no digits
    EXPECT_EQ(spell_digits("none"), "");
}

// The peer script prints one case per line in the form kind, space, value, tab, words. Its path is
// a macro that expands to a string literal and is joined to its neighbours at compile time; the
// single quotes keep a path with spaces as one shell argument.
TEST(TnNumbers, AgreeWithNum2words) {
    const std::string out = vd::test::runCommand("/usr/bin/python3 '" VD_NUM2WORDS_PEER "'");
    std::istringstream lines(out);
    std::string line;
    int cardinals = 0;
    int ordinals = 0;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        const auto tab = line.find('\t');
        // A line without a tab ends the test at once, because the offsets below would be
        // meaningless with npos. For "cardinal 21", a tab and "twenty one", the space is at 8 and
        // the tab at 11, so the value is the two characters from position 9. The words contain
        // spaces too, but find returns the first one, which stands before the value.
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string kind = line.substr(0, space);
        const std::int64_t value = std::stoll(line.substr(space + 1, tab - space - 1));
        const std::string words = line.substr(tab + 1);
        // Whatever is not "cardinal" is taken as an ordinal, so a new kind in the peer's output
        // would land in the second branch. The comparison is exact, which means the peer has to
        // print the style of number_to_words: no "and", no hyphens and no commas.
        if (kind == "cardinal") {
            EXPECT_EQ(number_to_words(value), words) << value;
            ++cardinals;
        } else {
            EXPECT_EQ(ordinal::number_to_ordinal_words(value), words) << value;
            ++ordinals;
        }
    }
    // The totals keep the test from passing on nothing. If the command printed no lines, the loop
    // would not run and no comparison would fail. Changing the number of samples in the peer
    // script means changing these two figures as well.
    EXPECT_EQ(cardinals, 2000);
    EXPECT_EQ(ordinals, 1000);
}

// Whether digits are read as a quantity or one by one depends on how they are written. Five or
// more bare digits, or a leading zero, are spelled out, as in "12345" and "0123". A comma or a
// minus sign marks a quantity, so "12,345", "0,123" and "-12345" are read as numbers.
TEST(TnCardinal, Table) {
    // Commas are removed without a check of their grouping, which is why "1,2,3" reads as 123 and
    // ",5" as 5. Blanks around the text are trimmed, while a blank between digits makes the tagger
    // decline. A plus sign, a decimal point or a second minus also gives no answer and leaves the
    // span to other taggers.
    expectTable(cardinal::parse, {
                                     {"0", "zero"},
                                     {"7", "seven"},
                                     {"2024", "two thousand twenty four"},
                                     {"2124", "two thousand one hundred and twenty four"},
                                     {"1,000", "one thousand"},
                                     {"12,345", "twelve thousand three hundred and forty five"},
                                     {"12345", "one two three four five"},
                                     {"0123", "zero one two three"},
                                     {"0,123", "one hundred and twenty three"},
                                     {"-12345", "minus twelve thousand three hundred and forty five"},
                                     {"-0", "minus zero"},
                                     {"+5", none},
                                     {"1.5", none},
                                     {"5 000", none},
                                     {"--5", none},
                                     {"-", none},
                                     {"  42 ", "forty two"},
                                     {"4 2", none},
                                     {"99999", "nine nine nine nine nine"},
                                     {"99,999", "ninety nine thousand nine hundred and ninety nine"},
                                     {"-99999", "minus ninety nine thousand nine hundred and ninety nine"},
                                     {"1,2,3", "one hundred and twenty three"},
                                     {",5", "five"},
                                     {"\u0663", none},
                                     // Past the word tables or the 128-bit range: none.
                                     {"2,000,000,000,000,000,000,000", none},
                                     {"-2000000000000000000000", none},
                                     {"1,999,999,999,999,999,999,999",
                                      "nineteen hundred ninety nine quintillion nine "
                                      "hundred ninety nine quadrillion nine hundred "
                                      "ninety nine trillion nine hundred ninety nine "
                                      "billion nine hundred ninety nine million nine "
                                      "hundred ninety nine thousand nine hundred and "
                                      "ninety nine"},
                                     {"9,999,999,999,999,999,999,999,999,999,999,999,999,999", none},
                                 });
    // Without commas any length is spelled, in time linear in its length.
    const std::string digits(40, '7');
    // The expected text is built by hand rather than with spell_digits, so a mistake in the shared
    // helper cannot hide itself.
    std::string spelled;
    for (int i = 0; i < 40; ++i) spelled += i ? " seven" : "seven";
    // Forty digits exceed the 128-bit range, which ends at 39 digits. The spelling path therefore
    // must not convert the text to a number first, or this input would decline like the long
    // numbers with commas in the table.
    EXPECT_EQ(cardinal::parse(digits), spelled);
    // Each digit gives "one" plus a separating space, four characters, and the last has no space:
    // 200000×4−1 = 799999. The input is long enough that copying the result again for each digit
    // would be noticeably slow.
    EXPECT_EQ(cardinal::parse(std::string(200000, '1'))->size(), 200000u * 4 - 1);
}

// The suffix has to fit the number, with 11, 12 and 13 taking "th" even behind a hundred, as in
// "111th" and "112th". A suffix that does not fit is not refused: the number is read as a cardinal
// and the letters stay, so "21th" becomes "twenty one th".
TEST(TnOrdinal, Table) {
    // In the mismatch case the number follows the reading used for codes, so "123th" gives "one
    // two three th" and not "one hundred twenty three". Suffixes are matched in lower case, and a
    // sign, a missing number or a value too large for the integer type declines.
    expectTable(ordinal::parse, {
                                    {"1st", "first"},
                                    {"22nd", "twenty second"},
                                    {"103rd", "one hundred third"},
                                    {"111th", "one hundred eleventh"},
                                    {"1,000th", "one thousandth"},
                                    {"0th", "zeroth"},
                                    {"12th", "twelfth"},
                                    {"13th", "thirteenth"},
                                    {"112th", "one hundred twelfth"},
                                    {"5st", "five st"},
                                    {"21th", "twenty one th"},
                                    {"123th", "one two three th"},
                                    {"12nd", "twelve nd"},
                                    {"1ST", none},
                                    {"2,001st", "two thousand first"},
                                    {"-1st", none},
                                    {"st", none},
                                    {"99999999999999999999th", none},
                                });
    // cardinal_to_ordinal works on words, not on a value: it changes the last word and leaves the
    // ones before it alone. Irregular endings are replaced, "one" by "first", while a scale word
    // such as "quintillion" just gains "th". Empty input stays empty.
    EXPECT_EQ(ordinal::cardinal_to_ordinal(""), "");
    EXPECT_EQ(ordinal::cardinal_to_ordinal("five quintillion"), "five quintillionth");
    // The words are split and joined again, so a double space in the input comes out as one.
    EXPECT_EQ(ordinal::cardinal_to_ordinal("one  hundred twenty one"), "one hundred twenty first");
    EXPECT_EQ(ordinal::number_to_ordinal_words(21), "twenty first");
    EXPECT_EQ(ordinal::number_to_ordinal_words(100), "one hundredth");
    // Negative values are supported at this level although ordinal::parse declines "-1st". The
    // sign becomes a leading "minus" and the ordinal ending still goes on the last word.
    EXPECT_EQ(ordinal::number_to_ordinal_words(-3), "minus third");
    EXPECT_EQ(ordinal::number_to_ordinal_words(1000005), "one million fifth");
}

// The part before the point is read as a number, so the zeros of "007.5" vanish, while the part
// after it is spelled digit by digit, so the zero of "0.05" is kept. An empty whole part is left
// out: ".5" is "point five", but "0.5" would start with "zero".
TEST(TnDecimal, Table) {
    // A whole number needs a scale word to be accepted here, so "42" declines and "42 million"
    // does not. "million" may touch the number, but "1.5K" declines while "2.5 K" is read, and the
    // K must be a capital. Commas decline even when the rest is a valid decimal.
    expectTable(decimal::parse, {
                                    {"3.14", "three point one four"},
                                    {"0.05", "zero point zero five"},
                                    {"-2.5", "minus two point five"},
                                    {"007.5", "seven point five"},
                                    {".5", "point five"},
                                    {"-.5", "minus point five"},
                                    {"-0.5", "minus zero point five"},
                                    {"5 million", "five million"},
                                    {"-3 billion", "minus three billion"},
                                    {"7 K", "seven K"},
                                    {"1.5 million", "one point five million"},
                                    {"2.5 K", "two point five K"},
                                    {"5million", "five million"},
                                    {"42 million", "forty two million"},
                                    {"42", none},
                                    {"1,234.5", none},
                                    {"5.", none},
                                    {"5 k", none},
                                    {"1.5K", none},
                                    {"1.2.3", none},
                                    {"million", none},
                                });
}

// The numerator is a cardinal and the denominator an ordinal, made plural when the numerator is
// not one. Denominators 2 and 4 have words of their own, and 1 is read "over one". Nothing is
// divided, so a zero denominator is just another ordinal and "7/0" gives "seven zeroths".
TEST(TnFraction, Table) {
    // With a whole number in front, one half turns into "a half", as in "two and a half"; other
    // fractions keep their numerator, as in "ten and one third". A trailing "th" is accepted in
    // either case and dropped. The pattern has to cover the whole span, so leading words or a
    // currency sign behind it decline.
    expectTable(fraction::parse, {
                                     {"1/2", "one half"},
                                     {"3/4", "three quarters"},
                                     {"2/3", "two thirds"},
                                     {"1/5", "one fifth"},
                                     {"5/8", "five eighths"},
                                     {"3/10", "three tenths"},
                                     {"1/100", "one one hundredth"},
                                     {"5/1", "five over one"},
                                     {"5/8th", "five eighths"},
                                     {"1/4TH", "one quarter"},
                                     {"7/0", "seven zeroths"},
                                     {"2 1/2", "two and a half"},
                                     {"1 3/4", "one and three quarters"},
                                     {"10 1/3", "ten and one third"},
                                     {"3 / 4", "three quarters"},
                                     {"about 1/2", none},
                                     {"1/2\u20AC", none},
                                     {"2 1/2\u20AC", none},
                                     {"1/", none},
                                     {"/2", none},
                                     {"99999999999999999999/2", none},
                                 });
}

// Decimals become cents when they come to a whole number of hundredths. "1.5" is padded to fifty,
// "1.500" loses its extra zero and is also fifty, but "1.505" has no such form and is read "one
// point five zero five dollars". A zero main amount is left out, as in "ninety nine cents", unless
// the cents are zero too.
TEST(TnMoney, Table) {
    // The currency sign must come first and the amount must carry no minus. Each unit takes its
    // singular or plural from its own number, so "$0.01" is "one cent". With a scale the amount is
    // not split into cents: "$1.5M" keeps its point. Commas and a scale may be combined, but not
    // together with decimals. Rates accept short units such as "hr" and "mo", not "hour".
    expectTable(money::parse, {
                                  {"$5", "five dollars"},
                                  {"$1", "one dollar"},
                                  {"$0", "zero dollars"},
                                  {"$1,200", "one thousand two hundred dollars"},
                                  {"\u00A5500", "five hundred yen"},
                                  {"US$ 20", "twenty us dollars"},
                                  {"$ 5", "five dollars"},
                                  {"$", none},
                                  {"US$", none},
                                  {"$5M", "five million dollars"},
                                  {"$5k", "five thousand dollars"},
                                  {"$5K", "five thousand dollars"},
                                  {"$5 bn", none},
                                  {"$1.5M", "one point five million dollars"},
                                  {"$1.5 billion", "one point five billion dollars"},
                                  {"$125 million", "one hundred twenty five million dollars"},
                                  {"$1 million", "one million dollars"},
                                  {"$1,000 million", "one thousand million dollars"},
                                  {"$1,000.5 million", none},
                                  {"$1.50", "one dollar fifty cents"},
                                  {"$2.05", "two dollars five cents"},
                                  {"$0.99", "ninety nine cents"},
                                  {"$0.01", "one cent"},
                                  {"\u00A31.5", "one pound fifty pence"},
                                  {"\u20AC1,000.25", "one thousand euros twenty five cents"},
                                  {"$0.00", "zero dollars"},
                                  {"$3.10", "three dollars ten cents"},
                                  {"$1.500", "one dollar fifty cents"},
                                  {"$1.505", "one point five zero five dollars"},
                                  {"$.125", "point one two five dollars"},
                                  {"$50/hr", "fifty dollars per hour"},
                                  {"\u20AC9.99/mo", "nine euros ninety nine cents per month"},
                                  {"$5/hour", none},
                                  {"$-5", none},
                                  {"-$5", none},
                                  {"5$", none},
                                  {"5 dollars", none},
                                  {"USD 5", none},
                                  {"$99999999999999999999", none},
                              });
    // Money uses a third style. Unlike number_to_words_and, amount_words also says "and" before a
    // final group below one hundred: 1005 is "one thousand and five" here but "one thousand five"
    // there.
    EXPECT_EQ(money::amount_words(1005), "one thousand and five");
    EXPECT_EQ(money::amount_words(1250), "one thousand two hundred and fifty");
    EXPECT_EQ(money::amount_words(1000099), "one million and ninety nine");
    EXPECT_EQ(money::amount_words(2000000), "two million");
    // An empty final group gets no "and", and the one in front of "thousand" does not either.
    // Amounts with a scale word do not follow this style: "$125 million" in the table has no "and"
    // after "hundred".
    EXPECT_EQ(money::amount_words(101000), "one hundred one thousand");
    EXPECT_EQ(money::amount_words(150), "one hundred and fifty");
}

// Unit symbols are case-sensitive, so "5 MB" is read while "5 mb", "5 KM" and "5 Kg" decline. The
// single letters m, s, h, C and t need a space before them, because "5m" or "5s" could mean
// something else; "5km" and "100%" may be written together.
TEST(TnMeasure, Table) {
    // The unit is singular when the amount is written as a whole 1, with or without a minus; "1.0
    // kg" is plural. "1990 s" declines because the date tagger reads it as a decade, while "1995
    // s" cannot be one and is seconds. A scale word takes a whole number here, so "1.5 million km"
    // has no answer. ".5 l" gains a "zero" that the decimal tagger does not add.
    expectTable(measure::parse, {
                                    {"5 km", "five kilometers"},
                                    {"1 kg", "one kilogram"},
                                    {"37.5\u00B0C", "thirty seven point five degrees Celsius"},
                                    {"100%", "one hundred percent"},
                                    {"-3.5 \u00B0C", "minus three point five degrees Celsius"},
                                    {"5 million km", "five million kilometers"},
                                    {"2 Billion Hz", "two billion hertz"},
                                    {"10x20 m2", "ten by twenty square meters"},
                                    {"3X4 km\u00B2", "three by four square kilometers"},
                                    {"2.5-inch", "two point five inch"},
                                    {"1.5x", "one point five x"},
                                    {"0.5X", "zero point five x"},
                                    {"5 mg/ml", "five milligrams per milliliter"},
                                    {"30 km/l", "thirty kilometers per liter"},
                                    {"100/km", "one hundred per kilometer"},
                                    {"2.5 km", "two point five kilometers"},
                                    {"1.0 kg", "one point zero kilograms"},
                                    {".5 l", "zero point five liters"},
                                    {"5km", "five kilometers"},
                                    {"1,500 ft", "one thousand five hundred feet"},
                                    {"-1\u00B0C", "minus one degree Celsius"},
                                    {"0 kg", "zero kilograms"},
                                    {"5 sq ft", "five square feet"},
                                    {"5 sq m", "five square meters"},
                                    {"5m", none},
                                    {"5s", none},
                                    {"5h", none},
                                    {"5C", none},
                                    {"5t", none},
                                    {"5 m", "five meters"},
                                    {"5 C", "five degrees Celsius"},
                                    {"5 KM", none},
                                    {"5 mb", none},
                                    {"5 Kg", none},
                                    {"5 MB", "five megabytes"},
                                    {"5 min", "five minutes"},
                                    {"1990 s", none},
                                    {"1995 s", "one thousand nine hundred and ninety five seconds"},
                                    {"1 m\u00B3", "one cubic meter"},
                                    {"100 m2", none},
                                    {"5 km/h", "five kilometers per hour"},
                                    {"1.5 million km", none},
                                    {"2.5 K", none},
                                    {"5-inch", none},
                                    // Whole numbers past the word tables decline the span.
                                    {"2000000000000000000000 kg", none},
                                    {"2000000000000000000000x3 m2", none},
                                    {"2,000,000,000,000,000,000,000.5-inch", none},
                                    {"1999999999999999999999 kg",
                                     "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion "
                                     "nine hundred ninety nine trillion nine hundred ninety nine billion nine hundred "
                                     "ninety nine million nine hundred ninety nine thousand nine hundred and ninety "
                                     "nine kilograms"},
                                });
    // Two sizes joined by x are a dimension when an area unit follows. "m2" counts as square
    // meters in this form, although "100 m2" declines in the table above; a plain length such as
    // "m" gives no answer.
    EXPECT_EQ(measure::parse_dimension("10x20 m2"), "ten by twenty square meters");
    EXPECT_EQ(measure::parse_dimension("10x20 m"), std::nullopt);
}

// The word before the numeral decides the reading. After headings such as Chapter, Part or Article
// it is a cardinal; after names such as Apollo or Saturn it is an ordinal without "the". The word
// is matched in any of the shown cases and is copied as it was written.
TEST(TnRoman, Table) {
    // A single-letter numeral is accepted after a heading, as in "Chapter I", but "Apollo I" and
    // "Gemini V" decline. Numerals need not be in standard form: a smaller letter before a larger
    // one is subtracted, so IC is 100−1 = 99, and repeats simply add up, so IIII is 4 and MMMM is
    // 4000.
    expectTable(roman::parse, {
                                  {"Chapter IV", "Chapter four"},
                                  {"part ii", "part two"},
                                  {"SECTION XII", "SECTION twelve"},
                                  {"Chapter I", "Chapter one"},
                                  {"Apollo XIV", "Apollo fourteenth"},
                                  {"Gemini VIII", "Gemini eighth"},
                                  {"Saturn II", "Saturn second"},
                                  {"Class IIII", "Class four"},
                                  {"Article IC", "Article ninety nine"},
                                  {"Part MMMM", "Part four thousand"},
                                  {"Apollo I", none},
                                  {"Gemini V", none},
                                  {"Vol. II", none},
                                  {"Big Ben III", none},
                                  {"CHAPTER", none},
                                  {"Chapter 4", none},
                              });
}

// The equals sign is what marks the text as math, so "2 + 2" alone declines. A minus directly
// before a number is its sign and is spoken "minus". Spaces around the operators make no
// difference.
TEST(TnMath, Table) {
    // Operands are whole numbers or single letters such as x. Decimals, "mc2" and numbers too
    // large for the integer type make the whole expression decline rather than being read in part.
    expectTable(math::parse, {
                                 {"2+2=4", "two plus two equals four"},
                                 {"x = 5", "x equals five"},
                                 {"10 / 2 = 5", "ten divided by two equals five"},
                                 {"3*4=12", "three times four equals twelve"},
                                 {"-5+3=-2", "minus five plus three equals minus two"},
                                 {"a=b", "a equals b"},
                                 {"2 + 2", none},
                                 {"1.5+1=2.5", none},
                                 {"E=mc2", none},
                                 {"99999999999999999999=1", none},
                             });
}

// A dash between two short numbers stays a dash, since "5-10" might be a score or a code as well
// as a range. It becomes "to" when the ends say more: years, decades, clock times, prices on both
// sides, or a unit after the second number. "$5-10" has a sign on one side and declines.
TEST(TnRange, Table) {
    // The ends are not compared, so "3-2" is fine. In "1990-95" the second end is read as a
    // two-digit year. The second number in "10-12345" follows the cardinal rule for five bare
    // digits and is spelled; when a number has no words, the whole range declines instead of
    // giving half an answer.
    expectTable(range::parse, {
                                  {"5-10", "five - ten"},
                                  {"3-2", "three - two"},
                                  {"1990-2000", "nineteen ninety to two thousand"},
                                  {"1990-95", "nineteen ninety to ninety five"},
                                  {"$5-$10", "five dollars to ten dollars"},
                                  {"5-10 km", "five to ten kilometers"},
                                  {"mid-1990s", "mid nineteen nineties"},
                                  {"mid-hello", none},
                                  {"2+3", "two plus three"},
                                  {"3x4", "three x four"},
                                  {"1980s-1990s", "nineteen eighties to nineteen nineties"},
                                  {"'80s-'90s", "eighties to nineties"},
                                  {"3:00-4:00", "three o'clock to four o'clock"},
                                  {"A+B", none},
                                  {"5x", none},
                                  {"$5-10", none},
                                  {"10-12345", "ten - one two three four five"},
                                  {"1-2,000,000,000,000,000,000,000", none},
                              });
}

// In numeric dates the month comes first when the first field can be a month: "1/5/2024" is
// January 5. Otherwise the day comes first, as in "13/5/2024", and "13/13/2024" fits neither
// order. The spoken order follows the written one: "january fifth" for month first, "the fifth of
// january" for day first.
TEST(TnDate, Table) {
    // Days are limited to 1 through 31 without regard to the month, so "2/31/2024" has an answer.
    // Decades must end in zero, which rules out "1995s", and "00s" declines too. A bare four-digit
    // year is read unless it is a round hundred such as 1900 or 2000. A quarter reads "05" as
    // "five", while a full date says "zero five".
    expectTable(date::parse, {
                                 {"25/12/2024", "the twenty fifth of december twenty twenty four"},
                                 {"1990s", "nineteen nineties"},
                                 {"'1980s", "nineteen eighties"},
                                 {"1990 s", "nineteen nineties"},
                                 {"'90s", "nineties"},
                                 {"90s", "nineties"},
                                 {"2000s", "two thousands"},
                                 {"1900s", "nineteen hundreds"},
                                 {"2010s", "twenty tens"},
                                 {"1995s", none},
                                 {"1990's", none},
                                 {"00s", none},
                                 {"Jan. 5th, 2024", "january fifth, twenty twenty four"},
                                 {"January 5 2024", "january fifth twenty twenty four"},
                                 {"5th January, 2024", "the fifth of january, twenty twenty four"},
                                 {"Sept 3", "september third"},
                                 {"December 31st", "december thirty first"},
                                 {"May 32", none},
                                 {"January 2024", none},
                                 {"the 5th January", "the fifth of january"},
                                 {"the January 5", none},
                                 {"The 5th January", none},
                                 {"the 5th of January", none},
                                 {"1/5/2024", "january fifth twenty twenty four"},
                                 {"13/5/2024", "the thirteenth of may twenty twenty four"},
                                 {"13/13/2024", none},
                                 {"32/1/2024", none},
                                 {"0/5/2024", none},
                                 {"1/5/05", "january fifth zero five"},
                                 {"2/31/2024", "february thirty first twenty twenty four"},
                                 {"12/25/24", "december twenty fifth twenty four"},
                                 {"5/6/2024", "may sixth twenty twenty four"},
                                 {"Mar/3/2024", "march third twenty twenty four"},
                                 {"15-01-2024", "the fifteenth of january twenty twenty four"},
                                 {"2024.01.15", "january fifteenth twenty twenty four"},
                                 {"2024-01-15", "january fifteenth twenty twenty four"},
                                 {"2024-13-01", none},
                                 {"555.123.4567", none},
                                 {"4Q2023", "the fourth quarter of twenty twenty three"},
                                 {"1Q2024", "the first quarter of twenty twenty four"},
                                 {"1Q 2024", "the first quarter of twenty twenty four"},
                                 {"3Q24", "the third quarter of twenty four"},
                                 {"2Q05", "the second quarter of five"},
                                 {"5Q2024", none},
                                 {"Q1 2024", none},
                                 {"1066 AD", "ten sixty six AD"},
                                 {"500 BC", "five hundred BC"},
                                 {"44 b.c.", "forty four BC"},
                                 {"500 B.C.", "five hundred BC"},
                                 {"AD 1066", none},
                                 {"2024", "twenty twenty four"},
                                 {"2005", "two thousand five"},
                                 {"1905", "nineteen oh five"},
                                 {"1984", "nineteen eighty four"},
                                 {"2000", none},
                                 {"1900", none},
                                 {"2100", none},
                                 {"999", none},
                                 {"99999999999/1/2024", none},
                             });
    // A year is split into its hundreds and its last two digits: 1905 is 19 and 05, with "oh" for
    // the zero, and 12345 is 123 and 45. Exceptions are values below 100, whole thousands and 2001
    // to 2009, which read as plain numbers; a zero remainder otherwise gives "hundred", as in
    // "twenty one hundred".
    const std::pair<std::uint32_t, std::string_view> years[] = {{0, "zero"},
                                                                {7, "seven"},
                                                                {99, "ninety nine"},
                                                                {100, "one hundred"},
                                                                {101, "one oh one"},
                                                                {150, "one fifty"},
                                                                {500, "five hundred"},
                                                                {1000, "one thousand"},
                                                                {1005, "ten oh five"},
                                                                {1066, "ten sixty six"},
                                                                {1900, "nineteen hundred"},
                                                                {1905, "nineteen oh five"},
                                                                {1990, "nineteen ninety"},
                                                                {2000, "two thousand"},
                                                                {2005, "two thousand five"},
                                                                {2009, "two thousand nine"},
                                                                {2010, "twenty ten"},
                                                                {2024, "twenty twenty four"},
                                                                {2100, "twenty one hundred"},
                                                                {2105, "twenty one oh five"},
                                                                {3000, "three thousand"},
                                                                {12345, "one hundred twenty three forty five"}};
    for (const auto& [year, words] : years) EXPECT_EQ(date::verbalize_year(year), words) << year;
    // The suffix is optional and is not checked against the number, so "1th" is day 1, unlike in
    // the ordinal tagger, where a wrong suffix changes the reading.
    EXPECT_EQ(date::parse_day("01"), 1u);
    EXPECT_EQ(date::parse_day("31st"), 31u);
    EXPECT_EQ(date::parse_day("1th"), 1u);
    // The values next to the valid range are here, along with an upper-case suffix, empty text and
    // a number too long for 32 bits. That last one must be refused and not wrap round to something
    // that looks like a day.
    for (const std::string_view bad : {"0", "32", "1ST", "", "99999999999999"})
        EXPECT_EQ(date::parse_day(bad), std::nullopt) << bad;
    // Case and a trailing dot are ignored, and the result is the full lower-case name whatever
    // abbreviation was given, so callers need no table of their own.
    EXPECT_EQ(date::parse_month("Sept."), "september");
    EXPECT_EQ(date::parse_month("MAY"), "may");
    EXPECT_EQ(date::parse_month("Mai"), std::nullopt);
    // A two-digit field keeps its leading zero, spoken "zero" and not the "oh" of verbalize_year.
    // Three digits are no year field, which helps keep phone numbers such as "555.123.4567" from
    // being read as dates.
    EXPECT_EQ(date::parse_year_field("05"), "zero five");
    EXPECT_EQ(date::parse_year_field("24"), "twenty four");
    EXPECT_EQ(date::parse_year_field("123"), std::nullopt);
}

// Hours run from 0 to 23 and minutes from 0 to 59. Minutes below ten get "oh", and a full hour
// gets "o'clock" unless AM or PM follows: "3:00 PM" is "three PM", while "9:00 utc" keeps it. A
// zone alone does not replace it.
TEST(TnTime, Table) {
    // Three fields are read as a duration with hours, minutes and seconds, each with its own
    // plural, even when "pm" follows. A dot between hours and minutes, or a bare hour, needs AM or
    // PM to count as a time, otherwise "7.45" and "3" would be taken from the number taggers. The
    // hour is not checked against the half of the day, so "13 pm" is read.
    expectTable(time::parse, {
                                 {"3:05 pm EST", "three oh five PM EST"},
                                 {"3:30", "three thirty"},
                                 {"3:05", "three oh five"},
                                 {"12:00", "twelve o'clock"},
                                 {"0:00", "zero o'clock"},
                                 {"15:00", "fifteen o'clock"},
                                 {"23:59", "twenty three fifty nine"},
                                 {"24:00", none},
                                 {"12:60", none},
                                 {"3:", none},
                                 {":30", none},
                                 {"3:3a", none},
                                 {"1:2:3:4", none},
                                 {"3:00 PM", "three PM"},
                                 {"10:15 a.m.", "ten fifteen AM"},
                                 {"3:30pm", "three thirty PM"},
                                 {"3:30 PM E.S.T", "three thirty PM EST"},
                                 {"3:30pm EST", "three thirty PM EST"},
                                 {"9:00 utc", "nine o'clock UTC"},
                                 {"3:30 pm e.s.t.", none},
                                 {"10 a.m.", "ten AM"},
                                 {"7.45 pm", "seven forty five PM"},
                                 {"7.45", none},
                                 {"3", none},
                                 {"25 pm", none},
                                 {"13 pm", "thirteen PM"},
                                 {"0 am", "zero AM"},
                                 {"1:02:03", "one hour two minutes and three seconds"},
                                 {"10:00:00", "ten hours zero minutes and zero seconds"},
                                 {"1:01:01 pm", "one hour one minute and one second PM"},
                                 {"EST", none},
                                 {"99999999999:00", none},
                             });
}

// Digits are spoken one at a time, with a comma between groups so that the speech pauses where the
// writer separated them. The separators are what mark a phone number: ten digits in a row decline,
// as do slashes, an extension and the short "123-456".
TEST(TnTelephone, Table) {
    // The form with letters needs the leading 1 and capitals throughout. Its 800 is read "eight
    // hundred", also when written 0800, instead of digit by digit. Hyphens within the letters
    // become spaces, but an empty group, as in "1--800", declines.
    expectTable(telephone::parse,
                {
                    {"555-123-4567", "five five five, one two three, four five six seven"},
                    {"(555) 123-4567", "five five five, one two three, four five six seven"},
                    {"555.123.4567", "five five five, one two three, four five six seven"},
                    {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
                    {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
                    {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
                    {"123-4567", "one two three, four five six seven"},
                    {"123-456", none},
                    {"5551234567", none},
                    {"555-123-4567 x12", none},
                    {"555/123/4567", none},
                    {"1-800-WIDGETS", "one, eight hundred, WIDGETS"},
                    {"1-800-FIX-IT-NOW", "one, eight hundred, FIX IT NOW"},
                    {"1-0800-ABC", "one, eight hundred, ABC"},
                    {"1-800-Widgets", none},
                    {"800-WIDGETS", none},
                    {"1--800-WIDGETS", none},
                });
    // A plus is dropped without ending the group, so 555 and 123 are joined. The space and the
    // brackets do end one, and neighbouring separators leave no empty entry. The groups therefore
    // carry no sign, and the "plus" in the spoken form has to be added separately.
    const auto groups = telephone::split_phone_groups("555+123 (4)");
    EXPECT_EQ(groups, (std::vector<std::string>{"555123", "4"}));
}

// Codes are cut where letters meet digits, and the letters keep their case. Digit runs are read by
// length and shape: 52 is a number, 100 is "one hundred" because it is round, 120 is spelled, 2024
// is a number again, and five digits or a leading zero are spelled.
TEST(TnSerial, Table) {
    // Shape alone does not decide the answer: "A1" and "Z0" decline although "A4" is read, and
    // "AB2" declines although "MP3" is read. Hyphens stay in the output, while signs such as # and
    // & become words. "60/s" is a rate and gets "per", but "60/sx" keeps its slash.
    expectTable(serial::parse, {
                                   {"ABC123", "ABC one two three"},
                                   {"A4", "A four"},
                                   {"MP3", "MP three"},
                                   {"K100", "K one hundred"},
                                   {"K120", "K one two zero"},
                                   {"4K", "four K"},
                                   {"a1", "a one"},
                                   {"A1", none},
                                   {"AB2", none},
                                   {"Z0", none},
                                   {"AB", none},
                                   {"AB 12", none},
                                   {"12345", "one two three four five"},
                                   {"0123", "zero one two three"},
                                   {"2024", "two thousand twenty four"},
                                   {"Z-52", "Z-fifty two"},
                                   {"K9-X7", "K nine-X seven"},
                                   {"1-2", "one-two"},
                                   {"60/sx", "sixty/sx"},
                                   {"60/s", "sixty per S"},
                                   {"#1", "hash one"},
                                   {"50%", "fifty percent"},
                                   {"\u20AC5", "euro five"},
                                   {"A&B1", "A and B one"},
                                   {"99999999999999999999/s", none},
                               });
}

// House numbers are read in pairs: 123 is 1 and 23, "one twenty three", and 1905 is 19 and 05 with
// "zero", where a year would say "oh". 1600 is "sixteen hundred", but 2005 is read as a plain
// number. A numbered street such as "5th" is read as an ordinal.
TEST(TnAddress, Table) {
    // An abbreviated street type is required, without a dot, and must end the text or be followed
    // by a comma, so "123 Main St Apt 4" declines. Directions and states are expanded when written
    // in capitals; "n" and "ca" stay as they are. A five-digit postal code is spelled, while the
    // longer form with a hyphen is copied unchanged.
    expectTable(address::parse, {
                                    {"123 Main St", "one twenty three Main Street"},
                                    {"123 N Main St", "one twenty three North Main Street"},
                                    {"123 n Main St", "one twenty three n Main Street"},
                                    {"123 ST", "one twenty three Street"},
                                    {"1600 Lakeview Ave", "sixteen hundred Lakeview Avenue"},
                                    {"2005 Elm Rd", "two thousand five Elm Road"},
                                    {"1905 Oak Blvd", "nineteen zero five Oak Boulevard"},
                                    {"42 5th Ave", "forty two fifth Avenue"},
                                    {"7 W 3rd St", "seven West third Street"},
                                    {"1905 Oak Blvd, Rivertown, OR 97000",
                                     "nineteen zero five Oak Boulevard, Rivertown, Oregon nine seven zero zero zero"},
                                    {"9 Elm St, NY 10001-1234", "nine Elm Street, New York 10001-1234"},
                                    {"100 Pine Ct, ca", "one hundred Pine Court, ca"},
                                    {"123 Main St, Apt 4", "one twenty three Main Street, Apt 4"},
                                    {"123 Main St Apt 4", none},
                                    {"123 Main Street", none},
                                    {"123 Main St.", none},
                                    {"123 Main, St", none},
                                    {"12B Main St", none},
                                    {"123", none},
                                    {"99999999999 Main St", none},
                                });
    // Zero has a word of its own here, since reading in pairs would leave nothing to say for it.
    EXPECT_EQ(address::read_house_number(0), "zero");
    EXPECT_EQ(address::read_house_number(42), "forty two");
}

// Entries are matched with their case, so "Dr." is known and "dr." is not, and "tv" is rewritten
// while "TV" is left alone. Blanks around the text are trimmed before the lookup.
TEST(TnWhitelist, Table) {
    // Besides the fixed entries, runs of initials are joined: two or more single capitals, with
    // dots between them and optional spaces, and the last dot may be missing. "A." is too short,
    // "U.s." has a small letter and "Ph.D." has a part of two letters, so these decline.
    expectTable(whitelist::parse, {
                                      {"Dr.", "doctor"},
                                      {"Dr", "doctor"},
                                      {"dr.", none},
                                      {"tv", "TV"},
                                      {"TV", none},
                                      {"401(k)", "four oh one k"},
                                      {"U.S.A.", "USA"},
                                      {"J. R. R.", "JRR"},
                                      {"U.S", "US"},
                                      {"A.", none},
                                      {"U.s.", none},
                                      {"Ph.D.", none},
                                      {" etc. ", "et cetera"},
                                  });
}

// Signs become words and digits are spelled one at a time, so "50%" is "five zero percent" here,
// while the measure and serial taggers say "fifty percent". Which reading is spoken therefore
// depends on which tagger's answer is used.
TEST(TnWord, Table) {
    expectTable(word::parse, {
                                 {"A&B", "A and B"},
                                 {"A+B", "A plus B"},
                                 {"#hashtag", "hash hashtag"},
                                 {"50%", "five zero percent"},
                                 {"$", "dollar"},
                                 {"mp3", "mp three"},
                                 {"iPhone12", "iPhone one two"},
                                 {"R2D2", none},
                                 {"COVID19", none},
                                 {"abc", none},
                                 {"123", none},
                                 {"and/or", none},
                                 {"AND/OR", none},
                                 {"a/b", "a slash b"},
                                 {"x-ray", none},
                                 {"caf\u00E9", none},
                                 {"a & b", none},
                                 {"\u00A9\u2122", "copyright trademark"},
                             });
}

// Addresses are read piece by piece, with punctuation spoken and known short forms such as WWW and
// HTML put in capitals so that they are spelled. Endings depend on the form: "xyz" stays lower
// case in a plain host but becomes XYZ in a mail address.
TEST(TnElectronic, Table) {
    // A host must end in a short run of letters, so "example.abcde" and "example.ab1" decline, as
    // do a leading or trailing dot. Numeric addresses need exactly four fields, whose size is not
    // checked: 999 is read. A closing slash leaves a trailing space in a bare host but not after a
    // scheme, so callers comparing text must expect both. A percent sign turns into a gap.
    expectTable(electronic::parse, {
                                       {"john.smith@example.com", "john dot smith at example dot com"},
                                       {"https://www.example.com/page.html",
                                        "HTTPS colon slash slash WWW dot example dot com slash page dot HTML"},
                                       {"example.uk", "example dot UK"},
                                       {"example.com", "example dot com"},
                                       {"example.xyz", "example dot xyz"},
                                       {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
                                       {"yes/no", "yes slash no"},
                                       {"and/or", none},
                                       {"AND/OR", none},
                                       {"  example.com  ", "example dot com"},
                                       {"exa mple.com", none},
                                       {"example.com.", none},
                                       {".example.com", none},
                                       {"@example.com", none},
                                       {"1.2.3.4", "one dot two dot three dot four"},
                                       {"1.2.3", none},
                                       {"1.2.3.4.5", none},
                                       {"999.1.1.1", "nine nine nine dot one dot one dot one"},
                                       {"example.com/", "example dot com slash "},
                                       {"http://example.com/", "HTTP colon slash slash example dot com slash"},
                                       {"example.abcde", none},
                                       {"example.ab1", none},
                                       {"user@mail.co.uk", "user at mail dot co dot UK"},
                                       {"user@example.xyz", "user at example dot XYZ"},
                                       {"www.example.io", "WWW dot example dot io"},
                                       {"ftp://files.example.org/a.jpg",
                                        "FTP colon slash slash files dot example dot org "
                                        "slash a dot jpeg"},
                                       {"file:///tmp/x.json", "file colon slash slash slash tmp slash x dot JSON"},
                                       {"abc123.com", "abc one two three dot com"},
                                       {"a%b.com", "a b dot com"},
                                       {"nvidiadeveloper@nvidia.com", "NVIDIA developer at NVIDIA dot com"},
                                       {"driveprogram.com", "driveprogram dot com"},
                                   });
}

}  // namespace
