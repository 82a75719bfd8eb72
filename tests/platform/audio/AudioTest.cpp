// The sound-server layer against a private PulseAudio daemon.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/audio/Audio.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FrozenServer.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::audio::AudioError;
using vd::audio::CaptureStream;
using vd::audio::PulseClient;
using vd::test::PulseTestServer;

class AudioServerTest : public vd::test::PulseServerSuite {};

// A server that is not there is told from one that took the connection and
// never answered it (stopped or stuck): that one may well have devices, and
// the program says it isn't answering rather than that there is nothing.
TEST(AudioNoServer, AServerThatNeverAnswersIsToldFromOneThatIsNotThere) {
    auto failure = [](const std::string& address) -> std::optional<AudioError> {
        vd::test::ScopedEnv server("PULSE_SERVER", address.c_str());
        try {
            PulseClient client;
        } catch (const AudioError& e) {
            return e;
        }
        return std::nullopt;
    };
    const auto absent = failure(vd::test::kNoSoundServer);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->code(), AudioError::Code::noServer);
    EXPECT_FALSE(absent->serverTimedOut());

    // libpulse gives up on a server that never answers after its own time.
    vd::test::SilentSoundServer silent;
    auto asked = std::async(std::launch::async, failure, silent.address());
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto timedOut = asked.get();
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(timedOut->serverTimedOut()) << timedOut->what();
}

TEST(AudioNoServer, EveryCallReportsTheMissingServer) {
    vd::test::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    EXPECT_FALSE(vd::audio::serverAvailable());
    try {
        PulseClient client;
        FAIL() << "connected without a server";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::noServer);
        EXPECT_NE(std::string(e.what()).find("no PulseAudio server"), std::string::npos);
    }
    CaptureStream stream;
    EXPECT_THROW(stream.start("", {}, [](const float*, std::size_t) {}), AudioError);
    EXPECT_FALSE(stream.running());
}

TEST_F(AudioServerTest, InputsAreTheSourcesThatAreNotMonitors) {
    PulseClient client;
    EXPECT_TRUE(client.inputs().empty());
    const auto all = client.sources();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "call.monitor");
    EXPECT_TRUE(all[0].isMonitor);
    EXPECT_EQ(client.defaultSinkMonitor(), "call.monitor");

    const auto module = server_->addMicrophone();
    const auto inputs = client.inputs();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].name, "fakemic");
    EXPECT_EQ(inputs[0].description, "FakeMic");
    EXPECT_EQ(inputs[0].ownerModule, module);
    EXPECT_GT(inputs[0].rate, 0u);
    EXPECT_GT(inputs[0].channels, 0u);
    EXPECT_EQ(client.sourceByIndex(inputs[0].index)->name, "fakemic");
    EXPECT_FALSE(client.sourceByName("nothing-here"));
    server_->unloadModule(module);
    EXPECT_TRUE(client.inputs().empty());
}

TEST_F(AudioServerTest, DefaultSourceIsReadSetAndRestored) {
    const auto a = server_->addMicrophone("mic-a", "MicA");
    const auto b = server_->addMicrophone("mic-b", "MicB");
    PulseClient client;
    const auto initial = client.defaultSourceName();
    ASSERT_TRUE(initial);
    for (const char* name : {"mic-a", "mic-b"}) {
        client.setDefaultSource(name);
        EXPECT_EQ(client.defaultSourceName(), name);
    }
    try {
        client.setDefaultSource("no-such-mic");
        FAIL() << "an unknown source became the default";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::noSuchDevice);
        EXPECT_NE(e.status(), 0);
    }
    EXPECT_EQ(client.defaultSourceName(), "mic-b");
    client.setDefaultSource(*initial);
    EXPECT_EQ(client.defaultSourceName(), initial);
    server_->unloadModule(a);
    server_->unloadModule(b);
}

TEST_F(AudioServerTest, RemapSourceIsCreatedFoundAndRemoved) {
    const auto mic = server_->addMicrophone();
    PulseClient client;
    const auto module = client.loadRemapSource("fakemic", "test.remap", "Vellumox Mic Test Aggregate");
    const auto found = client.sourceByName("test.remap");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->description, "Vellumox Mic Test Aggregate");
    EXPECT_EQ(found->ownerModule, module);
    EXPECT_FALSE(found->isMonitor);

    // A second source of the same name is refused (the server itself would
    // quietly rename it).
    try {
        client.loadRemapSource("fakemic", "test.remap", "Again");
        FAIL() << "a duplicate source was created";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::operationFailed);
        EXPECT_NE(e.status(), 0);
    }
    EXPECT_EQ(client.sources().size(), 3u);

    client.unloadSourceModule("test.remap");
    EXPECT_FALSE(client.sourceByName("test.remap"));
    EXPECT_THROW(client.unloadSourceModule("test.remap"), AudioError);
    // Removed and made again at once, as a microphone test run twice does:
    // the name is free each time the unload returns.
    for (int round = 0; round < 20; ++round) {
        ASSERT_NO_THROW(client.loadRemapSource("fakemic", "test.remap", "Again")) << "round " << round;
        client.unloadSourceModule("test.remap");
        ASSERT_FALSE(client.sourceByName("test.remap")) << "round " << round;
    }
    EXPECT_THROW(client.loadRemapSource("fakemic", "bad'name", "x"), std::invalid_argument);
    server_->unloadModule(mic);
}

// With an answer time, a server that took the connection and answers
// nothing (one that never answers; a running one stopped with SIGSTOP) holds
// no call past it: connecting, each request and a stream's start throw an
// error that says the server did not answer, and ending a stream never
// waits for the server. A stopped server answers again once it goes on.
TEST_F(AudioServerTest, AnAnswerTimeBoundsEveryWaitForAServerThatStoppedAnswering) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds answerTime{300};
    constexpr std::chrono::milliseconds bound{1500};
    auto timedOut = [&](const char* what, const std::function<void()>& call) {
        SCOPED_TRACE(what);
        const auto began = Clock::now();
        try {
            call();
            ADD_FAILURE() << "answered";
        } catch (const AudioError& e) {
            EXPECT_TRUE(e.serverTimedOut()) << e.what();
        }
        EXPECT_LT(Clock::now() - began, bound);
    };
    {
        vd::test::SilentSoundServer silent;
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
        timedOut("connecting", [&] { PulseClient client("test", answerTime); });
        CaptureStream stream(answerTime);
        timedOut("a stream's start", [&] { stream.start("", {}, [](const float*, std::size_t) {}); });
        EXPECT_FALSE(stream.running());
    }
    const auto mic = server_->addMicrophone();
    PulseClient client("test", answerTime);
    CaptureStream recording(answerTime);
    recording.start("fakemic", {}, [](const float*, std::size_t) {});
    {
        vd::test::FrozenServer frozen(server_->address());
        timedOut("a request", [&] { client.sources(); });
        timedOut("a request with a reply per item", [&] { client.sourceByName("fakemic"); });
        CaptureStream stream(answerTime);
        timedOut("a stream's start on a connected server", [&] { stream.start("fakemic", {}, [](const float*, std::size_t) {}); });
        const auto began = Clock::now();
        recording.stop();
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(200)) << "the stream's end waited for the server";
    }
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {
        try {
            back = PulseClient("test", answerTime).sourceByName("fakemic").has_value();
        } catch (const AudioError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(back);
    server_->unloadModule(mic);
}

// Without an answer time libpulse gives up on a stopped server by itself,
// after half a minute: a request it gave up on is an error that says so,
// never an empty list or no such device.
TEST_F(AudioServerTest, ARequestLibpulseGaveUpOnIsNoEmptyAnswer) {
    const auto mic = server_->addMicrophone();
    const std::vector<std::pair<const char*, std::function<void(PulseClient&)>>> requests = {
        {"the sources", [](PulseClient& c) { c.sources(); }},
        {"a source by name", [](PulseClient& c) { c.sourceByName("fakemic"); }},
        {"the default source", [](PulseClient& c) { c.defaultSourceName(); }},
        {"the streams recording", [](PulseClient& c) { c.sourceOutputs(); }},
    };
    std::vector<std::unique_ptr<PulseClient>> clients;
    for (std::size_t i = 0; i < requests.size(); ++i) clients.push_back(std::make_unique<PulseClient>());
    std::vector<std::future<std::optional<AudioError>>> asked;
    {
        vd::test::FrozenServer frozen(server_->address());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            asked.push_back(std::async(std::launch::async, [&, i]() -> std::optional<AudioError> {
                try {
                    requests[i].second(*clients[i]);
                } catch (const AudioError& e) {
                    return e;
                }
                return std::nullopt;
            }));
        }
        for (auto& a : asked) ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].first);
        const auto failure = asked[i].get();
        ASSERT_TRUE(failure) << "answered";
        EXPECT_TRUE(failure->serverTimedOut()) << failure->what();
    }
    server_->unloadModule(mic);
}

// A connection kept through a server's silence: each call gives up at its
// deadline and leaves the connection, still being made or made with a
// request unanswered, for the next; what the server owes stays owed while
// it is stopped, and once it goes on its answer is seen and the next call
// answers. One that went away is told at once.
TEST_F(AudioServerTest, AConnectionKeptThroughSilenceWaitsOnWhatTheServerOwes) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds bound{1500};
    const auto soon = [] { return Clock::now() + std::chrono::milliseconds(200); };
    // Each call on CLIENT gives up within the bound, and leaves it usable.
    const auto givesUp = [&](PulseClient& client, const char* what) {
        SCOPED_TRACE(what);
        client.answerBy(soon());
        const auto began = Clock::now();
        try {
            client.sources();
            ADD_FAILURE() << "answered";
        } catch (const AudioError& e) {
            EXPECT_TRUE(e.serverTimedOut()) << e.what();
        }
        EXPECT_FALSE(client.caughtUp());
        EXPECT_LT(Clock::now() - began, bound);
        EXPECT_TRUE(client.usable());
    };
    std::unique_ptr<PulseClient> gone;
    {
        vd::test::SilentSoundServer silent;
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
        gone = PulseClient::keptThroughSilence("test");
        for (const char* what : {"first", "second", "third"}) givesUp(*gone, what);
    }
    // A server that went away is no longer waited for: a new client is needed.
    gone->answerBy(Clock::now() + std::chrono::seconds(10));
    EXPECT_THROW(gone->caughtUp(), AudioError);
    EXPECT_FALSE(gone->usable());
    const auto mic = server_->addMicrophone();
    auto client = PulseClient::keptThroughSilence("test");
    client->answerBy(Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(client->sourceByName("fakemic"));
    {
        vd::test::FrozenServer frozen(server_->address());
        for (const char* what : {"first", "second", "third"}) givesUp(*client, what);
    }
    client->answerBy(Clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(client->caughtUp());
    EXPECT_TRUE(client->sourceByName("fakemic"));
    server_->unloadModule(mic);
}

// libpulse ends a request that a stopped server leaves unanswered after its
// own half minute. A connection kept through the silence takes that for no
// answer: it still waits on the server, and hears it once it goes on.
TEST_F(AudioServerTest, AKeptConnectionTakesLibpulseGivingUpForNoAnswer) {
    using Clock = std::chrono::steady_clock;
    auto client = PulseClient::keptThroughSilence("test");
    client->answerBy(Clock::now() + std::chrono::seconds(10));
    ASSERT_NO_THROW(client->sources());
    {
        vd::test::FrozenServer frozen(server_->address());
        client->answerBy(Clock::now() + std::chrono::milliseconds(200));
        EXPECT_THROW(client->sources(), AudioError);
        std::this_thread::sleep_for(std::chrono::seconds(32));
        client->answerBy(Clock::now() + std::chrono::milliseconds(200));
        EXPECT_FALSE(client->caughtUp()) << "the stopped server was taken to have answered";
        EXPECT_TRUE(client->usable());
    }
    client->answerBy(Clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(client->caughtUp());
    EXPECT_NO_THROW(client->sources());
}

// Records while a tone plays into the sink; the fake microphone hears it.
TEST_F(AudioServerTest, CaptureReturnsThePlayedTone) {
    const auto mic = server_->addMicrophone();
    std::mutex m;
    std::vector<float> captured;
    CaptureStream stream;
    stream.start("fakemic", {16000, 1}, [&](const float* s, std::size_t frames) {
        std::lock_guard g(m);
        captured.insert(captured.end(), s, s + frames);
    });
    EXPECT_TRUE(stream.running());
    EXPECT_EQ(stream.sourceName(), "fakemic");
    server_->play(vd::test::sineTone(440, 0.6, 0.5f));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stream.stop();
    EXPECT_FALSE(stream.running());

    std::lock_guard g(m);
    // Keep the loud stretch: the tone's own samples.
    std::vector<float> loud;
    for (float v : captured) {
        if (!loud.empty() || std::fabs(v) > 0.2f) loud.push_back(v);
    }
    while (!loud.empty() && std::fabs(loud.back()) < 0.2f) loud.pop_back();
    ASSERT_GT(loud.size(), 16000u * 4 / 10) << "captured " << captured.size() << " samples";
    const float peak = std::fabs(
        *std::max_element(loud.begin(), loud.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
    EXPECT_NEAR(peak, 0.5f, 0.08f);
    EXPECT_NEAR(vd::test::toneFrequency(loud), 440.0, 20.0);
    server_->unloadModule(mic);
}

// Each chunk says when it was captured, by the server's timing: a stream
// whose callback is held up 300 ms still puts a sound at the moment another
// stream of the same source, never held up, puts it.
TEST_F(AudioServerTest, ChunksSayWhenTheyWereCapturedHoweverLateTheirCallbackRuns) {
    using Clock = std::chrono::steady_clock;
    struct Heard {
        std::mutex m;
        std::optional<Clock::time_point> onset;
        std::optional<Clock::time_point> handedOver;
        bool untimed = false;
    };
    const auto listener = [](Heard& heard, bool holdUp) {
        return CaptureStream::TimedDataCallback(
            [&heard, holdUp, first = true](const float* s, std::size_t frames, CaptureStream::CapturedAt at) mutable {
                if (std::exchange(first, false) && holdUp) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::lock_guard g(heard.m);
                if (!at) heard.untimed = true;
                if (heard.onset || !at) return;
                for (std::size_t i = 0; i < frames; ++i) {
                    if (std::fabs(s[i]) > 0.2f) {
                        heard.onset = *at + std::chrono::microseconds(static_cast<std::int64_t>(i) * 1000000 / 48000);
                        heard.handedOver = Clock::now();
                        return;
                    }
                }
            });
    };
    Heard prompt, late;
    CaptureStream a, b;
    a.start("call.monitor", {48000, 1}, listener(prompt, false));
    b.start("call.monitor", {48000, 1}, listener(late, true));
    std::vector<float> burst(16000 / 2, 0.0f);
    for (std::size_t i = 4000; i < burst.size(); ++i)
        burst[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 500 * static_cast<double>(i) / 16000));
    server_->play(burst);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    a.stop();
    b.stop();
    for (Heard* heard : {&prompt, &late}) {
        std::lock_guard g(heard->m);
        ASSERT_TRUE(heard->onset) << (heard->untimed ? "the burst came without its capture time" : "no burst heard");
        // Never after it was handed over, to within the estimate's
        // milliseconds.
        EXPECT_LE(*heard->onset, *heard->handedOver + std::chrono::milliseconds(20));
    }
    const double apart = std::chrono::duration<double>(*late.onset - *prompt.onset).count();
    EXPECT_NEAR(apart, 0.0, 0.015);
}

// Catching up hands over what the source captured up to that moment before
// the stream is stopped, though the callback fell behind and the server
// held the rest: the end of what the user said. A source that delivers
// nothing holds it no longer than its deadline.
TEST_F(AudioServerTest, CatchingUpHandsOverWhatWasCapturedUpToThatMoment) {
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::optional<Clock::time_point> end;  // when the frame after the last one handed over was captured
    std::atomic<bool> heldUp{false};
    CaptureStream stream;
    stream.start("call.monitor", {16000, 1},
                 [&, first = true](const float*, std::size_t frames, CaptureStream::CapturedAt at) mutable {
                     if (std::exchange(first, false)) {
                         heldUp = true;
                         std::this_thread::sleep_for(std::chrono::milliseconds(600));
                     }
                     std::lock_guard g(m);
                     if (at) end = *at + std::chrono::microseconds(static_cast<std::int64_t>(frames) * 1000000 / 16000);
                 });
    for (int i = 0; i < 500 && !heldUp; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(heldUp) << "no audio came";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopAt = Clock::now();
    stream.catchUp(stopAt + std::chrono::seconds(5));
    const auto caughtUpAt = Clock::now();
    {
        std::lock_guard g(m);
        ASSERT_TRUE(end) << "nothing was handed over, or no chunk said when it was captured";
        EXPECT_GE(*end, stopAt) << "the audio of the last "
                                << std::chrono::duration<double>(stopAt - *end).count()
                                << " s before the catching up was not handed over";
    }
    EXPECT_LT(caughtUpAt - stopAt, std::chrono::seconds(2));
    EXPECT_TRUE(stream.running());
    stream.stop();

    // A suspended source hands over nothing: the deadline ends the wait.
    const auto mic = server_->addMicrophone();
    CaptureStream quiet;
    quiet.start("fakemic", {16000, 1}, [](const float*, std::size_t) {});
    server_->pactl("suspend-source fakemic 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = Clock::now();
    quiet.catchUp(asked + std::chrono::milliseconds(300));
    const auto waited = Clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(3));
    quiet.stop();
    server_->pactl("suspend-source fakemic 0");
    server_->unloadModule(mic);
    // Nothing to wait for once stopped.
    const auto again = Clock::now();
    quiet.catchUp(again + std::chrono::seconds(5));
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(100));
}

TEST_F(AudioServerTest, CaptureFromTheDefaultAndFromAMissingSource) {
    const auto mic = server_->addMicrophone();
    PulseClient client;
    client.setDefaultSource("fakemic");
    {
        CaptureStream stream;
        std::atomic<std::size_t> frames{0};
        stream.start("", {16000, 1}, [&](const float*, std::size_t n) { frames += n; });
        EXPECT_EQ(stream.sourceName(), "fakemic");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stream.stop();
        EXPECT_GT(frames.load(), 0u);
        const std::size_t after = frames.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(frames.load(), after) << "data arrived after stop";
    }
    CaptureStream missing;
    try {
        missing.start("no-such-mic", {16000, 1}, [](const float*, std::size_t) {});
        FAIL() << "recorded from a missing source";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.code(), AudioError::Code::noSuchDevice);
    }
    server_->unloadModule(mic);
}

// The streams programs record sources with, as the server lists them.
std::vector<vd::audio::SourceOutput> programStreams(PulseClient& client) {
    auto outputs = client.sourceOutputs();
    // The fake microphone's own stream reading its master is the module's.
    std::erase_if(outputs, [](const vd::audio::SourceOutput& o) { return !o.client; });
    return outputs;
}

// The streams recording from sources name the process that records and the
// source it records, ours as well as another program's.
TEST_F(AudioServerTest, SourceOutputsNameTheirProcessAndSource) {
    const auto mic = server_->addMicrophone();
    PulseClient client;
    EXPECT_EQ(client.sourceOutputs().size(), 1u);  // the fake microphone reads its master
    EXPECT_TRUE(programStreams(client).empty());
    const auto fakemic = client.sourceByName("fakemic");
    const auto monitor = client.sourceByName("call.monitor");
    ASSERT_TRUE(fakemic && monitor);

    CaptureStream ours;
    ours.start("fakemic", {16000, 1}, [](const float*, std::size_t) {});
    const pid_t recorder = server_->startRecorder("call.monitor");
    const auto outputs = programStreams(client);
    vd::test::stopChild(recorder);
    ours.stop();

    ASSERT_EQ(outputs.size(), 2u);
    const auto byProcess = [&](std::int64_t pid) {
        return std::find_if(outputs.begin(), outputs.end(),
                            [&](const vd::audio::SourceOutput& o) { return o.processId == pid; });
    };
    const auto own = byProcess(getpid());
    ASSERT_NE(own, outputs.end());
    EXPECT_EQ(own->source, fakemic->index);
    EXPECT_FALSE(own->corked);
    EXPECT_TRUE(own->client.has_value());
    const auto other = byProcess(recorder);
    ASSERT_NE(other, outputs.end());
    EXPECT_EQ(other->source, monitor->index);
    EXPECT_FALSE(other->applicationName.empty());

    for (int i = 0; i < 100 && !programStreams(client).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(programStreams(client).empty());
    server_->unloadModule(mic);
}

}  // namespace
