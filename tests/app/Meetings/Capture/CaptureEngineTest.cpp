#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/CaptureError.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace fs = std::filesystem;

namespace {

// An engine whose two sources are fed by the test, chunk by chunk, on the
// test's thread: the chain behind the sources runs exactly as with the
// sound server.
class FedEngine : public CaptureEngine {
public:
    explicit FedEngine(Config config = Config::defaults()) : CaptureEngine(std::move(config)) {}
    ~FedEngine() override { stop(); }

    void pushMic(const std::vector<float>& s, CapturedAt at = std::nullopt) { mic(s.data(), s.size(), at); }
    void pushSystem(const std::vector<float>& s, CapturedAt at = std::nullopt) { system(s.data(), s.size(), at); }

    ChunkHandler mic;
    ChunkHandler system;
    EndHandler micEnded;
    EndHandler systemEnded;
    bool systemFails = false;
    bool micFails = false;
    std::chrono::steady_clock::time_point opened;  // when the sources were opened

protected:
    void openMicrophone(const std::string&, ChunkHandler onChunk, EndHandler onEnded) override {
        if (micFails) throw CaptureError("The selected microphone isn't connected.");
        opened = std::chrono::steady_clock::now();
        mic = std::move(onChunk);
        micEnded = std::move(onEnded);
    }
    void openSystemAudio(ChunkHandler onChunk, EndHandler onEnded) override {
        if (systemFails) throw std::runtime_error("no output device");
        system = std::move(onChunk);
        systemEnded = std::move(onEnded);
    }
    // The handlers stay, so a test can deliver late chunks of a closed run.
    void closeSources() override {}
};

// Everything the engine reports.
struct Recorder {
    std::mutex mutex;
    std::vector<std::size_t> micFrames, systemFrames;
    std::vector<std::pair<float, float>> levels;
    std::vector<std::pair<std::string, bool>> errors;

    void attach(AudioCapture& engine) {
        engine.onMicFrame = [this](const std::vector<float>& f) {
            std::lock_guard l(mutex);
            micFrames.push_back(f.size());
        };
        engine.onSystemFrame = [this](const std::vector<float>& f) {
            std::lock_guard l(mutex);
            systemFrames.push_back(f.size());
        };
        engine.onLevels = [this](float m, float s) {
            std::lock_guard l(mutex);
            levels.emplace_back(m, s);
        };
        engine.onWriteError = [this](const std::string& m, bool stopped) {
            std::lock_guard l(mutex);
            errors.emplace_back(m, stopped);
        };
    }
};

MeetingAudioOptions micOnly() { return {"", false, false}; }
MeetingAudioOptions withCall(bool required = true) { return {"", true, required}; }

std::vector<float> chunk(std::size_t n, float value) { return std::vector<float>(n, value); }

std::uint64_t samplesIn(const fs::path& wav) { return (fs::file_size(wav) - 44) / 2; }

}  // namespace

TEST(CaptureEngine, TracksShareOneUpperCaseIdInAPrivateFolder) {
    FedEngine engine;
    engine.setOptions(micOnly());
    const auto files = engine.start();
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string mic = files.mic.filename().string(), system = files.system.filename().string();
    ASSERT_TRUE(std::regex_match(mic.substr(4, 36), uuid)) << mic;
    EXPECT_EQ(mic, "mic_" + mic.substr(4, 36) + ".wav");
    EXPECT_EQ(system, "system_" + mic.substr(4, 36) + ".wav");
    EXPECT_EQ(files.mic.parent_path(), MeetingStore::directory());
    EXPECT_EQ(files.mic.parent_path(), vd::paths::applicationSupportDirectory() / "VellumoxDadez" / "recordings");
    struct stat st {};
    ASSERT_EQ(stat(files.mic.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(files.mic.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    engine.stop();
}

TEST(CaptureEngine, StoppingRightAwayLeavesTwoEmptyValidTracks) {
    FedEngine engine;
    engine.setOptions(micOnly());
    const auto files = engine.start();
    EXPECT_FALSE(engine.systemAudioActive());
    engine.stop();
    for (const auto& f : {files.mic, files.system}) {
        EXPECT_EQ(fs::file_size(f), 44u);
        EXPECT_EQ(vd::test::readU32(f, 4), 36u);
    }
    EXPECT_EQ(engine.elapsedSeconds(), 0.0);
}

TEST(CaptureEngine, FramesAreAlwaysExactly480SamplesAndTheRestCarriesOver) {
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(micOnly());
    const auto files = engine.start();
    std::size_t pushed = 0;
    for (int i = 0; i < 10; ++i) {
        engine.pushMic(vd::test::tone(440, 2048.0 / 48000, 0.3f, 48000));
        pushed += 2048;
    }
    engine.stop();
    const std::size_t decimated = (pushed + 2) / 3;  // ceil
    EXPECT_EQ(r.micFrames.size(), decimated / 480);
    for (auto size : r.micFrames) EXPECT_EQ(size, 480u);
    EXPECT_TRUE(r.systemFrames.empty());
    EXPECT_EQ(samplesIn(files.mic), pushed);
    EXPECT_EQ(samplesIn(files.system), 0u);  // no system audio: an empty track
    for (const auto& [mic, system] : r.levels) EXPECT_EQ(system, 0.0f);
    EXPECT_FALSE(r.levels.empty());
}

TEST(CaptureEngine, PauseStopsWritingFramingAndTheClockButNotTheLevels) {
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    ASSERT_TRUE(engine.systemAudioActive());
    engine.setPaused(true);
    const double clock = engine.elapsedSeconds();
    for (int i = 0; i < 20; ++i) {
        engine.pushSystem(chunk(4800, 0.2f));
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    EXPECT_EQ(samplesIn(files.system), 0u);
    EXPECT_TRUE(r.systemFrames.empty());
    EXPECT_EQ(engine.elapsedSeconds(), clock);
    EXPECT_FALSE(r.levels.empty());
    EXPECT_GT(r.levels.back().second, 0.0f);

    engine.setPaused(false);
    engine.pushSystem(chunk(4800, 0.2f));
    engine.stop();
    EXPECT_EQ(samplesIn(files.system), 4800u);
    EXPECT_EQ(r.systemFrames.size(), 3u);  // 1600 samples at 16 kHz
}

// A pause or a mute goes by when the sound was heard, not by when its chunk
// came: a chunk begun before a pause and come after it (held by the sound
// server, or behind a callback a busy machine ran late) is written up to the
// pause's moment, on both tracks, and one begun in the pause and come after
// it ends keeps only what follows the resume. The meeting's stop pauses this
// way at the user's click.
TEST(CaptureEngine, APauseOrAResumeCutsAChunkAtItsMomentThoughTheChunkComesAfter) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool resumeFirst;  // paused, then resumed just before the chunk comes
        std::uint64_t kept;  // of the late 50 ms chunk begun 30 ms before the change
    };
    for (const Case& c : {Case{"pause", false, 1440}, Case{"resume", true, 960}}) {
        SCOPED_TRACE(c.name);
        FedEngine engine;
        engine.setOptions(withCall());
        const auto files = engine.start();
        for (int i = 0; i < 10; ++i) {  // 0.5 s of each, captured from the opening on
            engine.pushMic(chunk(2400, 0.1f), engine.opened + i * milliseconds(50));
            engine.pushSystem(chunk(2400, 0.2f), engine.opened + i * milliseconds(50));
        }
        engine.setPaused(true);
        if (c.resumeFirst) {
            std::this_thread::sleep_for(milliseconds(60));
            engine.setPaused(false);
        }
        const auto changedBy = std::chrono::steady_clock::now();
        // Begun 30 ms before the change; then, for the pause, one begun
        // after it and an untimed one come during it, which are the pause's.
        engine.pushMic(chunk(2400, 0.1f), changedBy - milliseconds(30));
        engine.pushSystem(chunk(2400, 0.2f), changedBy - milliseconds(30));
        if (!c.resumeFirst) {
            engine.pushMic(chunk(2400, 0.1f), changedBy + milliseconds(20));
            engine.pushSystem(chunk(2400, 0.2f), changedBy + milliseconds(20));
            engine.pushMic(chunk(2400, 0.1f));
        }
        engine.stop();
        for (const auto& track : {files.mic, files.system}) {
            SCOPED_TRACE(track.filename().string());
            // Less (for the pause) or more (for the resume) by the moment
            // between the change and its reading here.
            const std::uint64_t slack = 480;
            EXPECT_LE(samplesIn(track), 24000u + c.kept + (c.resumeFirst ? slack : 0));
            EXPECT_GE(samplesIn(track), 24000u + c.kept - (c.resumeFirst ? 0 : slack));
        }
    }
}

// The same for the microphone's mute: a chunk begun before the mute keeps
// its sound up to the mute's moment, and one begun while muted is silent up
// to the moment the mute ended.
TEST(CaptureEngine, AMuteCutsAChunkAtItsMomentThoughTheChunkComesAfter) {
    using std::chrono::milliseconds;
    FedEngine engine;
    engine.setOptions(micOnly());
    const auto files = engine.start();
    for (int i = 0; i < 10; ++i) engine.pushMic(chunk(2400, 0.5f), engine.opened + i * milliseconds(50));
    engine.setMicMuted(true);
    engine.pushMic(chunk(2400, 0.5f), std::chrono::steady_clock::now() - milliseconds(30));
    std::this_thread::sleep_for(milliseconds(60));
    engine.setMicMuted(false);
    engine.pushMic(chunk(2400, 0.5f), std::chrono::steady_clock::now() - milliseconds(30));
    engine.stop();
    const auto samples = vd::test::wavSamples(files.mic);
    ASSERT_EQ(samples.size(), 24000u + 4800u);  // a muted piece is silence, not a gap
    auto sounding = [&](std::size_t from) {
        return std::count_if(samples.begin() + static_cast<std::ptrdiff_t>(from),
                             samples.begin() + static_cast<std::ptrdiff_t>(from + 2400),
                             [](float s) { return s != 0.0f; });
    };
    // The first 30 ms of the one, the last 20 ms of the other, each less or
    // more by the moment between the change and its reading here.
    EXPECT_LE(sounding(24000), 1440);
    EXPECT_GE(sounding(24000), 1440 - 480);
    EXPECT_GE(sounding(26400), 960);
    EXPECT_LE(sounding(26400), 960 + 480);
    // Whatever sounds is at the chunk's front, before the mute, and at the
    // other's end, after it.
    EXPECT_NE(samples[24000], 0.0f);
    EXPECT_EQ(samples[24000 + 2399], 0.0f);
    EXPECT_EQ(samples[26400], 0.0f);
    EXPECT_NE(samples[26400 + 2399], 0.0f);
}

// Each level falls only with its own source's chunks; a call whose stream
// stops delivering must not hold its meter up while the microphone goes on.
TEST(CaptureEngine, ACallStreamThatStopsDeliveringReadsQuietWithinASecond) {
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    engine.start();
    auto lastSystemLevel = [&] {
        std::lock_guard l(r.mutex);
        return r.levels.empty() ? -1.0f : r.levels.back().second;
    };
    const auto beat = std::chrono::milliseconds(20);
    for (int i = 0; i < 15; ++i) {
        engine.pushSystem(chunk(960, 0.3f));
        engine.pushMic(chunk(960, 0.1f));
        std::this_thread::sleep_for(beat);
    }
    EXPECT_GT(lastSystemLevel(), 0.5f);  // the call is loud while it delivers

    // The call's stream stalls; the microphone goes on (its samples come
    // out of the echo canceller after their wait for the call's audio).
    const auto stalled = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - stalled < std::chrono::milliseconds(1800)) {
        engine.pushMic(chunk(960, 0.1f));
        std::this_thread::sleep_for(beat);
    }
    {
        std::lock_guard l(r.mutex);
        ASSERT_FALSE(r.levels.empty());
        EXPECT_EQ(r.levels.back().second, 0.0f);
        EXPECT_GT(r.levels.back().first, 0.0f);  // the microphone still reads
    }
    // When it delivers again, it reads again.
    for (int i = 0; i < 8; ++i) {
        engine.pushSystem(chunk(960, 0.3f));
        engine.pushMic(chunk(960, 0.1f));
        std::this_thread::sleep_for(beat);
    }
    EXPECT_GT(lastSystemLevel(), 0.5f);
    engine.stop();
}

TEST(CaptureEngine, AMutedMicrophoneRecordsSilenceAndNoFrames) {
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(micOnly());
    const auto files = engine.start();
    engine.setMicMuted(true);
    for (int i = 0; i < 5; ++i) engine.pushMic(chunk(4800, 0.5f));
    engine.stop();
    EXPECT_TRUE(r.micFrames.empty());
    const auto samples = vd::test::wavSamples(files.mic);
    ASSERT_EQ(samples.size(), 24000u);  // grows at the normal rate
    for (float s : samples) ASSERT_EQ(s, 0.0f);
    for (const auto& [mic, system] : r.levels) EXPECT_EQ(mic, 0.0f);
    EXPECT_NEAR(engine.elapsedSeconds(), 0.5, 1e-9);
}

// The echo canceller holds microphone samples back; when they come out,
// each belongs to the pause state its chunk arrived with.
TEST(CaptureEngine, HeldSamplesKeepThePauseStateOfTheirChunk) {
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    engine.pushMic(chunk(480, 0.1f));  // A: before the pause, held (no reference yet)
    engine.setPaused(true);
    for (int i = 0; i < 99; ++i) engine.pushMic(chunk(480, 0.1f));  // the 100th releases A
    EXPECT_EQ(samplesIn(files.mic), 480u);
    engine.setPaused(false);
    engine.pushMic(chunk(480, 0.1f));  // after the pause; released with the rest at stop
    engine.stop();
    EXPECT_EQ(samplesIn(files.mic), 960u);  // A and the last chunk; none of the paused ones
}

TEST(CaptureEngine, TheGainRisesForQuietSpeechFallsInSilenceAndNeverClips) {
    struct Case {
        float current;
        float peak;
        float expected;
    };
    for (const Case& c : {Case{1.0f, 0.1f, 1.3f}, Case{1.0f, 0.05f, 1.35f}, Case{2.0f, 0.01f, 1.98f},
                          Case{1.0f, 0.9f, 1.0f}, Case{1.0f, 0.0f, 1.0f}}) {
        const std::vector<float> samples = {c.peak, -c.peak / 2};
        EXPECT_NEAR(CaptureEngine::adaptedGain(c.current, samples.data(), samples.size(), 0.7f), c.expected, 1e-5)
            << c.current << " " << c.peak;
    }

    FedEngine engine;
    engine.setOptions(micOnly());
    const auto files = engine.start();
    for (int i = 0; i < 200; ++i) engine.pushMic(vd::test::tone(300, 0.01, 0.2f, 48000));
    engine.stop();
    const auto samples = vd::test::wavSamples(files.mic);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.5f);    // amplified towards the target
    EXPECT_LE(peak, 0.951f);  // but never beyond 0.95
}

// The call's source may first deliver well after the microphone: a monitor
// of an output played into with deep buffers starts up to two seconds late
// and never sends what came before. The call's track keeps the meeting's
// clock all the same: on disk as it goes (a kill keeps it), and with its
// audio where it was heard, whether the late source sends only the present
// or hands over what it held back.
TEST(CaptureEngine, TheCallsTrackKeepsTheMeetingsClockWhenItsSourceStartsLate) {
    struct Case {
        const char* what;
        std::size_t firstChunk;  // the call's first chunk, after 1.5 s of the microphone
    };
    const Case cases[] = {{"only the present", 2400}, {"what it held back", 72000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FedEngine engine;
        engine.setOptions(withCall());
        const auto files = engine.start();
        for (int i = 0; i < 30; ++i) engine.pushMic(chunk(2400, 0.1f));  // 1.5 s
        // Not heard from yet, the call's track is on disk to within a tenth
        // of a second of the microphone's, and the microphone's is not held
        // back waiting for it.
        EXPECT_GE(samplesIn(files.system), 72000u - 4800);
        EXPECT_LE(samplesIn(files.system), 72000u);
        EXPECT_GE(samplesIn(files.mic), 72000u - 9600);
        engine.pushSystem(chunk(c.firstChunk, 0.5f));
        for (int i = 0; i < 10; ++i) {
            engine.pushMic(chunk(2400, 0.1f));
            engine.pushSystem(chunk(2400, 0.5f));
        }
        EXPECT_EQ(samplesIn(files.system), 96000u);
        // The call's first sound holds the microphone while the echo's
        // delay is looked for (up to 2 s); then it is all there.
        engine.stop();
        EXPECT_EQ(samplesIn(files.mic), 96000u);
        // The call's audio begins where it was heard: 1.5 s in, less what
        // its first chunk held.
        const auto call = vd::test::wavSamples(files.system);
        ASSERT_EQ(call.size(), 96000u);
        const auto heard = static_cast<std::size_t>(
            std::find_if(call.begin(), call.end(), [](float v) { return v > 0.25f; }) - call.begin());
        EXPECT_EQ(heard, 72000 - c.firstChunk);
    }
}

// On a busy machine a source's callback may run long after its audio was
// captured: the first chunks are placed by when the sound server says they
// were captured, not by when they arrived, whichever source comes first.
TEST(CaptureEngine, LateCallbacksDoNotMoveTheFirstChunksOffWhenTheyWereCaptured) {
    using std::chrono::milliseconds;
    for (const bool micFirst : {false, true}) {
        SCOPED_TRACE(micFirst ? "the microphone's callback runs first" : "the call's callback runs first");
        FedEngine engine;
        engine.setOptions(withCall());
        const auto files = engine.start();
        // Both callbacks run 400 ms after the opening; the call's audio was
        // captured 100 ms in, the microphone's (late to start) 300 ms in.
        std::this_thread::sleep_for(milliseconds(400));
        const auto callAt = engine.opened + milliseconds(100);
        const auto micAt = engine.opened + milliseconds(300);
        const auto loud = [](float v) { return std::abs(v) > 0.25f; };
        // A click at the microphone's first sample and at the first of the
        // call's sixth chunk: clicks closer together on the two sides, one
        // the other's copy, would be taken by the echo canceller for the
        // call's echo and taken out.
        std::vector<float> mic(2400, 0.0f), click(2400, 0.0f);
        mic[0] = click[0] = 0.9f;
        constexpr int clickChunk = 5;
        if (micFirst) engine.pushMic(mic, micAt);
        engine.pushSystem(chunk(2400, 0.0f), callAt);
        if (!micFirst) engine.pushMic(mic, micAt);
        for (int i = 1; i <= 20; ++i) {
            engine.pushMic(chunk(2400, 0.0f), micAt + milliseconds(50 * i));
            engine.pushSystem(i == clickChunk ? click : chunk(2400, 0.0f), callAt + milliseconds(50 * i));
        }
        engine.stop();
        const auto callTrack = vd::test::wavSamples(files.system);
        const auto micTrack = vd::test::wavSamples(files.mic);
        const auto callClick = std::find_if(callTrack.begin(), callTrack.end(), loud) - callTrack.begin();
        const auto micClick = std::find_if(micTrack.begin(), micTrack.end(), loud) - micTrack.begin();
        // To within a millisecond (the opening is read a moment before the
        // microphone is opened); the microphone's within 10 ms, as the echo
        // canceller's processing moves it by a few.
        EXPECT_NEAR(static_cast<double>(callClick), 4800.0 + clickChunk * 2400.0, 48.0);
        EXPECT_NEAR(static_cast<double>(micClick), 14400.0, 480.0);
    }
}

TEST(CaptureEngine, TheClockIsSmoothButNeverMoreThanATenthAhead) {
    FedEngine engine;
    engine.setOptions(micOnly());
    engine.start();
    engine.pushMic(chunk(4800, 0.0f));
    const double now = engine.elapsedSeconds();
    EXPECT_GE(now, 0.1);
    EXPECT_LE(now, 0.2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_DOUBLE_EQ(engine.elapsedSeconds(), 0.2);
    engine.setPaused(true);
    EXPECT_DOUBLE_EQ(engine.elapsedSeconds(), 0.1);  // paused time does not count
    engine.stop();
    EXPECT_DOUBLE_EQ(engine.elapsedSeconds(), 0.1);
}

TEST(CaptureEngine, AudioOfAnEndedRunIsDropped) {
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto first = engine.start();
    auto staleMic = engine.mic;
    auto staleSystem = engine.system;
    engine.stop();
    const auto second = engine.start();
    const auto late = chunk(4800, 0.3f);
    staleMic(late.data(), late.size(), std::nullopt);
    staleSystem(late.data(), late.size(), std::nullopt);
    engine.stop();
    for (const auto& f : {first.mic, first.system, second.mic, second.system}) EXPECT_EQ(samplesIn(f), 0u);
}

TEST(CaptureEngine, SystemAudioThatFailsEitherFailsTheStartOrIsLogged) {
    vd::test::LogCapture log;
    {
        FedEngine engine;
        engine.systemFails = true;
        engine.setOptions(withCall(false));
        const auto files = engine.start();
        EXPECT_FALSE(engine.systemAudioActive());
        EXPECT_TRUE(log.hasMessage("capture: system audio unavailable — recording mic-only: no output device"));
        engine.pushMic(chunk(4800, 0.1f));
        engine.stop();
        EXPECT_EQ(samplesIn(files.mic), 4800u);
    }
    FedEngine engine;
    engine.systemFails = true;
    engine.setOptions(withCall(true));
    const fs::path dir = MeetingStore::directory();
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    try {
        engine.start();
        FAIL() << "started without the required system audio";
    } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()), CaptureEngine::meetingAudioUnavailable);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
}

// A start that fails records nothing, so nothing says call audio is being
// recorded: not the recording before it, which had it, nor the engine's
// first state.
TEST(CaptureEngine, AFailedStartSaysNoCallAudioIsRecorded) {
    const struct {
        const char* name;
        bool micFails;
        bool systemFails;
    } cases[] = {{"the microphone is not there", true, false}, {"the required call audio is not there", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool recordedBefore : {false, true}) {
            SCOPED_TRACE(recordedBefore ? "after a recording with call audio" : "as the first start");
            FedEngine engine;
            engine.setOptions(withCall(true));
            if (recordedBefore) {
                engine.start();
                ASSERT_TRUE(engine.systemAudioActive());
                engine.stop();
            }
            engine.micFails = c.micFails;
            engine.systemFails = c.systemFails;
            EXPECT_THROW(engine.start(), CaptureError);
            EXPECT_FALSE(engine.systemAudioActive());
        }
    }
}

// A full disk: the first failure is reported once, the lost audio comes back
// as silence so both tracks stay aligned, and a disk that stays full stops
// the recording.
TEST(CaptureEngine, WriteFailuresAreReportedPaddedAndFinallyStopTheRecording) {
    CaptureEngine::Config config;
    config.writeFailureLimit = std::chrono::milliseconds(300);
    FedEngine engine(config);
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    engine.pushSystem(chunk(4800, 0.2f));
    engine.pushMic(chunk(4800, 0.2f));
    {
        vd::test::FileSizeLimit full(44 + 9600);
        engine.pushSystem(chunk(4800, 0.2f));
        engine.pushSystem(chunk(4800, 0.2f));
    }
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_FALSE(r.errors[0].second);
    EXPECT_EQ(r.systemFrames.size(), 10u);  // framing went on
    engine.pushSystem(chunk(4800, -0.2f));
    EXPECT_EQ(samplesIn(files.system), 4u * 4800);
    const auto system = vd::test::wavSamples(files.system);
    EXPECT_EQ(system[4800 + 10], 0.0f);       // the lost part is silent
    EXPECT_LT(system[3 * 4800 + 10], -0.1f);  // and what came after is in its place

    {
        vd::test::FileSizeLimit full(44 + 4u * 9600);
        for (int i = 0; i < 5; ++i) engine.pushSystem(chunk(4800, 0.2f));
    }
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_TRUE(r.errors[1].second);
    EXPECT_EQ(r.errors[1].first, "Couldn't save the meeting audio to disk, so the recording was stopped.");
    // Both tracks were completed with what they hold.
    EXPECT_EQ(vd::test::readU32(files.system, 40), fs::file_size(files.system) - 44);
    EXPECT_EQ(vd::test::readU32(files.mic, 40), fs::file_size(files.mic) - 44);
    const auto frames = r.systemFrames.size();
    engine.pushSystem(chunk(4800, 0.2f));
    EXPECT_EQ(r.systemFrames.size(), frames);
    engine.stop();
}

TEST(CaptureEngine, AFullDiskStopsTheRecordingAtOnceSayingWhen) {
    vd::test::SmallDisk disk(1 << 20);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    CaptureEngine::Config config;
    config.directory = disk.path();
    FedEngine engine(config);
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    // Half a second of both tracks at a time until the disk is full.
    int chunks = 0;
    while (r.errors.empty() && chunks < 200) {
        engine.pushSystem(chunk(24000, 0.2f));
        engine.pushMic(chunk(24000, 0.2f));
        ++chunks;
    }
    ASSERT_EQ(r.errors.size(), 1u) << "the disk never filled";
    EXPECT_TRUE(r.errors[0].second);  // stopped at the first failed write
    EXPECT_TRUE(std::regex_match(r.errors[0].first,
                                 std::regex("The disk is full: the recording stopped at 0:[0-9][0-9]\\. What was "
                                            "recorded is kept\\.")))
        << r.errors[0].first;
    // Both tracks are whole files of what they hold, headers included.
    for (const auto& track : {files.mic, files.system}) {
        EXPECT_EQ(vd::test::readU32(track, 40), fs::file_size(track) - 44) << track;
        EXPECT_GT(samplesIn(track), 24000u) << track;
    }
    EXPECT_EQ(CaptureEngine::diskFullMessage(754.9),
              "The disk is full: the recording stopped at 12:34. What was recorded is kept.");
    EXPECT_EQ(CaptureEngine::diskFullMessage(3723),
              "The disk is full: the recording stopped at 1:02:03. What was "
              "recorded is kept.");
    engine.stop();
}

TEST(CaptureEngine, ATrackAtTheSizeLimitStopsTheRecordingWithAMessage) {
    CaptureEngine::Config config;
    config.trackByteLimit = 2 * 48000;  // one second
    FedEngine engine(config);
    Recorder r;
    r.attach(engine);
    engine.setOptions(micOnly());
    const auto files = engine.start();
    for (int i = 0; i < 11; ++i) engine.pushMic(chunk(4800, 0.1f));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].second);
    EXPECT_EQ(r.errors[0].first, "The recording reached the longest length a meeting track can hold and was stopped.");
    EXPECT_EQ(samplesIn(files.mic), 48000u);
    EXPECT_EQ(vd::test::readU32(files.mic, 40), 96000u);
    engine.stop();
}

// A stop for want of room (the call's track at its size limit first) still
// puts on the microphone's track what the echo canceller held back: every
// sample heard up to the stop, its last ones the voice, not silence.
TEST(CaptureEngine, AStopForWantOfRoomKeepsTheMicrophoneAudioTheEchoCancellerHeld) {
    CaptureEngine::Config config;
    config.trackByteLimit = 2 * 48000;  // one second a track
    FedEngine engine(config);
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    // The far end sounds, so the canceller holds the microphone until it
    // knows the echo's delay; the call's track is a chunk ahead.
    std::size_t heard = 0;
    for (int i = 0; i < 30 && r.errors.empty(); ++i) {
        engine.pushSystem(chunk(4800, 0.2f));
        if (!r.errors.empty()) break;
        engine.pushMic(vd::test::tone(440, 0.1, 0.3f, 48000));
        heard += 4800;
    }
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].second);
    EXPECT_EQ(r.errors[0].first, "The recording reached the longest length a meeting track can hold and was stopped.");
    EXPECT_EQ(samplesIn(files.system), 48000u);
    EXPECT_EQ(samplesIn(files.mic), heard);
    EXPECT_EQ(vd::test::readU32(files.mic, 40), fs::file_size(files.mic) - 44);
    const auto mic = vd::test::wavSamples(files.mic);
    ASSERT_GE(mic.size(), 480u);
    EXPECT_GT(vd::test::rmsOf(mic, mic.size() - 480), 0.05) << "the last 10 ms";
    engine.stop();
    EXPECT_EQ(samplesIn(files.mic), heard) << "the stop wrote nothing more";
}

// A microphone whose stream ends by itself (the sound server restarted, the
// device went away) ends the recording with a message the user sees, the
// clock held at what was recorded and both tracks complete; a run that has
// already ended is not told about it.
TEST(CaptureEngine, AMicrophoneStreamThatEndsStopsTheRecordingSayingWhen) {
    vd::test::LogCapture log;
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    for (int i = 0; i < 15; ++i) {
        engine.pushSystem(chunk(4800, 0.2f));
        engine.pushMic(chunk(4800, 0.3f));
    }
    engine.micEnded("Connection terminated");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].second);
    EXPECT_EQ(r.errors[0].first, CaptureEngine::microphoneLostMessage(1.5));
    EXPECT_TRUE(log.contains("Connection terminated"));
    // The clock stays where the audio stopped, however long the UI waits.
    EXPECT_DOUBLE_EQ(engine.elapsedSeconds(), 1.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_DOUBLE_EQ(engine.elapsedSeconds(), 1.5);
    // Every microphone sample heard is on disk, the canceller's held ones
    // included, in a file whose header says so.
    EXPECT_EQ(samplesIn(files.mic), 15u * 4800);
    for (const auto& track : {files.mic, files.system}) {
        EXPECT_EQ(vd::test::readU32(track, 40), fs::file_size(track) - 44) << track;
    }
    engine.stop();
    EXPECT_DOUBLE_EQ(engine.elapsedSeconds(), 1.5);

    // Told after its own stop, a run says nothing.
    const auto next = engine.start();
    engine.pushMic(chunk(4800, 0.3f));
    const auto ended = engine.micEnded;
    engine.stop();
    ended("Connection terminated");
    EXPECT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(samplesIn(next.mic), 4800u);

    EXPECT_EQ(CaptureEngine::microphoneLostMessage(754.9),
              "The microphone's sound stopped coming (the sound server restarted or the device went away): the "
              "recording stopped at 12:34. What was recorded is kept.");
}

// The call's stream alone ending leaves the microphone recording.
TEST(CaptureEngine, ACallStreamThatEndsIsLoggedAndTheMicrophoneRecordsOn) {
    vd::test::LogCapture log;
    FedEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    engine.pushSystem(chunk(4800, 0.2f));
    engine.pushMic(chunk(4800, 0.3f));
    engine.systemEnded("Entity killed");
    engine.pushMic(chunk(4800, 0.3f));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(log.contains("capture: the call's audio stream ended: Entity killed"));
    EXPECT_NEAR(engine.elapsedSeconds(), 0.2, 0.1001);
    engine.stop();
    EXPECT_EQ(samplesIn(files.mic), 2u * 4800);
}

TEST(CaptureEngine, InterruptedTracksAreRepairedButOthersAreLeftAlone) {
    vd::test::TempDir dir;
    {
        WavWriter a(dir / "mic_X.wav", WavWriter::Options::defaults());
        a.append(chunk(100, 0.1f));
        WavWriter b(dir / "system_X.wav", WavWriter::Options::defaults());
        b.append(chunk(100, 0.1f));
        WavWriter c(dir / "mix_X.wav", WavWriter::Options::defaults());
        c.append(chunk(100, 0.1f));
    }
    EXPECT_EQ(CaptureEngine::repairInterruptedTracks(dir.path(), {dir / "system_X.wav"}), 1);
    EXPECT_EQ(vd::test::readU32(dir / "mic_X.wav", 40), 200u);
    EXPECT_EQ(vd::test::readU32(dir / "system_X.wav", 40), 0u);
    EXPECT_EQ(vd::test::readU32(dir / "mix_X.wav", 40), 0u);
}

// ---- Against a private sound server --------------------------------

class CaptureEngineServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
        vd::test::meetingPulse();
    }
};

TEST_F(CaptureEngineServer, RecordsTheMicrophoneAndTheCallAudioToTwoTracks) {
    auto& pulse = vd::test::meetingPulse();
    CaptureEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    EXPECT_TRUE(engine.systemAudioActive());
    std::thread room([&] { pulse.play(vd::test::tone(300, 1.5, 0.3f, 16000), "room"); });
    pulse.play(vd::test::tone(1000, 1.5, 0.3f, 16000), "call");
    room.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    engine.stop();

    EXPECT_EQ(files.mic.filename().string().substr(4), files.system.filename().string().substr(7));
    for (const auto& f : {files.mic, files.system}) {
        const auto size = fs::file_size(f);
        EXPECT_GT(size, 44u + 2 * 48000);
        EXPECT_EQ(vd::test::readU32(f, 4), size - 8) << f;
        EXPECT_EQ(vd::test::readU32(f, 40), size - 44) << f;
        if (vd::test::ffprobeInstalled()) {
            const auto probe = vd::test::probeMedia(f);
            ASSERT_TRUE(probe) << f;
            const auto* a = probe->first("audio");
            ASSERT_TRUE(a);
            EXPECT_EQ(a->codecName, "pcm_s16le");
            EXPECT_EQ(a->channels, 1);
            EXPECT_EQ(a->sampleRate, 48000);
            EXPECT_EQ(a->bitsPerSample, 16);
        }
    }
    // Each track carries its own source.
    const auto system = vd::test::wavSamples(files.system);
    const auto mic = vd::test::wavSamples(files.mic);
    auto loudest = [](const std::vector<float>& s) {
        std::size_t best = 0;
        double bestRms = 0;
        for (std::size_t at = 0; at + 24000 <= s.size(); at += 4800) {
            const double v = vd::test::rmsOf(s, at, at + 24000);
            if (v > bestRms) bestRms = v, best = at;
        }
        return std::vector<float>(s.begin() + static_cast<std::ptrdiff_t>(best),
                                  s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), best + 24000)));
    };
    EXPECT_NEAR(vd::test::frequencyOf(loudest(system), 48000), 1000, 20);
    EXPECT_NEAR(vd::test::frequencyOf(loudest(mic), 48000), 300, 20);
    std::lock_guard l(r.mutex);
    EXPECT_GT(r.micFrames.size(), 40u);
    EXPECT_GT(r.systemFrames.size(), 40u);
    for (auto s : r.micFrames) ASSERT_EQ(s, 480u);
    EXPECT_FALSE(r.levels.empty());
}

// "callmic": a microphone that hears exactly what the "call" sink plays.
void addCallMicrophone(vd::test::PulseTestServer& pulse) {
    if (pulse.pactl("list short sources").find("callmic") == std::string::npos)
        pulse.addMicrophone("callmic", "CallMic", "call.monitor");
}

// Where short bursts begin in a track: each time it rises past THRESHOLD
// (a tenth of its loudest sample where none is given) after a quiet tenth
// of a second.
std::vector<double> burstOnsets(const std::vector<float>& track, std::optional<float> threshold = std::nullopt) {
    const float level = threshold ? *threshold : vd::dsp::maxMagnitude(track.data(), track.size()) / 10;
    std::vector<double> onsets;
    std::size_t lastLoud = 0;
    bool loud = false;
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (std::abs(track[i]) >= level) {
            if (!loud) onsets.push_back(static_cast<double>(i) / CaptureEngine::trackRate);
            loud = true;
            lastLoud = i;
        } else if (loud && i - lastLoud > CaptureEngine::trackRate / 10) {
            loud = false;
        }
    }
    return onsets;
}

// A microphone that hears exactly what the call plays, but starts handing
// its audio over only some time after it was opened (as a device waking
// from suspend or a headset switching profile does): both tracks still put
// each sound at the same place, as the transcript's times and the echo
// canceller need.
TEST_F(CaptureEngineServer, AMicrophoneThatStartsLateStillPutsEachSoundWhereTheCallsTrackDoes) {
    auto& pulse = vd::test::meetingPulse();
    addCallMicrophone(pulse);
    std::vector<float> bursts(16000 * 4, 0.0f);
    for (const double at : {0.5, 1.5, 2.5}) {
        const auto from = static_cast<std::size_t>(at * 16000);
        for (std::size_t i = 0; i < 1600; ++i)
            bursts[from + i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 700 * static_cast<double>(i) / 16000));
    }
    // One recording, the microphone LATE_MS late; false when the canceller
    // took every burst out whole, leaving nothing to place.
    auto placedOnce = [&](int lateMs, bool lastTry) {
        if (lateMs > 0) pulse.pactl("suspend-source callmic 1");
        vd::test::LogCapture log;
        CaptureEngine engine;
        engine.setOptions({"callmic", true, true});
        const auto files = engine.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        if (lateMs > 0) {
            pulse.pactl("suspend-source callmic 0");
            // The call starts once the microphone is really back: on a busy
            // machine the server can take longer than the first burst's half
            // second to wake it, and a microphone that did not hear a sound
            // has nothing to place.
            const auto woken = [&] {
                std::istringstream lines(pulse.pactl("list short sources"));
                for (std::string line; std::getline(lines, line);)
                    if (line.find("callmic") != std::string::npos) return line.find("RUNNING") != std::string::npos;
                return false;
            };
            for (int i = 0; i < 100 && !woken(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!woken()) {
                ADD_FAILURE() << "the microphone did not wake";
                return true;
            }
        }
        pulse.play(bursts, "call");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        engine.stop();

        const auto call = vd::test::wavSamples(files.system);
        const auto mic = vd::test::wavSamples(files.mic);
        EXPECT_NEAR(static_cast<double>(mic.size()), static_cast<double>(call.size()), 0.05 * 48000);
        const auto callOnsets = burstOnsets(call);
        if (callOnsets.size() != 3u) {
            ADD_FAILURE() << "the call's track has " << callOnsets.size() << " bursts, not 3";
            return true;
        }
        // The microphone hears nothing but the call, so the echo canceller
        // may take a burst out whole, or leave its first faint milliseconds
        // or the click where it ends, 0.1 s on. What it leaves over the
        // track's digital silence must be where the call's track has a
        // burst. A microphone placed by as long as it took to start puts its
        // first burst a second or more before the call's first, where the
        // call has none, and a sound that comes ahead of its echo's
        // reference no canceller takes out. Most runs within 13 ms (the
        // canceller's own processing holds the microphone some 8 ms); the
        // bound is what the lines need, far under a word and in their order.
        // The exact placement is held by the fed engine's check of late
        // callbacks.
        const auto micSounds = burstOnsets(mic, 1e-3f);
        if (micSounds.empty()) {
            // Rarely the canceller takes all three out whole: that run shows
            // no placement, and is tried again.
            std::string said;
            for (const auto& line : log.messages()) said += "\n  " + line;
            std::printf("the microphone's track is silent (its loudest sample %g, %zu samples); the engine said:%s\n",
                        vd::dsp::maxMagnitude(mic.data(), mic.size()), mic.size(), said.c_str());
            if (!lastTry) return false;
            ADD_FAILURE() << "the microphone's track was silent in every try";
        }
        std::string calls;
        for (const double at : callOnsets) calls += " " + std::to_string(at) + " s";
        for (const double at : micSounds) {
            const bool placed = std::any_of(callOnsets.begin(), callOnsets.end(),
                                            [&](double burst) { return std::abs(at - burst) <= 0.12; });
            EXPECT_TRUE(placed) << "a sound on the microphone's track at " << at
                                << " s, where the call's track has no burst (its bursts at" << calls << ")";
        }
        std::printf("the microphone %d ms late: %zu sounds left on its track by the canceller, "
                    "for the call's 3 bursts\n",
                    lateMs, micSounds.size());
        return true;
    };
    for (const int lateMs : {0, 1000}) {
        SCOPED_TRACE("the microphone starts " + std::to_string(lateMs) + " ms late");
        for (int tries = 3; tries > 0 && !placedOnce(lateMs, tries == 1);) --tries;
    }
}

// A stop keeps what the microphone heard up to it, though the chain fell
// behind (a busy machine) and the server held the rest meanwhile: the end of
// what the user said. So does a pause at the click followed by the stop, as
// the meeting's own stop does it, and nothing heard after the pause is kept.
TEST_F(CaptureEngineServer, AStopKeepsWhatTheMicrophoneHeardUpToItThoughTheChainFellBehind) {
    using Clock = std::chrono::steady_clock;
    // A microphone of the sink a silent stream keeps playing: it delivers in
    // small blocks from the start.
    addCallMicrophone(vd::test::meetingPulse());
    for (const bool pausedFirst : {false, true}) {
        SCOPED_TRACE(pausedFirst ? "paused at the click, stopped later" : "stopped at the click");
        CaptureEngine engine;
        std::atomic<bool> heldUp{false};
        engine.onMicFrame = [&heldUp, first = true](const std::vector<float>&) mutable {
            if (!std::exchange(first, false)) return;
            heldUp = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        };
        engine.setOptions({"callmic", false, false});
        const auto files = engine.start();
        const auto startedAt = Clock::now();
        for (int i = 0; i < 500 && !heldUp; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(heldUp) << "the microphone delivered nothing";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double ranFor = std::chrono::duration<double>(Clock::now() - startedAt).count();
        if (pausedFirst) {
            engine.setPaused(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        engine.stop();
        const double kept = static_cast<double>(vd::test::wavSamples(files.mic).size()) / CaptureEngine::trackRate;
        EXPECT_GE(kept, ranFor - 0.1) << "the recording ran " << ranFor << " s; its microphone track keeps " << kept
                                      << " s";
        // The track also holds what the microphone heard while start() opened it.
        if (pausedFirst) {
            EXPECT_LE(kept, ranFor + 0.4) << "audio heard during the pause was kept";
        }
    }
}

// The sound server goes away in the middle of a meeting: the recording
// stops saying so, its clock stops with the audio, and what was recorded
// up to then is on disk, whole.
TEST_F(CaptureEngineServer, ASoundServerThatGoesAwayStopsTheRecordingWithTheAudioSoFarKept) {
    auto server = std::make_unique<vd::test::PulseTestServer>();
    server->pactl("load-module module-null-sink sink_name=room");
    server->addMicrophone("fakemic", "FakeMic", "room.monitor");
    server->pactl("set-default-sink call");
    server->pactl("set-default-source fakemic");
    CaptureEngine engine;
    Recorder r;
    r.attach(engine);
    engine.setOptions(withCall());
    const auto files = engine.start();
    ASSERT_TRUE(engine.systemAudioActive());
    server->play(vd::test::tone(300, 1.0, 0.3f, 16000), "room");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto stopped = [&] {
        std::lock_guard l(r.mutex);
        return !r.errors.empty();
    };
    while (!stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard l(r.mutex);
        ASSERT_EQ(r.errors.size(), 1u) << "the end of the microphone's stream was not reported";
        EXPECT_TRUE(r.errors[0].second);
        EXPECT_TRUE(r.errors[0].first.starts_with("The microphone's sound stopped coming")) << r.errors[0].first;
    }
    const double recorded = engine.elapsedSeconds();
    EXPECT_GT(recorded, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(engine.elapsedSeconds(), recorded);  // no clock for audio that is not there
    engine.stop();

    // The microphone's track holds exactly the time the clock counted, and
    // the tone played into it.
    EXPECT_EQ(vd::test::readU32(files.mic, 40), fs::file_size(files.mic) - 44);
    EXPECT_EQ(vd::test::readU32(files.mic, 4), fs::file_size(files.mic) - 8);
    const auto mic = vd::test::wavSamples(files.mic);
    EXPECT_EQ(static_cast<double>(mic.size()) / CaptureEngine::trackRate, recorded);
    EXPECT_GT(vd::test::rmsOf(mic), 0.02);
    EXPECT_EQ(vd::test::readU32(files.system, 40), fs::file_size(files.system) - 44);
}

TEST_F(CaptureEngineServer, AMicrophoneThatIsNotThereFailsTheStartAndLeavesNoFile) {
    CaptureEngine engine;
    engine.setOptions({"no-such-microphone", true, true});
    const fs::path dir = MeetingStore::directory();
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    try {
        engine.start();
        FAIL() << "started";
    } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "The selected microphone isn't connected.");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
}

// A server without any output device: no call audio to record.
TEST_F(CaptureEngineServer, WithoutADefaultOutputCallAudioCannotBeRecorded) {
    vd::test::PulseTestServer bare;
    bare.pactl("unload-module module-null-sink");
    bare.pactl("load-module module-null-source source_name=fakemic");
    bare.pactl("set-default-source fakemic");
    const fs::path dir = MeetingStore::directory();
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    {
        CaptureEngine engine;
        engine.setOptions(withCall(true));
        try {
            engine.start();
            FAIL() << "started without call audio";
        } catch (const CaptureError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Meeting audio is unavailable: the sound output has no monitor to record it from. Choose an "
                      "output device in the sound settings, or turn off meeting audio to record only your "
                      "microphone.");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
    }
    vd::test::LogCapture log;
    CaptureEngine engine;
    engine.setOptions(withCall(false));
    const auto files = engine.start();
    EXPECT_FALSE(engine.systemAudioActive());
    EXPECT_TRUE(log.contains("capture: system audio unavailable — recording mic-only: "));
    engine.stop();
    EXPECT_TRUE(fs::exists(files.mic));
}

namespace {

// The index the server gave its newest connection: pactl's own, made just
// now. Indices grow by one per connection.
std::uint32_t newestClient(const vd::test::PulseTestServer& server) {
    std::istringstream listed(server.pactl("list short clients"));
    std::uint32_t newest = 0;
    for (std::string line; std::getline(listed, line);) {
        if (!line.empty()) newest = std::max<std::uint32_t>(newest, std::stoul(line));
    }
    return newest;
}

// An engine whose microphone is fed by the test and whose call audio is
// opened on the sound server, as a recording does.
class FedMicrophoneEngine : public CaptureEngine {
protected:
    void openMicrophone(const std::string&, ChunkHandler, EndHandler) override {}
};

}  // namespace

// A recording's set-up asks the sound server over the connection its
// probes share: each start opens its two streams and nothing else.
TEST_F(CaptureEngineServer, EachStartConnectsOnlyForItsTwoStreams) {
    auto& pulse = vd::test::meetingPulse();
    CaptureEngine engine;
    engine.setOptions(withCall());
    engine.start();  // the shared connection may be made here
    engine.stop();
    const std::uint32_t before = newestClient(pulse);
    for (int round = 0; round < 3; ++round) {
        engine.start();
        EXPECT_TRUE(engine.systemAudioActive());
        engine.stop();
    }
    // The microphone's and the call's stream per start, then the second pactl.
    EXPECT_EQ(newestClient(pulse), before + 3 * 2 + 1);
}

// The input a recording or a microphone test records, found in one
// question; a server that stopped answering is said to, within seconds.
TEST_F(CaptureEngineServer, TheChosenMicrophoneIsFoundOrTheReasonSaid) {
    EXPECT_EQ(MeetingMicrophone::configure("").name, "fakemic");
    EXPECT_EQ(MeetingMicrophone::configure("fakemic").description, "FakeMic");
    EXPECT_EQ(MeetingMicrophone::configure("call.monitor").name, "call.monitor") << "a monitor chosen by name";
    auto failure = [](const std::string& uid) {
        try {
            MeetingMicrophone::configure(uid);
            return std::string("found");
        } catch (const CaptureError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(failure("unplugged"), "The selected microphone isn't connected.");
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        EXPECT_EQ(failure(""), "The selected microphone isn't connected.");
    }
    vd::test::SilentSoundServer silent;
    vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
    for (int ask = 0; ask < 3; ++ask) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(failure("fakemic"), "The sound server isn't answering. Try again once it answers.");
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    }
    EXPECT_LE(silent.connections(), 1) << "each question connected";
}

// Call audio on a server that stopped answering: the start gives up on it
// within seconds (failing where it is required, recording the microphone
// alone where not), on one connection however often it is tried.
TEST_F(CaptureEngineServer, CallAudioOnAServerThatStoppedAnsweringHoldsTheStartBriefly) {
    vd::test::SilentSoundServer silent;
    vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
    vd::test::LogCapture log;
    for (const bool required : {false, true, false}) {
        SCOPED_TRACE(required ? "required" : "not required");
        FedMicrophoneEngine engine;
        engine.setOptions(withCall(required));
        auto started = std::async(std::launch::async, [&] {
            try {
                engine.start();
                return std::string("started");
            } catch (const CaptureError& e) {
                return std::string(e.what());
            }
        });
        // libpulse alone would hold it half a minute.
        ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(started.get(), required ? CaptureEngine::meetingAudioUnavailable : "started");
        if (!required) {
            EXPECT_FALSE(engine.systemAudioActive());
        }
        engine.stop();
    }
    EXPECT_TRUE(log.contains("capture: system audio unavailable — recording mic-only: The sound server isn't "
                             "answering. Try again once it answers."));
    EXPECT_LE(silent.connections(), 1);
}

}  // namespace vd::app
