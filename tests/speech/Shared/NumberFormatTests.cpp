// Numbers in the speech package's log lines and messages read the same in
// every locale: a German one writes printf's decimal point as a comma.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "speech/Shared/NumberFormat.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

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
    vd::test::TempDir dir;
    const auto folder = dir / "locales";
    std::filesystem::create_directories(folder);
    if (vd::test::findProgram("localedef").empty()) GTEST_SKIP() << "localedef is not installed";
    // localedef warns (and exits 1) about the sources yet writes the locale.
    vd::test::runCommand("localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() +
                         "' >/dev/null 2>&1 || true");
    ::setenv("LOCPATH", folder.c_str(), 1);
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!set) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "no German locale could be built (the locales package's sources are missing)";
    }
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 3.25);
    EXPECT_STREQ(printed, "3,25");
    EXPECT_EQ(formatFixed(3.25, 2), "3.25");
    EXPECT_EQ(formatDouble(3.25), "3.25");
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace vd::speech
