#pragma once

// A private PulseAudio server for one test executable: a fresh runtime
// folder, one null sink "call" (whose monitor is the "system audio"), and
// PULSE_SERVER pointing at it while the object lives. The daemon dies with
// the test process even when that crashes. A silent stream plays into the
// sink throughout: an idle null sink hands its monitor audio in 2-second
// blocks, a playing one in small blocks as real hardware would.
//
// With VD_TEST_SOUND_SERVER=pipewire the server is PipeWire's instead, as
// most desktops now have it: a PipeWire daemon, WirePlumber to link the
// streams (on a bus of its own), and PipeWire's PulseAudio server, all
// private to the runtime folder; the clients speak to it as to PulseAudio.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/TempHome.hpp"

namespace vd::test {

class PulseTestServer {
public:
    // Starts the daemon and waits until it answers; throws on failure.
    PulseTestServer();
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    // Whether the chosen server's programs and pactl are installed.
    static bool installed();
    // Whether the server is PipeWire's (VD_TEST_SOUND_SERVER=pipewire).
    static bool pipewire();
    // A skip's reason where installed() is false: what is missing.
    static std::string missing();

    const std::string& address() const { return address_; }

    // Stops the daemon: nothing answers at address() until restart().
    void stop();
    // Stops the daemon (where it runs) and starts a new one at the same
    // address, as a sound server restarted by its user is; returns once it
    // answers. The devices added since the start are gone.
    void restart();

    // Runs pactl against this server; returns its output; throws when it fails.
    std::string pactl(const std::string& arguments) const;
    // How many times pactl has been run against this server: each run is
    // one of its clients.
    int pactlRuns() const { return pactlRuns_.load(); }

    // A fake microphone: a remap of MASTER (by default the "call" sink's
    // monitor). Returns the module index.
    std::uint32_t addMicrophone(const std::string& name = "fakemic", const std::string& description = "FakeMic",
                                const std::string& master = "call.monitor") const;
    // Unloads MODULE; returns once its sources are gone.
    void unloadModule(std::uint32_t module) const;

    // The streams that clients, not the server's own modules, record from
    // the server's sources now.
    int clientRecordings() const;

    // Another program (parec) recording SOURCE, its audio thrown away;
    // returns its process id once the server lists its stream recording it.
    // End it with stopChild().
    pid_t startRecorder(const std::string& source) const;

    // Plays 16 kHz mono samples into SINK and returns once they have played.
    void play(const std::vector<float>& samples, const std::string& sink = "call") const;

    // Plays 16 kHz mono samples into each sink from its own moment on (after
    // the first sink's start), from the server's own memory, and returns once
    // all have played. No client stands between: a pacat held up by a busy
    // machine underruns, and its sink then plays the rest later than the
    // others, as no loudspeaker does.
    using TimedSink = std::pair<std::string, std::chrono::milliseconds>;
    void playFromMemory(const std::vector<float>& samples, const std::vector<TimedSink>& sinks) const;

private:
    void launch();
    void launchPipewire(const std::vector<std::string>& env, std::chrono::steady_clock::time_point deadline);
    // Waits until READY, throwing where one of the server's processes ends
    // first or DEADLINE passes (naming WHAT did not start).
    void waitUntil(const std::function<bool()>& ready, const std::string& what,
                   std::chrono::steady_clock::time_point deadline);

    std::filesystem::path runtime_;
    std::string address_;
    mutable std::atomic<int> pactlRuns_{0};
    std::optional<ScopedEnv> serverVariable_;
    pid_t pid_ = -1;
    pid_t keeper_ = -1;
    // PipeWire's: its daemon, the session manager and the manager's bus.
    pid_t graph_ = -1;
    pid_t sessionManager_ = -1;
    pid_t bus_ = -1;
};

// A PULSE_SERVER address where no sound server answers.
inline constexpr const char* kNoSoundServer = "unix:/nonexistent/pulse/native";

// The executable's private server, started on first use and stopped by
// stopSharedPulse() (the Qt test main calls it at the end).
PulseTestServer& sharedPulse();
void stopSharedPulse();

// A sine tone at 16 kHz.
std::vector<float> sineTone(double hertz, double seconds, float amplitude);

// Crossings of zero upwards per second, over SAMPLES at 16 kHz: the frequency
// of a clean tone.
double toneFrequency(const std::vector<float>& samples);

// A suite with a private server of its own, started before its first test
// and stopped after its last; each test skips where pulseaudio is missing.
class PulseServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (PulseTestServer::installed()) server_ = std::make_unique<PulseTestServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << PulseTestServer::missing();
    }
    static inline std::unique_ptr<PulseTestServer> server_;
};

}  // namespace vd::test
