/*
 * Pins down how numbers are read aloud in Mandarin, as tables of input and exact output. Whole
 * sentences go through normalize, which handles dates, times, money, percentages and fractions,
 * while cardinal, decimal and digitString are also called directly for the limits of 64 bits,
 * signs and digits of other scripts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

using namespace vd::speech;

TEST(MandarinNumberNormalizer, RewritesNumbersInText) {
    // Years are read digit by digit (1000年 is 一零零零年, not 一千年), but months, days and minutes as
    // numbers without their leading zero. Percent and fractions put the denominator first, and
    // trailing zeros after the point are dropped, with the point too if nothing is left.
    const struct {
        const char* text;
        const char* spoken;
    } cases[] = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024年3月", "二零二四年三月"},
        {"2024年", "二零二四年"},
        {"1000年", "一零零零年"},
        {"12:30:45", "十二点三十分四十五秒"},
        {"9:05", "九点五分"},
        {"¥12.50", "十二点五元"},
        {"￥3", "三元"},
        {"$3", "三美元"},
        {"€2.5", "二点五欧元"},
        {"£100", "一百英镑"},
        {"50%", "百分之五十"},
        {"3.5%", "百分之三点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"1.0", "一"},
        {"1.00", "一"},
        {"1.05", "一点零五"},
        {"0.5", "零点五"},
        {"100000001", "一亿零一"},
        {"我有3个苹果和12只猫", "我有三个苹果和十二只猫"},
        {"没有数字的句子。", "没有数字的句子。"},
        // Too long for 64 bits: a plain run stays digits, a decimal is read digit by digit.
        {"99999999999999999999", "99999999999999999999"},
        {"99999999999999999999.5", "九九九九九九九九九九九九九九九九九九九九点五"},
        // Full-width digits match the rules but read only through decimals.
        {"１２", "１２"},
        {"１.５", "一点五"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MandarinNumberNormalizer::normalize(c.text), c.spoken);
    }
}

TEST(MandarinNumberNormalizer, ReadsCardinals) {
    // Digits are read in groups of four: 1001000 is 100 and 1000, giving 一百万一千, while 10010 is 1
    // and 0010, whose gap is spoken as 零. A leading ten is 十, but 一十 inside a number. Beyond
    // sixteen digits the value is read digit by digit.
    const struct {
        std::int64_t value;
        const char* numeral;
    } cases[] = {
        {0, "零"},
        {7, "七"},
        {10, "十"},
        {15, "十五"},
        {20, "二十"},
        {100, "一百"},
        {105, "一百零五"},
        {110, "一百一十"},
        {1005, "一千零五"},
        {1050, "一千零五十"},
        {1234, "一千二百三十四"},
        {10000, "一万"},
        {10010, "一万零一十"},
        {100000, "十万"},
        {100010, "十万零一十"},
        {120000, "十二万"},
        {1001000, "一百万一千"},
        {100000001, "一亿零一"},
        {1000000000000LL, "一兆"},
        {-5, "负五"},
        {-10, "负十"},
        {9999999999999999LL, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {10000000000000000LL, "一零零零零零零零零零零零零零零零零"},
        {std::numeric_limits<std::int64_t>::max(), "九二二三三七二零三六八五四七七五八零七"},
        {-std::numeric_limits<std::int64_t>::max(), "负九二二三三七二零三六八五四七七五八零七"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MandarinNumberNormalizer::cardinal(c.value), c.numeral);
    }
    // The smallest value has no positive counterpart in 64 bits, so it is refused, though its
    // neighbour one above is read.
    EXPECT_THROW(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::min()), KokoroAneError);
}

TEST(MandarinNumberNormalizer, ReadsDecimalsAndDigitStrings) {
    EXPECT_EQ(MandarinNumberNormalizer::decimal("12.50"), "十二点五");
    // An empty whole part adds no 零, and an empty fraction drops the point.
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("5."), "五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("-9223372036854775808"), "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-3.07"), "负三点零七");
    // Letters are skipped, while full-width and Arabic-Indic digits count as digits.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("a１b٣"), "一三");
}
