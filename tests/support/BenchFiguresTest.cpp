// The median and the machine's load the benchmarks print beside their
// figures.
#include <gtest/gtest.h>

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

// Each figure comes from its own field of /proc/loadavg.
TEST(BenchFigures, TheLoadIsReadFromItsOwnFields) {
    const auto load = vd::test::parseMachineLoad("0.52 0.58 0.59 2/1123 4242\n");
    EXPECT_EQ(load.oneMinute, "0.52");
    EXPECT_EQ(load.running, 2);
    const auto none = vd::test::parseMachineLoad("");
    EXPECT_EQ(none.oneMinute, "");
    EXPECT_EQ(none.running, 0);
    // This machine's: this process is running while it reads.
    EXPECT_GE(vd::test::runningProcesses(), 1);
    EXPECT_GT(vd::test::loadAverageText().size(), 0u);
}

}  // namespace
