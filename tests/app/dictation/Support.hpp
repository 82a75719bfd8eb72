#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/LogCapture.hpp"

namespace vd::test {

class PulseTestServer;

// A PULSE_SERVER address where no sound server answers.
inline constexpr const char* kNoSoundServer = "unix:/nonexistent/pulse/native";

// The executable's private sound server, started on first use and stopped
// at exit; PULSE_SERVER points at it from then on.
PulseTestServer& pulse();
// Stops the private server (the test main calls it before exit).
void stopPulse();

// A fake microphone on the private server for the life of the object.
class FakeMic {
public:
    explicit FakeMic(const std::string& name = "fakemic", const std::string& description = "FakeMic");
    ~FakeMic();
    FakeMic(const FakeMic&) = delete;
    FakeMic& operator=(const FakeMic&) = delete;

private:
    std::uint32_t module_;
};

// Makes NAME the private server's default input.
void setDefaultSource(const std::string& name);

// Splits text into lines (without the line feeds).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace vd::test
