#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/Keychain.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"

namespace vd::test {

// The executable's private sound server (sharedPulse()), started on first
// use; PULSE_SERVER points at it from then on. The test main stops it.
PulseTestServer& pulse();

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

// A credential store in memory; a failing one keeps nothing.
class MemoryKeychain : public vd::keychain::Store {
public:
    explicit MemoryKeychain(bool failing = false) : failing_(failing) {}
    vd::keychain::ReadResult read(std::string_view service, std::string_view account) override;
    void write(std::string_view service, std::string_view account, std::string_view secret) override;
    void remove(std::string_view service, std::string_view account) override;
    const char* backendName() const override { return "memory"; }

private:
    bool failing_;
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

// A microphone whose every sample is the test's own: the server's pipe
// source "pipemic" ("PipeMic") reads 16 kHz mono floats from a FIFO and
// hands them on as they come, so a take holds exactly what was written
// while it recorded. Nothing written, nothing delivered.
class PipeMic {
public:
    PipeMic();
    ~PipeMic();
    PipeMic(const PipeMic&) = delete;
    PipeMic& operator=(const PipeMic&) = delete;

    // What the microphone hears next.
    void say(const std::vector<float>& samples);

    // From now on the microphone wakes as some do (a headset changing its
    // mode, a USB microphone powering up): each time something starts
    // recording it, it says nothing for WAKE and then hears SAMPLE in real
    // time (20 ms at a time) for as long as it is recorded.
    void wakeSlowly(std::chrono::milliseconds wake, float sample);

private:
    std::filesystem::path folder_;
    std::filesystem::path fifo_;
    std::uint32_t module_ = 0;
    std::FILE* writer_ = nullptr;
    std::mutex writing_;
    std::atomic<bool> done_{false};
    std::thread waker_;
};

// Makes NAME the private server's default input.
void setDefaultSource(const std::string& name);

// Splits text into lines (without the line feeds).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace vd::test
