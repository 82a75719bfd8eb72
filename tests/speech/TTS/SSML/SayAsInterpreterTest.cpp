/*
 * Checks how interpret() turns the content of a say-as element into words, given its kind and an
 * optional format. Each table covers one kind or group of kinds and runs through the same
 * parameterized test. The rule they share is that content which does not fit its kind comes back
 * unchanged, so odd input is still spoken in some form. The last test covers the strict integer
 * reader in NumberWords.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "speech/TTS/SSML/NumberWords.hpp"
#include "speech/TTS/SSML/SayAsInterpreter.hpp"

namespace {

using vd::speech::SayAsInterpreter::interpret;

struct Reading {
    std::string kind;
    std::string content;
    // nullopt means that no format was given, which for dates differs from naming one.
    std::optional<std::string> format;
    std::string expected;
};

void PrintTo(const Reading& r, std::ostream* os) {
    *os << r.kind << "(" << r.content << (r.format ? ", " + *r.format : "") << ")";
}

class SayAsReadings : public ::testing::TestWithParam<Reading> {};

TEST_P(SayAsReadings, ReadAsTheKindSays) {
    const Reading& r = GetParam();
    // The optional view is built by hand from the optional string. It points into the test
    // parameter, which outlives the call.
    EXPECT_EQ(interpret(r.content, r.kind,
                        r.format ? std::optional<std::string_view>(*r.format) : std::optional<std::string_view>()),
              r.expected);
}

// Characters are split by what the reader sees, not by code point: e with a combining accent stays
// one letter.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SayAsReadings,
    ::testing::Values(
        // The kind in any case, blanks around it ignored; an unknown kind
        // leaves the content untouched, blanks included.
        Reading{"  CARDINAL\t", " 42 ", std::nullopt, "forty-two"}, Reading{"number", "7", std::nullopt, "seven"},
        Reading{"currency", "  $5 ", std::nullopt, "  $5 "}, Reading{"characters", "ABC", std::nullopt, "A B C"},
        Reading{"spell-out", "", std::nullopt, ""}, Reading{"characters", "e\u0301t", std::nullopt, "e\u0301 t"}));

// A minus counts only at the front, so "12-3" is no number. Commas between digits are dropped, and
// a point with nothing after it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cardinal, SayAsReadings,
    ::testing::Values(Reading{"cardinal", "-5", std::nullopt, "minus five"},
                      Reading{"cardinal", "12-3", std::nullopt, "12-3"},
                      Reading{"cardinal", "abc", std::nullopt, "abc"},
                      Reading{"cardinal", "1,234", std::nullopt, "one thousand two hundred thirty-four"},
                      Reading{"cardinal", "123", std::nullopt, "one hundred twenty-three"},
                      // A decimal is no whole number: never its digits run together.
                      Reading{"cardinal", "1.5", std::nullopt, "1.5"},
                      Reading{"cardinal", "1.234.567", std::nullopt, "1.234.567"},
                      Reading{"cardinal", "5.", std::nullopt, "five"},
                      // Past the 64-bit range: no overflow, the digits stay.
                      Reading{"cardinal", "123456789012345678901234567890", std::nullopt,
                              "123456789012345678901234567890"}));

// Only the last word takes the ordinal form: 112 is "one hundred" and then "twelfth". The sign is
// dropped, so -3 gives "third".
INSTANTIATE_TEST_SUITE_P(
    Ordinal, SayAsReadings,
    ::testing::Values(Reading{"ordinal", "21", std::nullopt, "twenty-first"},
                      Reading{"ordinal", "12", std::nullopt, "twelfth"},
                      Reading{"ordinal", "112", std::nullopt, "one hundred twelfth"},
                      Reading{"ordinal", "-3", std::nullopt, "third"},
                      Reading{"ordinal", "20", std::nullopt, "twentieth"},
                      Reading{"ordinal", "100", std::nullopt, "one hundredth"},
                      Reading{"ordinal", "101", std::nullopt, "one hundred first"},
                      Reading{"ordinal", "0", std::nullopt, "zeroth"},
                      Reading{"ordinal", "1.5", std::nullopt, "1.5"},
                      Reading{"ordinal", "1,000,002", std::nullopt, "one million second"}));

// Four-digit years are read as two pairs: 1984 is 19 and 84, 1905 gets an "oh" and 1900 a
// "hundred". 2000 and 2001 are read as plain numbers, while 2010 is back to pairs. 999 and 20000
// do not have four digits and are read as cardinals.
INSTANTIATE_TEST_SUITE_P(
    Year, SayAsReadings,
    ::testing::Values(Reading{"year", "1984", std::nullopt, "nineteen eighty-four"},
                      Reading{"year", "1905", std::nullopt, "nineteen oh five"},
                      Reading{"year", "1900", std::nullopt, "nineteen hundred"},
                      Reading{"year", "2000", std::nullopt, "two thousand"},
                      Reading{"year", "2001", std::nullopt, "two thousand one"},
                      Reading{"year", "2010", std::nullopt, "twenty ten"},
                      Reading{"year", "2024", std::nullopt, "twenty twenty-four"},
                      Reading{"year", "999", std::nullopt, "nine hundred ninety-nine"},
                      Reading{"year", "20000", std::nullopt, "twenty thousand"},
                      Reading{"year", " abc ", std::nullopt, " abc "}));

// The digits are read one by one from the text, not from a number, so the leading zeros of 007 are
// spoken. Signs, brackets, blanks and hyphens are skipped.
INSTANTIATE_TEST_SUITE_P(
    DigitsAndTelephone, SayAsReadings,
    ::testing::Values(Reading{"digits", "007", std::nullopt, "zero zero seven"},
                      Reading{"digits", "", std::nullopt, ""},
                      Reading{"digits", "12-34", std::nullopt, "one two three four"},
                      Reading{"telephone", "+1 (555) 010-9999", std::nullopt,
                              "one five five five zero one zero nine nine nine nine"}));

// The format gives both the order of the parts and the order of the words: dmy says the day first,
// ymd the year. Without a format, or with an unknown one such as "sideways", a full date is read
// month first. "DMY" is recognized in capitals: it makes 25 the month, which is impossible, so the
// content stays. A date of two parts needs a format.
INSTANTIATE_TEST_SUITE_P(
    Date, SayAsReadings,
    ::testing::Values(
        Reading{"date", "12/25/2024", std::nullopt, "December twenty-fifth twenty twenty-four"},
        Reading{"date", "12/25/2024", "DMY", "12/25/2024"},
        Reading{"date", "25.12.2024", "dmy", "twenty-fifth December twenty twenty-four"},
        Reading{"date", "2024-03-05", "ymd", "twenty twenty-four March fifth"},
        Reading{"date", "3/15", std::nullopt, "3/15"}, Reading{"date", "3/15", "md", "March fifteenth"},
        Reading{"date", "15/3", "dm", "fifteenth March"}, Reading{"date", "1999", "y", "nineteen ninety-nine"},
        Reading{"date", "7", "m", "July"}, Reading{"date", "13", "m", "13"}, Reading{"date", "4", "d", "fourth"},
        Reading{"date", "12/25/2024", "sideways", "December twenty-fifth twenty twenty-four"},
        Reading{"date", "noon", std::nullopt, "noon"}));

// Two notations are read: clock times with colons, where seconds are dropped, and lengths of time
// with ' and ". A zero length has nothing to say and stays as it is, as does "12:" without
// minutes.
INSTANTIATE_TEST_SUITE_P(
    Time, SayAsReadings,
    ::testing::Values(Reading{"time", "14:30", std::nullopt, "fourteen thirty"},
                      Reading{"time", "9:05", std::nullopt, "nine oh five"},
                      Reading{"time", "12:00", std::nullopt, "twelve o'clock"},
                      Reading{"time", "10:15:30", std::nullopt, "ten fifteen"},
                      Reading{"time", "5'30\"", std::nullopt, "five minutes thirty seconds"},
                      Reading{"time", "1'", std::nullopt, "one minute"}, Reading{"time", "0'", std::nullopt, "0'"},
                      Reading{"time", "noon", std::nullopt, "noon"}, Reading{"time", "12:", std::nullopt, "12:"}));

// The denominator is read as an ordinal, except for halves and quarters, and is plural when the
// numerator is above 1. The whole part may be joined by a blank or a plus. A zero denominator
// leaves the text alone, and 1/1 gets no special wording.
INSTANTIATE_TEST_SUITE_P(
    Fraction, SayAsReadings,
    ::testing::Values(Reading{"fraction", "3/4", std::nullopt, "three quarters"},
                      Reading{"fraction", "1/2", std::nullopt, "one half"},
                      Reading{"fraction", "2/3", std::nullopt, "two thirds"},
                      Reading{"fraction", "1 1/2", std::nullopt, "one and one half"},
                      Reading{"fraction", "1+1/2", std::nullopt, "one and one half"},
                      Reading{"fraction", "5/0", std::nullopt, "5/0"},
                      Reading{"fraction", "1/1", std::nullopt, "one first"},
                      Reading{"fraction", "3/2", std::nullopt, "three halves"}));

TEST(SayAsInterpreter, TextThatIsNotUtf8ComesBackUntouched) {
    const std::string broken = "12\xff";
    EXPECT_EQ(interpret(broken, "cardinal"), broken);
    // Picking out the digits would give "one two", but the encoding is checked for the text as a
    // whole.
    EXPECT_EQ(interpret(broken, "digits"), broken);
}

TEST(NumberWords, ReadsOnlyStrictWholeNumbers) {
    using vd::speech::NumberWords::readWholeNumber;
    EXPECT_EQ(readWholeNumber("+12"), 12);
    // The lowest value has no positive counterpart in 64 bits, so reading the digits as a positive
    // number and negating it afterwards would overflow.
    EXPECT_EQ(readWholeNumber("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(readWholeNumber("9223372036854775807"), INT64_MAX);
    // One above the highest value is refused, not wrapped or capped. Blanks, exponents, a second
    // sign and digits outside ASCII are refused too.
    for (const char* unreadable : {"", "-", "+", "9223372036854775808", "1 2", " 1", "\xd9\xa3", "1e3", "--1"}) {
        EXPECT_EQ(readWholeNumber(unreadable), std::nullopt) << unreadable;
    }
}

}  // namespace
