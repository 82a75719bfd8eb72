/*
 * Checks vd::text::Regex from UTF-8 input to results: matches() gives one entry per match, indexed
 * by group with 0 for the whole match, and a group has both UTF-16 and byte offsets. Further cases
 * cover malformed bytes, options, replacement, the codes in RegexError and one const pattern
 * shared by threads. Where ASSERT_EQ checks the number of matches, it stands before the indexing,
 * so that a wrong count ends the test before a missing entry is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Regex.hpp"

using vd::text::Regex;
using vd::text::RegexError;
using vd::text::RegexErrorCode;

TEST(Regex, GroupsCarryUtf16AndByteRangesOfTheTextAsHandedIn) {
    // "é" is 2 bytes and 1 UTF-16 unit; "😀" is 4 bytes and 2 units.
    const std::string text = "é1 😀22 x333";
    const Regex digits("(\\d+)");
    const auto found = digits.matches(text);
    ASSERT_EQ(found.size(), 3u);

    struct Expected {
        std::string text;
        std::size_t u16Begin, u16End, byteBegin, byteEnd;
    };
    // Ranges are half-open. Before "22" stand é, 1, a space and 😀: 1+1+1+2 = 5 UTF-16 units but
    // 2+1+1+4 = 8 bytes, hence 5 to 7 and 8 to 10.
    const std::vector<Expected> expected = {
        {"1", 1, 2, 2, 3},
        {"22", 5, 7, 8, 10},
        {"333", 9, 12, 12, 15},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& group = found[i][1];
        EXPECT_EQ(found[i].text(1), expected[i].text);
        EXPECT_EQ(group.utf16Begin, expected[i].u16Begin);
        EXPECT_EQ(group.utf16End, expected[i].u16End);
        EXPECT_EQ(group.byteBegin, expected[i].byteBegin);
        EXPECT_EQ(group.byteEnd, expected[i].byteEnd);
    }
}

TEST(Regex, AGroupThatTookNoPartIsMarkedAndEmpty) {
    const Regex pattern("<(\\w+)(?:\\|(\\w+))?>");
    // (?:...) groups without capturing, so only the two \w+ groups count.
    EXPECT_EQ(pattern.captureGroupCount(), 2u);
    const auto found = pattern.matches("<zh|neutral> <en>");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text(1), "zh");
    EXPECT_EQ(found[0].text(2), "neutral");
    EXPECT_EQ(found[1].text(1), "en");
    EXPECT_FALSE(found[1].matched(2));
    EXPECT_EQ(found[1].text(2), "");
    EXPECT_FALSE(found[1].matched(7));  // no such group
}

TEST(Regex, MalformedUtf8IsMatchedAsReplacementCharactersWithBytesIntact) {
    // The literals are split because a hex escape swallows every hex digit after it, and b and c
    // are hex digits.
    const std::string text = std::string("a\xFF") + "b\xE2\x82" + "c";
    const auto found = Regex("[a-z]").matches(text);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1][0].byteBegin, 2u);
    EXPECT_EQ(found[2][0].byteBegin, 5u);
    // FF and the cut-short E2 82 become one U+FFFD each, so c is UTF-16 unit 4 although it is byte
    // 5.
    EXPECT_EQ(found[2][0].utf16Begin, 4u);
    EXPECT_EQ(Regex("\\x{FFFD}").matches(text).size(), 2u);
}

TEST(Regex, OptionsWholeMatchesAndReplacement) {
    Regex::Options insensitive;
    insensitive.caseInsensitive = true;
    EXPECT_TRUE(Regex("hello", insensitive).contains("Say HELLO"));
    EXPECT_FALSE(Regex("hello").contains("Say HELLO"));
    EXPECT_TRUE(Regex("[\\w]+|[^\\w\\s]+").matchesWhole("word"));
    EXPECT_FALSE(Regex("[\\w]+").matchesWhole("two words"));
    EXPECT_EQ(Regex("(\\d+)-(\\d+)").replaceAll("call 555-1234 now", "$2 $1"), "call 1234 555 now");
    EXPECT_EQ(Regex("x*").matches("abc").size(), 4u);  // empty matches advance
    EXPECT_FALSE(Regex("z").firstMatch("abc").has_value());
}

TEST(Regex, ABadPatternNamesItselfAndARunawayMatchStops) {
    try {
        Regex("(unclosed");
        FAIL();
    } catch (const RegexError& error) {
        EXPECT_EQ(error.code(), RegexErrorCode::invalidPattern);
        EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos);
    }

    Regex::Options limited;
    limited.timeLimit = 5;
    // The nested quantifiers can divide 40 a's in 2^39 ways, and without a b in the text none of
    // them succeeds, so plain backtracking needs the limit to end.
    const Regex catastrophic("(a+)+b", limited);
    try {
        catastrophic.contains(std::string(40, 'a') + "c");
        FAIL();
    } catch (const RegexError& error) {
        EXPECT_EQ(error.code(), RegexErrorCode::timeOut);
    }

    // A pattern read from a file may be of any length; its message quotes
    // the start.
    const std::string huge = "(" + std::string(100'000, 'a');
    try {
        // Braces are needed here: Regex(huge); would declare a variable named huge instead of
        // building a temporary.
        Regex{huge};
        FAIL();
    } catch (const RegexError& error) {
        const std::string message = error.what();
        EXPECT_LT(message.size(), 400u);
        EXPECT_NE(message.find("(aaaa"), std::string::npos) << message;
        EXPECT_NE(message.find("\u2026"), std::string::npos) << message;
    }
}

TEST(Regex, OnePatternServesManyThreadsAtOnce) {
    const Regex words("(\\p{L}+)");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto found = words.matches("один two 三 four");
                // The size is tested first, so found[2] is read only when there are four matches.
                // The threads just count, and the total is checked after all are joined.
                if (found.size() != 4 || found[2].text(1) != "三") ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
