#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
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

// Makes NAME the private server's default input.
void setDefaultSource(const std::string& name);

// Splits text into lines (without the line feeds).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace vd::test
