#pragma once

// The command-line modes that other subsystems own (self-test and
// microphone diagnostics: app/dictation; benchmarks and long-form test:
// the dictation pipeline; refinalize and export: the meeting subsystems).
// Each runner does its mode's work, prints its results and returns the
// exit status the process ends with. A runner that needs an event loop
// runs one itself. An unset runner means the mode is not in this build.

#include <functional>
#include <string>
#include <vector>

namespace vd::app::neighbours {

struct ModeRunners {
    std::function<int()> selfTest;
    std::function<int(const std::string& directory)> benchMeetings;
    std::function<int(const std::vector<std::string>& ids)> refinalize;
    std::function<int(const std::string& id, const std::string& folder)> exportMeeting;
    std::function<int()> bench;
    std::function<int()> micTestCleanup;
    std::function<int()> micTestAggregate;
    std::function<int()> micTest;
    std::function<int(const std::string& path)> longform;
};

}  // namespace vd::app::neighbours
