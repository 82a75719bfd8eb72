// Numbers in the speech package's log lines and messages read the same in
// every locale: a German one writes printf's decimal point as a comma.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "speech/Shared/NumberFormat.hpp"
#include "tests/support/CommaLocale.hpp"

namespace vd::speech {
namespace {

TEST(NumberFormat, FixedDecimalsAsPrintfWritesThemInTheCLocale) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {{2.4, 2, "2.40"},
                          {9.75, 1, "9.8"},
                          {0.125, 2, "0.12"},
                          {-0.001, 2, "-0.00"},
                          {1234567.891, 0, "1234568"},
                          {1e300, 1, nullptr},
                          {INFINITY, 2, "inf"},
                          {NAN, 2, "nan"}};
    for (const auto& c : cases) {
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.text ? std::string(c.text) : std::string(expected)) << c.value;
        EXPECT_EQ(formatFixed(c.value, c.decimals), expected) << c.value;
    }
}

// Under a locale whose decimal point is a comma (built here from the
// system's locale sources), printf changes and formatFixed does not.
TEST(NumberFormat, FixedDecimalsIgnoreTheLocale) {
    const vd::test::CommaLocale german;
    if (!german.unavailable().empty()) GTEST_SKIP() << german.unavailable();
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 3.25);
    EXPECT_STREQ(printed, "3,25");
    EXPECT_EQ(formatFixed(3.25, 2), "3.25");
    EXPECT_EQ(formatDouble(3.25), "3.25");
}

}  // namespace
}  // namespace vd::speech
