/*
 * Checks that formatC writes numbers with a decimal point whatever the process locale says, and
 * that long lines come out whole. The first test switches to a comma locale, proves with plain
 * snprintf that the switch took effect, then compares formatted strings and the bytes of a written
 * file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/sys/ProcessInfo.hpp"
#include "platform/text/CFormat.hpp"
#include "tests/support/CommaLocale.hpp"

namespace {

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as empty.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(CFormat, NumbersWrittenUnderACommaLocaleKeepTheirDecimalPoint) {
    const vd::test::CommaLocale german;
    if (!german.unavailable().empty()) GTEST_SKIP() << german.unavailable();
    char plain[16];
    std::snprintf(plain, sizeof plain, "%.1f", 0.5);
    ASSERT_STREQ(plain, "0,5") << "printf follows the locale here, so the checks below mean something";

    // The strings are formatted here, while the comma locale is in force. The comma in "hallo,
    // welt" must survive, so turning every comma of the finished line into a point would not pass.
    const struct {
        std::string written, expected;
    } cases[] = {
        {vd::text::formatC("%.2f", 0.5), "0.50"},
        {vd::text::formatC("%g s", 2.5), "2.5 s"},
        {vd::text::formatC("%8.2f ms / %6.0f runs %5.2f%%", 12.345, 3.0, 7.5), "   12.35 ms /      3 runs  7.50%"},
        {vd::text::formatC("[%.2f --> %.2f] %s", 1.0, 2.25, "hallo, welt"), "[1.00 --> 2.25] hallo, welt"},
        {vd::sys::formatByteCountBinary(1536), "1.5 KB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);

    // The bytes a log or file gets are the same.
    const auto path = std::filesystem::temp_directory_path() / "cformat-line.txt";
    {
        // The inner block closes the stream, which flushes the line to disk before readAll opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out << vd::text::formatC("took %.3f s, speed %.1fx", 0.125, 1.5) << "\n";
    }
    EXPECT_EQ(readAll(path), "took 0.125 s, speed 1.5x\n");
    std::filesystem::remove(path);
}

TEST(CFormat, ALineLongerThanItsFirstBufferIsWrittenWhole) {
    const std::string word(1000, 'x');
    const std::string line = vd::text::formatC("%s %.1f", word.c_str(), 0.25);
    // 0.25 is exact in binary and lies halfway between 0.2 and 0.3; the tie goes to the even
    // digit, hence 0.2. The whole line is 1004 characters.
    EXPECT_EQ(line, word + " 0.2");
    EXPECT_EQ(vd::text::formatC("%s", ""), "");
}
