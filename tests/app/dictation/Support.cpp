/*
 * Gives the dictation tests their microphones, an in-memory credential store and the entry point
 * for helper processes, and fixes the time zone and locale. Both kinds of microphone are modules
 * loaded into the one shared sound server by a constructor and unloaded by the destructor. A
 * PipeMic is fed through say(), either by the test itself or by a background thread that watches
 * for recording streams. The environment at the end registers itself before main runs, so
 * googletest sets it up ahead of the first test.
 */
#include "tests/app/dictation/Support.hpp"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <memory>
#include <sstream>

#include "platform/audio/Audio.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

PulseTestServer& pulse() { return sharedPulse(); }

FakeMic::FakeMic(const std::string& name, const std::string& description)
    : module_(pulse().addMicrophone(name, description)) {}

// Copying is deleted in the header because two owners of one module number would unload it twice.
FakeMic::~FakeMic() { pulse().unloadModule(module_); }

// The source makes the FIFO itself (it refuses one that is there).
PipeMic::PipeMic() : folder_(makeTempFolder("pipe-mic-")), fifo_(folder_ / "mic") {
    // The format must match what say() writes: raw 32-bit floats, one channel, 16,000 a second.
    const std::string loaded =
        pulse().pactl("load-module module-pipe-source source_name=pipemic file=" + fifo_.string() +
                      " format=float32le rate=16000 channels=1 source_properties=device.description=PipeMic");
    // pactl prints the new module's number. stoul ignores the line feed after it and throws if the
    // output does not start with a number.
    module_ = static_cast<std::uint32_t>(std::stoul(loaded));
}

PipeMic::~PipeMic() {
    // The order matters: the flag ends the thread's loops, and the join comes before the file is
    // closed because that thread writes through say(). The FIFO's folder goes last, once the
    // source reading it is unloaded.
    done_ = true;
    if (waker_.joinable()) waker_.join();
    if (writer_) std::fclose(writer_);
    pulse().unloadModule(module_);
    std::filesystem::remove_all(folder_);
}

void PipeMic::say(const std::vector<float>& samples) {
    // The test and the waker thread may both call this; the lock covers the first open and keeps
    // their samples from mixing.
    std::lock_guard guard(writing_);
    // The source holds the FIFO open for reading, so this open returns.
    if (!writer_) writer_ = std::fopen(fifo_.c_str(), "wb");
    if (!writer_) throw std::runtime_error("cannot write " + fifo_.string());
    if (std::fwrite(samples.data(), sizeof(float), samples.size(), writer_) != samples.size())
        throw std::runtime_error("cannot write " + fifo_.string());
    // Without the flush, a short chunk could stay in the stdio buffer, and the microphone would
    // hear it late.
    std::fflush(writer_);
}

void PipeMic::wakeSlowly(std::chrono::milliseconds wake, float sample) {
    using namespace std::chrono_literals;
    // Call this at most once per object: assigning to a thread that is still joinable terminates
    // the program. WAKE and SAMPLE are captured by value since the thread outlives the call.
    waker_ = std::thread([this, wake, sample] {
        vd::audio::PulseClient client;
        const auto source = client.sourceByName("pipemic");
        if (!source) return;
        // The stream recording it now, if any: each new one wakes it anew.
        auto recording = [&]() -> std::optional<std::uint32_t> {
            for (const auto& o : client.sourceOutputs()) {
                if (o.source == source->index) return o.index;
            }
            return std::nullopt;
        };
        // 320 samples at 16,000 a second last 20 ms.
        const std::vector<float> chunk(320, sample);  // 20 ms
        while (!done_) {
            const auto stream = recording();
            if (!stream) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // The wait goes in 5 ms steps so that the destructor's join is not held up for the
            // whole of WAKE.
            const auto awake = std::chrono::steady_clock::now() + wake;
            while (!done_ && std::chrono::steady_clock::now() < awake) std::this_thread::sleep_for(5ms);
            // The deadline advances by a fixed 20 ms rather than from the present time, so the
            // time spent writing does not add up to a drift.
            auto next = std::chrono::steady_clock::now();
            // A new recording has another index, so this loop ends and the outer one goes through
            // the silence again.
            while (!done_ && recording() == stream) {
                say(chunk);
                next += 20ms;
                std::this_thread::sleep_until(next);
            }
        }
    });
}

vd::keychain::ReadResult MemoryKeychain::read(std::string_view service, std::string_view account) {
    std::lock_guard g(mutex_);
    const auto it = items_.find(std::string(service) + "/" + std::string(account));
    if (it == items_.end()) return {vd::keychain::ReadStatus::notFound, {}, {}};
    return {vd::keychain::ReadStatus::found, it->second, {}};
}

void MemoryKeychain::write(std::string_view service, std::string_view account, std::string_view secret) {
    // Only writing fails. Reads and removals still work, and a failing store reads as notFound
    // because nothing ever got in.
    if (failing_) throw vd::keychain::KeychainError("locked");
    std::lock_guard g(mutex_);
    items_[std::string(service) + "/" + std::string(account)] = std::string(secret);
}

void MemoryKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard g(mutex_);
    items_.erase(std::string(service) + "/" + std::string(account));
}

void setDefaultSource(const std::string& name) {
    pulse();  // started on first use: a test run alone may come here first
    vd::audio::PulseClient client;
    client.setDefaultSource(name);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    // A final line feed adds no empty line: "a\n" gives one line, "a\n\nb" gives three, and empty
    // text gives none.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace vd::test

namespace vd::test {
int runTextFieldClient(int argc, char** argv);
int runAccessibilityProbe(const std::string& inserted, const std::string& moveTo);
int runRestoreClient(int argc, char** argv);
int runOwnFieldWindow(int argc, char** argv);
}  // namespace vd::test

// The whole-path and accessibility tests start this program again as the
// other application (holding a focused text field), as the accessibility
// probe and as the injector on their X server.
extern "C" int vd_test_helper_program(int argc, char** argv) {
    // argc counts the program's name, so 3 means the switch and one argument. The result is -1
    // when no switch matches or its arguments are too few.
    if (argc >= 3 && std::string(argv[1]) == "--vd-text-field") return vd::test::runTextFieldClient(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--vd-a11y-probe") return vd::test::runAccessibilityProbe(argv[2], argc >= 4 ? argv[3] : "");
    if (argc >= 4 && std::string(argv[1]) == "--vd-restore-client") return vd::test::runRestoreClient(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--vd-own-field") return vd::test::runOwnFieldWindow(argc, argv);
    return -1;
}

namespace {

// Dates and times the to-do card shows are checked in one zone and locale.
class CardClockAndLocale : public ::testing::Environment {
public:
    void SetUp() override {
        // The 1 replaces a TZ already set, and tzset makes the C library take it up.
        setenv("TZ", "UTC", 1);
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
};

// The variable exists so that its initialiser runs. Googletest owns the environment from then on
// and deletes it.
[[maybe_unused]] ::testing::Environment* const cardClockAndLocale =
    ::testing::AddGlobalTestEnvironment(new CardClockAndLocale);

}  // namespace
