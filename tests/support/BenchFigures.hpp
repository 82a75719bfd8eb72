#pragma once

// What the benchmarks print beside their figures: the median of a figure's
// runs, and the machine's load while they ran (a figure taken on a busy
// machine says so). Header-only, so that a benchmark linked against nothing
// of the test support can use it.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <locale>
#include <sstream>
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

// The fields of /proc/loadavg the benchmarks print: "0.52 0.58 0.59 2/1123
// 4242" is a one-minute load of "0.52" with 2 processes running.
struct MachineLoad {
    std::string oneMinute;  // as the file writes it; empty when unreadable
    int running = 0;
};

inline MachineLoad parseMachineLoad(const std::string& line) {
    std::istringstream in(line);
    MachineLoad load;
    std::string five, fifteen, counts;
    in >> load.oneMinute >> five >> fifteen >> counts;
    load.running = std::atoi(counts.c_str());
    return load;
}

inline MachineLoad machineLoad() {
    std::string line;
    std::getline(std::ifstream("/proc/loadavg") >> std::ws, line);
    return parseMachineLoad(line);
}

// The one-minute load average as /proc/loadavg writes it ("3.27"); empty
// when it cannot be read.
inline std::string loadAverageText() { return machineLoad().oneMinute; }

// The same as a number; 0 when it cannot be read.
inline double loadAverage() {
    // Read in the C locale: a program that took the user's (Qt does) may
    // write its decimals with a comma.
    std::istringstream in(loadAverageText());
    in.imbue(std::locale::classic());
    double oneMinute = 0;
    in >> oneMinute;
    return oneMinute;
}

// The processes running on the machine now; 0 when it cannot be read.
inline int runningProcesses() { return machineLoad().running; }

}  // namespace vd::test
