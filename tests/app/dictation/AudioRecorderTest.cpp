// The recorder on real (private-server) devices: the device choice, the
// take and its level, and what happens without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/dictation/desktop/AudioRecorder.hpp"
#include "app/core/MicDevices.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/exec/Executor.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/FrozenServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::AudioRecorder;
using vd::app::MicDevices;
using vd::test::FakeMic;
using vd::test::PipeMic;
using namespace std::chrono_literals;

using vd::test::setDefaultSource;

TEST(MicDevicesTest, ListsInputsAndResolvesUIDs) {
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        EXPECT_TRUE(MicDevices::inputs().empty());
        EXPECT_FALSE(MicDevices::deviceID("fakemic"));
        EXPECT_FALSE(MicDevices::defaultInput());
    }
    FakeMic mic;
    EXPECT_EQ(MicDevices::inputs(), (std::vector<vd::app::MicDevice>{{"fakemic", "FakeMic"}}));
    EXPECT_FALSE(MicDevices::deviceID(""));
    EXPECT_FALSE(MicDevices::deviceID("nothing"));
    // A monitor is not an input, but its UID still resolves.
    const auto monitor = MicDevices::deviceID("call.monitor");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(MicDevices::stringProperty(*monitor, MicDevices::Property::uid), "call.monitor");
    const auto id = MicDevices::deviceID("fakemic");
    ASSERT_TRUE(id);
    EXPECT_EQ(MicDevices::stringProperty(*id, MicDevices::Property::name), "FakeMic");
    setDefaultSource("fakemic");
    EXPECT_EQ(MicDevices::defaultInput(), id);
    // The monitor a server names as its default for want of a microphone.
    setDefaultSource("call.monitor");
    EXPECT_FALSE(MicDevices::defaultInput());
}

// A server with no microphone names an output's monitor as its default
// source: recording it would dictate what the computer plays.
TEST(AudioRecorderTest, AMonitorAsTheDefaultSourceIsNoMicrophone) {
    setDefaultSource("call.monitor");
    AudioRecorder recorder;
    std::vector<std::string> errors;
    recorder.onEngineError = [&](const std::string& m) { errors.push_back(m); };
    vd::test::LogCapture log;
    recorder.start();
    vd::test::pulse().play(vd::test::sineTone(440, 0.3, 0.5f));
    EXPECT_TRUE(recorder.stop().empty());
    EXPECT_EQ(errors, std::vector<std::string>{"no usable input device"});
    EXPECT_TRUE(log.hasMessage("mic: the system default call.monitor is an output's sound, not an input"));
    EXPECT_FALSE(recorder.activeDeviceName());

    // Picked by its UID, a monitor is still recorded: the user chose it.
    recorder.preferredDeviceUID = "call.monitor";
    errors.clear();
    recorder.start();
    recorder.stop();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(recorder.activeDeviceName());
}

TEST(AudioRecorderTest, RecordsThePickedDeviceAtSixteenKilohertz) {
    FakeMic mic;
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "fakemic";
    std::atomic<float> maxLevel{0};
    std::atomic<int> zeros{0};
    recorder.onLevel = [&](float v) {
        if (v == 0) ++zeros;
        if (v > maxLevel) maxLevel = v;
    };
    vd::test::LogCapture log;
    recorder.start();
    vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.5f));
    std::this_thread::sleep_for(100ms);
    const std::vector<float> take = recorder.stop();

    EXPECT_EQ(recorder.activeDeviceName(), "FakeMic");
    ASSERT_TRUE(recorder.activeFormat());
    EXPECT_NE(recorder.activeFormat()->find(" Hz \u00d7 "), std::string::npos);
    EXPECT_TRUE(log.hasMessage("mic: capturing from FakeMic (picked) at " + *recorder.activeFormat()));
    EXPECT_NEAR(recorder.sessionPeak(), 0.5f, 0.08f);
    EXPECT_GT(take.size(), 8000u);           // 16 kHz: at least the half second of tone
    EXPECT_FLOAT_EQ(maxLevel.load(), 1.0f);  // RMS 0.35 × 12 saturates
    EXPECT_GE(zeros.load(), 1);              // stop reports silence

    // A new take starts empty, with its peak back at zero.
    recorder.start();
    std::this_thread::sleep_for(150ms);
    recorder.stop();
    EXPECT_LT(recorder.sessionPeak(), 0.01f);
}

TEST(AudioRecorderTest, FallsBackByNameThenToTheDefault) {
    FakeMic mic;
    FakeMic other("mic-b", "MicB");
    setDefaultSource("mic-b");
    AudioRecorder recorder;
    vd::test::LogCapture log;

    recorder.preferredDeviceUID = "unplugged";
    recorder.preferredDeviceName = "FakeMic";
    recorder.start();
    recorder.stop();
    EXPECT_EQ(recorder.activeDeviceName(), "FakeMic");
    EXPECT_TRUE(log.hasMessage("mic: unplugged no longer resolves; matched \"FakeMic\" by name instead"));

    recorder.preferredDeviceName = "Nobody";
    recorder.start();
    recorder.stop();
    EXPECT_EQ(recorder.activeDeviceName(), "MicB");
    EXPECT_TRUE(log.hasMessage("mic: preferred device unplugged isn't connected; using the system default"));
    EXPECT_TRUE(log.hasMessage("mic: capturing from MicB (picked) at " + recorder.activeFormat().value_or("")));
}

TEST(AudioRecorderTest, WithoutADeviceReportsAnEngineErrorAndKeepsTheLastDevice) {
    FakeMic mic;
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "fakemic";
    recorder.start();
    recorder.stop();
    const auto format = recorder.activeFormat();

    vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
    std::vector<std::string> errors;
    recorder.onEngineError = [&](const std::string& m) { errors.push_back(m); };
    vd::test::LogCapture log;
    recorder.start();
    EXPECT_TRUE(recorder.stop().empty());
    EXPECT_EQ(errors, std::vector<std::string>{"no usable input device"});
    EXPECT_TRUE(log.hasMessage("mic: no input device available"));
    EXPECT_TRUE(log.hasMessage("mic: input reports no usable format (dead device?)"));
    EXPECT_EQ(recorder.activeDeviceName(), "FakeMic");
    EXPECT_EQ(recorder.activeFormat(), format);
}

// What the microphone hears from the moment the stream is there is the
// take, from its first sample on: nothing is held back while the stream
// settles, and nothing of the start is thrown away as warm-up. Each take
// of a kept recorder starts with its own first word, not the last one's end.
TEST(AudioRecorderTest, ATakeKeepsWhatTheMicrophoneHeardFromItsFirstSample) {
    PipeMic mic;
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "pipemic";
    std::atomic<bool> heardTheEnd{false};
    recorder.onLevel = [&](float level) {
        if (level >= 1.0f) heardTheEnd = true;
    };
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE("take " + std::to_string(take + 1));
        // A quiet rising ramp, each sample its own value, then a loud
        // stretch that tells the test the ramp has all come through.
        std::vector<float> words(4000);
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0.01f * float(take + 1) + float(i + 1) * 1e-5f;
        const std::vector<float> end(1600, 0.9f);
        heardTheEnd = false;
        recorder.start();
        ASSERT_EQ(recorder.activeDeviceName(), "PipeMic");
        mic.say(words);
        mic.say(end);
        for (int wait = 0; wait < 500 && !heardTheEnd; ++wait) std::this_thread::sleep_for(10ms);
        const std::vector<float> got = recorder.stop();
        ASSERT_TRUE(heardTheEnd) << "the microphone's audio did not come through";
        ASSERT_GE(got.size(), words.size());
        EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + words.size()), words);
        // The rest of the loud stretch the source reads meanwhile goes to no one.
        std::this_thread::sleep_for(200ms);
    }
}

// The key comes up while the end of the last word is still on its way: the
// server holds up to a fragment, and a busy machine runs the capture
// callback late. The release returns at once all the same, the take ends
// with what the microphone heard up to it, and nothing heard after it is
// kept.
TEST(AudioRecorderTest, AReleasedTakeKeepsWhatTheMicrophoneHeardUpToTheRelease) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    FakeMic mic;
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "fakemic";
    std::atomic<int> chunks{0};
    recorder.onLevel = [&](float) {
        // The capture thread falls behind once: what is heard meanwhile
        // waits at the server.
        if (++chunks == 4) std::this_thread::sleep_for(400ms);
    };
    const auto began = Clock::now();
    recorder.start();
    const auto recording = Clock::now();
    for (int wait = 0; wait < 500 && chunks < 4; ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_GE(chunks.load(), 4) << "the microphone's audio did not come through";
    std::this_thread::sleep_for(200ms);  // the user speaks on meanwhile

    std::atomic<bool> tail{false};
    const auto released = Clock::now();
    recorder.release([&] { tail = true; });
    EXPECT_LT(Clock::now() - released, 50ms) << "the release waited for the audio";
    for (int wait = 0; wait < 300 && !tail; ++wait) std::this_thread::sleep_for(10ms);
    const std::vector<float> take = recorder.stop();
    ASSERT_TRUE(tail) << "the last of the take never came";
    const double heard = static_cast<double>(take.size()) / AudioRecorder::sampleRate;
    EXPECT_GE(heard, seconds(released - recording) - 0.06)
        << "the take lacks the end of what was said before the release";
    EXPECT_LE(heard, seconds(released - began) + 0.06) << "the take holds what was heard after the release";
}

// The server numbers the connections it takes in order: the newest one's
// number, which is pactl's own.
int newestConnection() {
    std::istringstream rows(vd::test::pulse().pactl("list short clients"));
    int newest = -1;
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty()) newest = std::max(newest, std::stoi(row));
    }
    return newest;
}

// A press asks the server which device to record once, over the
// recorder's connection (kept open between presses), and then connects only
// for its stream: neither a look whether the server answers before the
// choice, nor a connection per look-up.
TEST(AudioRecorderTest, APressConnectsOnlyForItsStream) {
    FakeMic mic;
    FakeMic other("mic-b", "MicB");
    setDefaultSource("mic-b");
    AudioRecorder recorder;
    const struct {
        const char* name;
        std::string uid;
        std::string deviceName;
        const char* records;
    } cases[] = {
        {"the picked device", "fakemic", "", "FakeMic"},
        {"a match by name", "unplugged", "FakeMic", "FakeMic"},
        {"the default", "", "", "MicB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.preferredDeviceUID = c.uid;
        recorder.preferredDeviceName = c.deviceName;
        recorder.start();  // the line's connection is made once
        recorder.stop();
        const int before = newestConnection();
        const auto began = std::chrono::steady_clock::now();
        recorder.start();
        const auto took = std::chrono::steady_clock::now() - began;
        recorder.stop();
        EXPECT_EQ(recorder.activeDeviceName(), c.records);
        // The one between the two pactl runs is the stream's.
        EXPECT_EQ(newestConnection() - before - 1, 1);
        EXPECT_LT(took, 500ms) << "a press on a running server waited";
    }
}

// A sound server stopped in its tracks takes the connection and never
// answers: the device may well be there, so the check says the server isn't
// answering, and the caller (the mic check's Test button) is let go within
// the bounded wait rather than half a minute later.
TEST(AudioRecorderTest, ASilentSoundServerIsSaidToBeSilentWithinABoundedWait) {
    FakeMic mic;
    vd::test::SilentSoundServer silent;
    vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "fakemic";
    std::vector<std::string> errors;
    recorder.onEngineError = [&](const std::string& m) { errors.push_back(m); };
    for (const auto limit : {2500ms, 500ms}) {  // the second time it is known to be silent
        errors.clear();
        const auto began = std::chrono::steady_clock::now();
        recorder.start();
        EXPECT_LT(std::chrono::steady_clock::now() - began, limit);
        EXPECT_TRUE(recorder.stop().empty());
        EXPECT_EQ(errors, std::vector<std::string>{"The sound server isn't answering. Try again once it answers."});
    }
}

// Every worker of the shared executor busy (a meeting's final pass holds
// them for minutes) and work queued behind them, for the life of the object.
// The queued work stands in for an ask of a stopped sound server: whoever
// takes it up on their own thread is held until the object goes, or 3 s.
class BusyExecutor {
public:
    BusyExecutor() {
        auto& executor = vd::exec::Executor::shared();
        const std::size_t workers = executor.maxWorkers();
        for (std::size_t i = 0; i < workers; ++i) {
            executor.post([state = state_] {
                std::unique_lock hold(state->lock);
                ++state->started;
                state->changed.notify_all();
                state->changed.wait(hold, [&] { return state->released; });
            });
        }
        std::unique_lock hold(state_->lock);
        if (!state_->changed.wait_for(hold, 10s, [&] { return state_->started == workers; }))
            throw std::runtime_error("the executor's workers did not all start");
        executor.post([state = state_] {
            std::unique_lock hold(state->lock);
            state->changed.wait_for(hold, 3s, [&] { return state->released; });
        });
    }
    ~BusyExecutor() {
        std::lock_guard hold(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
    }
    BusyExecutor(const BusyExecutor&) = delete;
    BusyExecutor& operator=(const BusyExecutor&) = delete;

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t started = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

int recordingStreams() { return vd::test::pulse().clientRecordings(); }

bool streamsBecome(int wanted) {
    for (int i = 0; i < 60; ++i) {
        if (recordingStreams() == wanted) return true;
        std::this_thread::sleep_for(50ms);
    }
    return recordingStreams() == wanted;
}

// With the executor busy, a take that ends lets the microphone go then and
// there (no stream left recording until a worker is free), and the next
// press records at once, without taking up the executor's queued work.
TEST(AudioRecorderTest, AStoppedTakeLetsTheMicrophoneGoAndTheNextPressNeverWaitsOnTheExecutor) {
    FakeMic mic;
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "fakemic";
    std::vector<std::string> errors;
    recorder.onEngineError = [&](const std::string& m) { errors.push_back(m); };
    recorder.start();
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(recordingStreams(), 1);

    BusyExecutor busy;
    recorder.stop();
    EXPECT_TRUE(streamsBecome(0)) << "the stopped take's stream still records";
    const auto began = std::chrono::steady_clock::now();
    recorder.start();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, 1500ms) << "the press ran the executor's queued work";
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(recorder.activeDeviceName(), "FakeMic");
    EXPECT_EQ(recordingStreams(), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(recorder.stop().size(), 1600u);  // 0.1 s
    EXPECT_TRUE(streamsBecome(0));
}

// The server stops (SIGSTOP) while every worker is busy: each press is let
// go within the bounded wait and told the server isn't answering, a second
// one sooner; a take that ends on the stopped server ends at once. Once the
// server answers again the next press records, the workers still busy.
TEST(AudioRecorderTest, APressOnAStoppedServerIsToldWithinTheBoundedWaitWhileEveryWorkerIsBusy) {
    FakeMic mic;
    AudioRecorder recorder;
    recorder.preferredDeviceUID = "fakemic";
    std::vector<std::string> errors;
    recorder.onEngineError = [&](const std::string& m) { errors.push_back(m); };
    const std::vector<std::string> notAnswering{MicDevices::serverNotAnswering};
    BusyExecutor busy;
    const struct {
        const char* name;
        bool stopsDuringTheTake;  // the take's stream is then closed on the stopped server
    } cases[] = {{"stopped after the take", false}, {"stopped during the take", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        recorder.start();
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(errors.empty());
        std::optional<vd::test::FrozenServer> frozen;
        if (c.stopsDuringTheTake) frozen.emplace(vd::test::pulse().address());
        auto began = std::chrono::steady_clock::now();
        recorder.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms) << "the take's end waited for the server";
        if (!frozen) frozen.emplace(vd::test::pulse().address());
        for (const auto limit : {2500ms, 1000ms}) {  // the second time it is known to be silent
            errors.clear();
            began = std::chrono::steady_clock::now();
            recorder.start();
            EXPECT_LT(std::chrono::steady_clock::now() - began, limit) << "the press waited for a stopped server";
            EXPECT_TRUE(recorder.stop().empty());
            EXPECT_EQ(errors, notAnswering);
        }
        frozen.reset();
        bool recorded = false;
        for (int attempt = 0; attempt < 20 && !recorded; ++attempt) {
            errors.clear();
            recorder.start();
            recorded = errors.empty();
            recorder.stop();
            if (!recorded) std::this_thread::sleep_for(200ms);
        }
        EXPECT_TRUE(recorded) << "no press recorded once the server answered again";
    }
}

}  // namespace
