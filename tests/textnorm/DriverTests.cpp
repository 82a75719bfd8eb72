// The drivers: tokenizing and gluing, the expression chains and the
// sentence search with its scores and gates, and the custom rules.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "textnorm/custom_rules.hpp"
#include "textnorm/lib.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace {

using namespace vd::textnorm;

class Drivers : public ::testing::Test {
protected:
    void SetUp() override { custom_rules::clear_rules(); }
    void TearDown() override { custom_rules::clear_rules(); }
};

std::string sentence(std::string_view text, std::size_t maxSpan = 16, bool aviation = false, bool keepSecond = false) {
    return normalize_sentence_inner(text, maxSpan, aviation, keepSecond);
}

TEST_F(Drivers, PretokenizeSplitsEdgePunctuationAndInnerSplitters) {
    struct Case {
        std::string_view text;
        std::vector<std::pair<std::string_view, std::string_view>> tokens;  // (separator, text)
    };
    const Case cases[] = {
        {"He said (twenty five)!",
         {{"", "He"}, {" ", "said"}, {" ", "("}, {"", "twenty"}, {" ", "five"}, {"", ")"}, {"", "!"}}},
        {"o'clock", {{"", "o"}, {"", "'"}, {"", "clock"}}},
        {"twenty-five e.g", {{"", "twenty-five"}, {" ", "e.g"}}},
        {"...", {{"", "."}, {"", "."}, {"", "."}}},
        {"  a\t\n b  ", {{"", "a"}, {" ", "b"}}},
        {"1\u20135 \u00A7x", {{"", "1"}, {"", "\u2013"}, {"", "5"}, {" ", "\u00A7"}, {"", "x"}}},
        {"\"(a)\"", {{"", "\""}, {"", "("}, {"", "a"}, {"", ")"}, {"", "\""}}},
        {"\u00A0word\u3000next", {{"", "word"}, {" ", "next"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto tokens = pretokenize(c.text);
        ASSERT_EQ(tokens.size(), c.tokens.size()) << c.text;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].space_before, c.tokens[i].first) << c.text << " token " << i;
            EXPECT_EQ(tokens[i].text, c.tokens[i].second) << c.text << " token " << i;
        }
    }
}

TEST_F(Drivers, DetokenizerPartsClosersFromLettersAndDigits) {
    struct Case {
        std::string_view out, separator, text, result;
    };
    const Case cases[] = {
        {"wait!", "", "really", "wait! really"},
        {"(a)", "", "b", "(a) b"},
        {"1\u2013", "", "5", "1\u2013 5"},
        {"(a)", "", ",", "(a),"},
        {"a", "", "b", "ab"},
        {"", "", "b", "b"},
        {"x", " ", "y", "x y"},
        {"wait!", "", "", "wait!"},
        {"a]", "", "\u00E9", "a]\u00E9"},
    };
    for (const auto& c : cases) {
        std::string out(c.out);
        push_detokenized(out, c.separator, c.text);
        EXPECT_EQ(out, c.result);
    }
}

TEST_F(Drivers, SentenceDriverRespacesEvenWithoutRewrites) {
    EXPECT_EQ(sentence("wait!really"), "wait! really");
    EXPECT_EQ(sentence("(a)b"), "(a) b");
    EXPECT_EQ(sentence("don't  stop\tme\nnow"), "don't stop me now");
    EXPECT_EQ(sentence("at three o'clock"), "at 03:00");
    EXPECT_EQ(sentence("the o'clock"), "the o'clock");
    EXPECT_EQ(sentence("He said (twenty five)!"), "He said (25)!");
    EXPECT_EQ(sentence(""), "");
    EXPECT_EQ(sentence(" \t\n "), "");
}

TEST_F(Drivers, ExpressionDriverTrimsAndKeepsInnerWhiteSpace) {
    EXPECT_EQ(normalize_inner("  hello   world \n"), "hello   world");
    EXPECT_EQ(normalize_inner("five dollars and fifty cents"), "$5.50");
    EXPECT_EQ(normalize_inner(" twenty five "), "25");
    EXPECT_EQ(normalize_inner(""), "");
    // Chain order: the word tagger (4th) answers before telephone (10th).
    EXPECT_EQ(normalize_inner("b twelve"), "b12");
    EXPECT_EQ(normalize_inner("five five five one two three four"), "555-1234");
    // The telephone reading declines rather than drop "call".
    EXPECT_EQ(normalize_inner("call five five five one two three four"), "call five five five one two three four");
}

TEST_F(Drivers, LongestSpanWinsAndItsFirstTaggerWritesIt) {
    struct Case {
        std::string_view text;
        std::string_view result;
    };
    const Case cases[] = {
        // The whitelist takes the longest span that merely contains its phrase.
        {"my doctor has twenty patients", "my dr. has twenty patients"},
        {"I paid five dollars and fifty cents at three thirty p m on january fifth",
         "I paid $5.50 at 03:30 p.m. on january 5"},
        {"the period of time", "the . of time"},
        // Time (85) answers before the cardinal (70).
        {"seven forty seven", "07:47"},
        // Five loose number words are not read as one by the ordinary
        // cardinal reader; five that make one whole number are.
        {"five six seven eight ten", "5678 10"},
        {"one two three four five", "12345"},
        {"one two three four", "1234"},
        {"twenty first of may", "21st of may"},
    };
    for (const auto& c : cases) EXPECT_EQ(sentence(c.text), c.result) << c.text;
}

// What the written-to-spoken side says for a number comes back whole in a
// sentence: its words without "and", with "and" after the hundreds, and as
// its cardinal tagger says its digits (one by one from five digits on).
TEST_F(Drivers, SpokenNumbersComeBackWholeInASentence) {
    // A round number of thousands or millions may also come back as an
    // amount, as the decimal tagger writes "two point five million".
    const auto amount = [](std::int64_t n, const std::string& spoken) -> std::string {
        if (spoken.ends_with(" million")) return std::to_string(n / 1000000) + " million";
        if (spoken.ends_with(" thousand")) return std::to_string(n / 1000) + " thousand";
        return std::to_string(n);
    };
    int failures = 0;
    const auto check = [&](std::int64_t n) {
        for (const auto& spoken : {tn::en::number_to_words(n), *tn::en::number_to_words_and(n),
                                   *tn::en::cardinal::parse(std::to_string(n))}) {
            const std::string out = sentence("they saw " + spoken + " birds");
            if (out != "they saw " + std::to_string(n) + " birds" &&
                out != "they saw " + amount(n, spoken) + " birds") {
                ADD_FAILURE() << n << ": \"" << spoken << "\" gives \"" << out << "\"";
                ++failures;
            }
        }
        return failures < 20;
    };
    // Every number below 2000; above it every thousands group with the
    // shapes a group below a thousand can take after it, and every such
    // group after a few thousands groups of each shape; and 10^6.
    for (std::int64_t n = 1; n < 2000; ++n)
        if (!check(n)) return;
    for (std::int64_t a = 2; a < 1000; ++a) {
        for (const std::int64_t b : {0, 1, 13, 40, 99, 100, 101, 110, 999})
            if (!check(a * 1000 + b)) return;
    }
    for (const std::int64_t a : {21, 100, 700, 999}) {
        for (std::int64_t b = 0; b < 1000; ++b)
            if (!check(a * 1000 + b)) return;
    }
    check(1000000);
    // The sentence as the issue gives it.
    EXPECT_EQ(sentence("there were seven hundred and twenty six people"), "there were 726 people");
}

TEST_F(Drivers, WholeNumbersPastTheSpanLimitAndLooseNumberWords) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    const Case cases[] = {
        {"minus seven hundred and twenty six degrees", "-726 degrees"},
        {"a hundred and five", "105"},
        {"minus a hundred and five", "-105"},
        {"one thousand and five", "1005"},
        {"two crore fifty lakh", "25000000"},
        // Past sixteen tokens: the largest number the reader takes, in
        // scale words and digit by digit; one digit more is too large.
        {"nine hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred ninety nine "
         "trillion nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety nine "
         "thousand nine hundred and ninety nine ways",
         "999999999999999999999 ways"},
        {"one seven zero one four one one eight three four six zero four six nine two three one seven three one "
         "six eight seven three zero three seven one five eight eight four one zero five seven two seven",
         "170141183460469231731687303715884105727"},
        // A whole number ends where its words stop making one.
        {"seven hundred and twenty six five", "726 5"},
        {"one million one thousand million", "1001000 million"},
    };
    for (const auto& c : cases) EXPECT_EQ(sentence(c.text), c.written) << c.text;
    EXPECT_EQ(sentence("seven hundred and twenty six", 1), "7 100 and 20 6");
    EXPECT_EQ(sentence("seven hundred and twenty six", 2), "726");
}

TEST_F(Drivers, SpanLimitAndGates) {
    EXPECT_EQ(sentence("twenty five", 1), "20 5");
    EXPECT_EQ(sentence("twenty five", 0), "20 5");
    EXPECT_EQ(sentence("twenty five", 2), "25");
    // Aviation: the digit-group reader runs right after measures (89),
    // before dates and times, with no word limit; the ordinary cardinal
    // reader is never consulted.
    EXPECT_EQ(sentence("seven forty seven", 16, true), "747");
    EXPECT_EQ(sentence("one two three four five", 16, true), "12345");
    EXPECT_EQ(sentence("five hundred", 16, true), "500");
    // keep_second: the lone word "second" is no ordinal.
    EXPECT_EQ(sentence("wait a second"), "wait a 2nd");
    EXPECT_EQ(sentence("wait a second", 16, false, true), "wait a second");
    EXPECT_EQ(sentence("wait a SECOND", 16, false, true), "wait a SECOND");
    EXPECT_EQ(sentence("the second floor", 16, false, true), "the second floor");
    EXPECT_EQ(sentence("twenty second", 16, false, true), "22nd");
}

TEST_F(Drivers, HugeSpanLimitSearchesWholeText) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "the cat sat on the mat ";
    const std::string once = sentence(text, 16);
    EXPECT_EQ(sentence(text, 4294967295u), once);
    EXPECT_EQ(sentence("one two three four five six seven", 4294967295u, true), "1234567");
}

TEST_F(Drivers, CustomRulesHeadBothChains) {
    custom_rules::add_rule("twenty five", "XXV");
    EXPECT_EQ(normalize_inner("Twenty Five"), "XXV");
    EXPECT_EQ(sentence("about twenty five people"), "about XXV people");
    // A multi-word rule beats the taggers of its parts.
    custom_rules::add_rule("new york", "NYC");
    EXPECT_EQ(sentence("from new york at five p m"), "from NYC at 05:00 p.m.");
    // An answer that is no change leaves the span to shorter candidates.
    custom_rules::add_rule("twenty five", "");
    EXPECT_EQ(normalize_inner("twenty five"), "");
    EXPECT_EQ(sentence("twenty five"), "20 5");
    custom_rules::add_rule("hello", "  hello ");
    EXPECT_EQ(sentence("hello there"), "hello there");
    // A change with surrounding white space goes in with it.
    custom_rules::add_rule("hi", " HI ");
    EXPECT_EQ(sentence("hi there"), " HI  there");
}

TEST_F(Drivers, CustomRuleKeysAndOrder) {
    custom_rules::add_rule("Hello World", "HW");
    EXPECT_EQ(custom_rules::parse("hello world"), "HW");
    EXPECT_EQ(custom_rules::parse("  HELLO WORLD  "), "HW");
    custom_rules::add_rule("other", "O");
    custom_rules::add_rule("HELLO WORLD", "hw2");
    EXPECT_EQ(custom_rules::rule_count(), 2u);
    EXPECT_EQ(custom_rules::parse("hello world"), "hw2");
    // Stored keys are not trimmed, lookup keys are.
    custom_rules::add_rule(" padded", "P");
    EXPECT_EQ(custom_rules::parse("padded"), std::nullopt);
    EXPECT_EQ(custom_rules::parse(" padded"), std::nullopt);
    // Two spaces in a row can match only a whole expression.
    custom_rules::add_rule("big  apple", "NYC");
    EXPECT_EQ(normalize_inner("big  apple"), "NYC");
    EXPECT_EQ(sentence("big  apple"), "big apple");
    // Full Unicode lower case: a final capital sigma becomes a final sigma.
    custom_rules::add_rule("ΟΔΟΣ", "street");
    EXPECT_EQ(custom_rules::parse("οδος"), "street");
    EXPECT_EQ(custom_rules::parse("οδοσ"), std::nullopt);
    EXPECT_TRUE(custom_rules::remove_rule("HELLO world"));
    EXPECT_FALSE(custom_rules::remove_rule("hello world"));
    // An empty spoken form answers an expression empty after trimming.
    custom_rules::add_rule("", "EMPTY");
    EXPECT_EQ(normalize_inner("   "), "EMPTY");
    EXPECT_EQ(sentence("   "), "");
}

TEST_F(Drivers, WrittenToSpokenExpressionChain) {
    struct Case {
        std::string_view text, spoken;
    };
    const Case cases[] = {
        {"$1.50", "one dollar fifty cents"},
        {"$-5", "$-5"},
        {"25/12/2024", "the twenty fifth of december twenty twenty four"},
        {"3:05 pm EST", "three oh five PM EST"},
        {"  2+2=4 ", "two plus two equals four"},
        // The address, serial and word taggers serve the span search only.
        {"123 Main St", "123 Main St"},
        {"ABC123", "ABC123"},
        {"A&B", "A&B"},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_normalize(c.text), c.spoken) << c.text;
}

TEST_F(Drivers, WrittenToSpokenSpanSearch) {
    struct Case {
        std::string_view text, spoken;
    };
    const Case cases[] = {
        {"123 N Main St, Rivertown, OR 97000",
         "one twenty three North Main Street, Rivertown, Oregon nine seven zero zero zero"},
        // Spans only the address, serial and word taggers read.
        {"meet at 123 Main St tomorrow", "meet at one twenty three Main Street tomorrow"},
        {"buy ABC123 now", "buy ABC one two three now"},
        {"use A&B today", "use A and B today"},
        {"the mp3 player", "the mp three player"},
        {"Dr. Smith paid $1.50 on 1/5/2024.",
         "doctor Smith paid one dollar fifty cents on january fifth twenty twenty four."},
        {"call 555-123-4567 or visit example.com today.",
         "call five five five, one two three, four five six seven or visit example dot com today."},
        {"Chapter IV starts at 3:30 pm", "Chapter four starts at three thirty PM"},
        {"it costs $5-$10 per item", "it costs five dollars to ten dollars per item"},
        {"I have 2 1/2 apples", "I have two and a half apples"},
        {"U.S.A. won 2-1", "USA won two - one"},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_normalize_sentence_with_max_span(c.text, 16), c.spoken) << c.text;
    const auto scored = tn_parse_span("ABC123");
    ASSERT_TRUE(scored);
    EXPECT_EQ(scored->second, 65);
    EXPECT_EQ(tn_parse_span("A&B")->second, 60);
    EXPECT_EQ(tn_parse_span("123 Main St")->second, 89);
    EXPECT_EQ(tn_parse_span("Dr.")->second, 100);
    EXPECT_EQ(tn_parse_span("1/2")->second, 81);
    EXPECT_EQ(tn_parse_span("example.com")->second, 82);
    EXPECT_EQ(tn_parse_span("plain"), std::nullopt);
}

TEST_F(Drivers, WrittenToSpokenDriversGiveBackTextNoTaggerReads) {
    EXPECT_EQ(tn_normalize("  plain   words  "), "plain   words");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("say ``hello`` now", 16), "say \"hello\" now");
    EXPECT_EQ(tn_normalize("say ``hello``"), "say ``hello``");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("plain\t words!here", 16), "plain words! here");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("  ", 16), "");
    EXPECT_EQ(tn_parse_span(""), std::nullopt);
}

}  // namespace
