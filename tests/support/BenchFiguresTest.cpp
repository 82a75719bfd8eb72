// The median and the machine's load the benchmarks print beside their
// figures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/BenchFigures.hpp"

namespace {

using vd::test::median;

// The benchmarks' figures before they shared it took the upper of the two
// middle values of an even count, and their printed figures must not move.
TEST(BenchFigures, TheMedianIsTheMiddleRunMeasured) {
    struct Case {
        std::vector<double> runs;
        double middle;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{7.5}, 7.5},
        {{3, 1, 2}, 2},
        {{40, 10, 30, 20}, 30},
        {{5, 1, 5, 1, 5}, 5},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(median(c.runs), c.middle) << "of " << c.runs.size() << " runs";
}

// The one-minute load and the running processes come from their own fields
// of /proc/loadavg: "0.52 0.58 0.59 2/1123 4242".
TEST(BenchFigures, TheLoadIsReadFromItsOwnFields) {
    std::string one, five, fifteen, counts;
    std::ifstream("/proc/loadavg") >> one >> five >> fifteen >> counts;
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(vd::test::loadAverageText(), one);
    EXPECT_DOUBLE_EQ(vd::test::loadAverage(), std::stod(one));
    // This process is running while it reads, so at least one is, and no
    // more than the machine has processes.
    const int running = vd::test::runningProcesses();
    EXPECT_GE(running, 1);
    EXPECT_LE(running, std::stoi(counts.substr(counts.find('/') + 1)));
}

}  // namespace
