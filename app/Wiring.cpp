// Plugs the subsystems built into this program into the shell's registry.
// It lives beside main() because it is the one place that links them all.

#include <algorithm>
#include <iostream>

#include "app/dictation/MicSwitchTest.hpp"
#include "app/dictation/SelfTest.hpp"
#include "app/shell/Neighbours/Neighbours.hpp"

namespace vd::app {

void installBuiltNeighbours(const std::vector<std::string>& args) {
    auto& modes = neighbours::registry().modes;
    modes.selfTest = [] { return SelfTest::run(std::cout); };
    modes.micTestCleanup = [] { return MicSwitchTest::runCleanup(std::cout); };
    modes.micTestAggregate = [] { return MicSwitchTest::runAggregateSweep(std::cout); };
    const bool speak = std::find(args.begin(), args.end(), "--speak") != args.end();
    modes.micTest = [speak] { return MicSwitchTest::runMicTest(std::cout, speak); };
}

}  // namespace vd::app
