/*
 * Pins how UTF-8 text is decoded, trimmed, cut, changed in case and how times are worded, across
 * two sets of functions. The vd::text trims return the input's own bytes, malformed ones included,
 * while the vd::unicode trims and cuts return repaired text with U+FFFD in place of what was
 * malformed. Strict decoding gives no value for malformed input. The whitespace and blank classes
 * have to agree between the two sets, so a change to one needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/LocaleText.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace {

using namespace std::string_literals;
using vd::text::decodeUtf8;

TEST(TextUtf8, StrictDecodingRefusesWhatRepairReplaces) {
    struct Case {
        std::string bytes;
        std::u32string repaired;
    };
    // Repair gives one U+FFFD per byte of these malformed sequences, not one per sequence: the
    // surrogate ED A0 80 yields three and the cut-short E2 82 two.
    const std::vector<Case> cases = {
        {"a\xC3\xA9", U"a\u00E9"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"ab\xE2\x82", U"ab\uFFFD\uFFFD"},                  // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto repaired = decodeUtf8(c.bytes, true);
        ASSERT_TRUE(repaired);
        EXPECT_EQ(*repaired, c.repaired);
        EXPECT_EQ(vd::text::codePoints(c.bytes), c.repaired);
        // Validity is read off the expected text, so a case must not hold a properly encoded
        // U+FFFD: it would be taken for malformed.
        const bool valid = c.repaired.find(U'\uFFFD') == std::u32string::npos;
        EXPECT_EQ(decodeUtf8(c.bytes, false).has_value(), valid);
        if (valid) { EXPECT_EQ(vd::text::encodeUtf8(*repaired), c.bytes); }
    }
    // One code point at a time, at each length of its encoding.
    std::string joined;
    // The s suffix makes a u32string. Looping over the bare literal would also visit its
    // terminating zero and append a NUL byte.
    for (const char32_t c : U"a\u00E9\u20AC\U0001F600"s) joined += vd::text::encodeUtf8(c);
    EXPECT_EQ(joined, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(TextTrim, EachTrimDropsItsOwnClassAtTheEndsOnly) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", lineSeparator = "\xE2\x80\xA8";
    const std::string inner = "a \n" + nbsp + "b";

    EXPECT_EQ(vd::text::trimWhitespace(" \t\n" + nbsp + lineSeparator + inner + "\r\v" + ideographic), inner);
    // Line breaks are not blanks.
    EXPECT_EQ(vd::text::trimBlanks(nbsp + "\t x\n " + ideographic), "x\n");
    // The no-break space is not ASCII, so it stops the trim from the right and the space before it
    // stays too.
    EXPECT_EQ(vd::text::trimAsciiWhitespace("\f\v x " + nbsp + "\r\n"), "x " + nbsp);
    EXPECT_EQ(vd::text::trimSpacesAndTabs(" \tx\r\t "), "x\r");
    EXPECT_EQ(vd::text::trimWhitespace(" \n\t "), "");
    // A malformed byte at an end is text, and bytes inside are untouched.
    EXPECT_EQ(vd::text::trimWhitespace(" \xA0\xFF x \xC2 "), "\xA0\xFF x \xC2");
}

// The string-returning trims drop the same classes as the byte trims, but
// never hand back malformed text: a malformed sequence becomes U+FFFD.
TEST(TextTrim, UnicodeTrimsMatchTheByteTrimsAndRepairMalformedText) {
    struct Case {
        std::string text, whitespaceTrimmed, blanksTrimmed;
    };
    // vd::unicode::trimSpacesAndTabs is the partner of vd::text::trimBlanks: in the first case the
    // ideographic and no-break spaces go and the line feed stays. Unlike decodeUtf8, these trims
    // turn the cut-short E2 82 into a single U+FFFD, while C0 AF still gives two.
    const std::vector<Case> cases = {
        {"\t\xE3\x80\x80x y\n\xC2\xA0", "x y", "x y\n"},
        {"\xE2\x80\xA8 \r", "", "\xE2\x80\xA8 \r"},
        {" \xFF a \xE2\x82 ", "\xEF\xBF\xBD a \xEF\xBF\xBD", "\xEF\xBF\xBD a \xEF\xBF\xBD"},
        {"\n\xC0\xAF\n", "\xEF\xBF\xBD\xEF\xBF\xBD", "\n\xEF\xBF\xBD\xEF\xBF\xBD\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vd::unicode::trimWhitespace(c.text), c.whitespaceTrimmed);
        EXPECT_EQ(vd::unicode::trimSpacesAndTabs(c.text), c.blanksTrimmed);
    }
}

TEST(TextTrim, TrimmedUtf8NeedsValidText) {
    EXPECT_EQ(vd::text::trimmedUtf8("\n abc123 \t\r\n"), "abc123");
    EXPECT_EQ(vd::text::trimmedUtf8("\xE2\x80\x83main\xE2\x80\x83"), "main");
    EXPECT_FALSE(vd::text::trimmedUtf8("main\xFF"));
}

TEST(TextExcerpt, CutsWholeCharactersAndMarksTheCut) {
    EXPECT_EQ(vd::text::excerpt("short", 5), "short");
    // The limit counts the bytes of text kept and the mark comes on top: a limit of 4 returns 4 +
    // 3 = 7 bytes.
    EXPECT_EQ(vd::text::excerpt("longer", 4), "long\u2026");
    // "\u00E9" takes two bytes: it is left out whole rather than split.
    EXPECT_EQ(vd::text::excerpt("ab\u00E9cd", 3), "ab\u2026");
    EXPECT_EQ(vd::text::excerpt("ab\u00E9cd", 4), "ab\u00E9\u2026");
    EXPECT_EQ(vd::text::excerpt("\u00E9", 1), "\u2026");
}

TEST(TextCase, LowerAsciiAndReplaceAll) {
    EXPECT_EQ(vd::text::lowerAscii("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    // Matches are taken from the left without overlap: the first two a's become b and the third
    // stays. An empty search string, as in the last check, changes nothing.
    EXPECT_EQ(vd::text::replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(vd::text::replaceAll("\xE2\x96\x81hi\xE2\x96\x81you", "\xE2\x96\x81", " "), " hi you");
    EXPECT_EQ(vd::text::replaceAll("abc", "", "x"), "abc");
}

TEST(TextCase, UnicodeCaseMapsBeyondAscii) {
    // One character may become two (ß gives SS), so case mapping can change the number of
    // characters.
    EXPECT_EQ(vd::unicode::uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(vd::unicode::lowercased("\u00C9TUDE Abc"), "\u00E9tude abc");
    EXPECT_EQ(vd::unicode::lowercased("ABC-1"), "abc-1");
}

TEST(TextCharacters, CutsWholeUserPerceivedCharactersFromEitherEnd) {
    // "e" + a combining acute is one character; so is a flag of two code points.
    const std::string text = "e\xCC\x81tude \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    // The offsets are the byte where each character begins, plus the end of the text: 7 characters
    // give 8 offsets. The accented e fills 0 to 3 and the flag 8 to 16. Empty text still has the
    // offset 0.
    EXPECT_EQ(vd::unicode::characterBoundaries(text), (std::vector<std::size_t>{0, 3, 4, 5, 6, 7, 8, 16}));
    EXPECT_EQ(vd::unicode::characterBoundaries(""), std::vector<std::size_t>{0});
    EXPECT_EQ(vd::unicode::firstCharacters(text, 2), "e\xCC\x81t");
    EXPECT_EQ(vd::unicode::lastCharacters(text, 2), " \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_EQ(vd::unicode::firstCharacters(text, 0), "");
    EXPECT_EQ(vd::unicode::firstCharacters("ab", 5), "ab");
    EXPECT_EQ(vd::unicode::lastCharacters("ab", 2), "ab");
    // Malformed bytes come back replaced, so a cut can always go into JSON.
    const std::string malformed = "a\xFF"s + "bc", replaced = "\uFFFD"s + "bc";
    // The malformed byte counts as one character, which makes four: asking for 5 returns them all,
    // and the last 3 begin at the U+FFFD.
    EXPECT_EQ(vd::unicode::firstCharacters(malformed, 5), "a" + replaced);
    EXPECT_EQ(vd::unicode::lastCharacters(malformed, 3), replaced);
}

TEST(TextUtf8, ValidityFollowsStrictDecoding) {
    for (const std::string bytes : {"", "a\xC3\xA9", "\xF0\x9F\x98\x80", "\xC0\xAF", "\xED\xA0\x80", "ab\xE2\x82"})
        EXPECT_EQ(vd::text::isValidUtf8(bytes), decodeUtf8(bytes, false).has_value()) << bytes;
}

}  // namespace

TEST(TextRelativeTime, TheLargestWholeUnitWithItsFullName) {
    using namespace std::chrono;
    const auto now = system_clock::time_point(seconds(1'800'000'000));
    // Units are cut toward zero, not rounded away from it: 90 minutes are 1.5 hours and read "1
    // hour ago", and 8 days read "1 week ago".
    const std::vector<std::pair<seconds, std::string>> cases = {{seconds(0), "now"},
                                                                {seconds(-45), "45 seconds ago"},
                                                                {minutes(-2), "2 minutes ago"},
                                                                {minutes(-90), "1 hour ago"},
                                                                {hours(72), "in 3 days"},
                                                                {hours(-24 * 8), "1 week ago"},
                                                                {hours(-24 * 400), "1 year ago"}};
    for (const auto& [offset, text] : cases)
        EXPECT_EQ(vd::unicode::formatRelative(now + offset, now, "en_US"), text) << offset.count();
}
