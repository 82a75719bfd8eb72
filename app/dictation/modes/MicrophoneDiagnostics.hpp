#pragma once

// Three command-line modes that show how the microphone recorder follows a
// change of input device:
//   --mic-test            records briefly from every input, with a fresh
//                         recorder per device and then with one kept
//                         recorder, and prints where each take came from
//                         (--speak lengthens each take to 3 s and prompts);
//                         each take is timed from the device's first sound;
//   --mic-test-aggregate  creates a test device over the built-in
//                         microphone, switches the system default input back
//                         and forth and checks the recorder lands on it;
//   --mic-test-cleanup    makes the built-in microphone the default again and
//                         removes a test device left behind.
// The built-in microphone is the default input, or else the first input,
// never the test device itself. Each mode prints plain lines and returns 0
// on success and 1 on failure; the …AndExit wrappers end the process.

#include <chrono>
#include <iosfwd>
#include <string>

namespace vd::app {

// How long each step of the microphone diagnostics waits.
struct MicTestTiming {
    std::chrono::milliseconds probe{400};
    std::chrono::milliseconds spokenProbe{3000};
    // How long a probe waits for the device's first sound before it times
    // its take: a device waking from its sleep (a headset changing its mode,
    // a sound server's device that hands its audio in blocks) would else
    // read as quiet. One still silent by then is reported as it is.
    std::chrono::milliseconds firstSound{3000};
    std::chrono::milliseconds afterCreate{1000};
    std::chrono::milliseconds afterSwitch{1500};
    std::chrono::milliseconds sweepRecording{500};
};

class MicSwitchTest {
public:
    MicSwitchTest() = delete;

    // The test device: UID (the program's identifier + ".mictest.aggregate")
    // and name.
    static const std::string& aggregateUID();
    static constexpr const char* aggregateName = "Vellumox Mic Test Aggregate";

    // The modes use the default timing.
    using Timing = MicTestTiming;

    static int runMicTest(std::ostream& out, bool speak, const Timing& timing = {});
    // Restores the default input and removes the test device when
    // interrupted by SIGINT or SIGTERM (status 1).
    static int runAggregateSweep(std::ostream& out, const Timing& timing = {});
    static int runCleanup(std::ostream& out);

    // The modes on standard output; they end the process with the status.
    // runAndExit() looks for "--speak" among the process arguments.
    [[noreturn]] static void runAndExit();
    [[noreturn]] static void aggregateSweep();
    [[noreturn]] static void cleanupAndExit();
};

}  // namespace vd::app
