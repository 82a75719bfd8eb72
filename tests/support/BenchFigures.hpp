#pragma once

// What the benchmarks print beside their figures: the median of a figure's
// runs, and the machine's load while they ran (a figure taken on a busy
// machine says so). Header-only, so that a benchmark linked against nothing
// of the test support can use it.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vd::test {

// The middle one of VALUES once sorted (of an even count, the upper of the
// two in the middle: a figure that was measured, not an average of two);
// 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The one-minute load average as /proc/loadavg writes it ("3.27"); empty
// when it cannot be read.
inline std::string loadAverageText() {
    std::string oneMinute;
    std::ifstream("/proc/loadavg") >> oneMinute;
    return oneMinute;
}

// The same as a number; 0 when it cannot be read.
inline double loadAverage() {
    double oneMinute = 0;
    std::ifstream("/proc/loadavg") >> oneMinute;
    return oneMinute;
}

// The processes running on the machine now (the fourth field of
// /proc/loadavg, "running/total"); 0 when it cannot be read.
inline int runningProcesses() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen, counts;
    in >> one >> five >> fifteen >> counts;
    return std::atoi(counts.c_str());
}

}  // namespace vd::test
