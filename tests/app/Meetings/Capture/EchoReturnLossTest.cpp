// How much of a call's speech the echo canceller takes out of the
// microphone, fed as the capture engine feeds it: both streams in the
// sound server's 50 ms chunks, the microphone hearing the loudspeakers a
// room's and a sound server's delay later, the user's own voice between.

#include <gtest/gtest.h>

#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/EchoCanceller.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/Meetings/Transcription/UtteranceSplitter.hpp"
#include "platform/media/MonoReader.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"

using vd::app::AcousticEchoCanceller;

namespace {

constexpr int rate = 48000;
constexpr std::size_t chunk = rate / 20;  // the sound server's 50 ms fragments

// A sentence of the real-weights cache, at the sound server's rate; empty
// when the cache is not there. The cache is VD_REAL_CACHE or the one in the
// account's home: the test's own HOME is a fresh folder.
std::vector<float> sentence(const std::string& id, int at = rate) {
    std::filesystem::path cache;
    if (const char* given = std::getenv("VD_REAL_CACHE"); given && *given) {
        cache = given;
    } else if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir) {
        cache = std::filesystem::path(account->pw_dir) / ".cache/vellumox-dadez/real";
    } else {
        return {};
    }
    const auto path = cache / "sentences/wav" / (id + ".wav");
    if (!std::filesystem::is_regular_file(path)) return {};
    vd::media::MonoReader::Options options;
    options.targetRate = at;
    return vd::media::MonoReader::open(path, options).readAll();
}

std::vector<float> voice(std::initializer_list<const char*> ids) {
    std::vector<float> out;
    for (const char* id : ids) {
        std::vector<float> s = sentence(id);
        if (s.empty()) return {};
        out.insert(out.end(), s.begin(), s.end());
        out.insert(out.end(), rate / 2, 0.0f);
    }
    return out;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

double decibels(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-12)); }

struct Room {
    int delayMs;       // loudspeaker to microphone, after the monitor; negative: the echo comes first
    float level;       // the echo's gain
    int referenceLate;  // ms the monitor's chunks arrive after the microphone's of the same moment
    // The delay in the call's later turn, when it changed (another output
    // chosen meanwhile); none: the same.
    std::optional<int> laterDelayMs = std::nullopt;
};

struct Result {
    double echoLossStart;  // dB taken out of the far end's first 2 s
    double echoLossFirst;  // dB taken out of the far end's first turn, after its first 2 s
    double echoLossLater;  // dB taken out of its second turn
    double nearKept;       // dB of the user's own turn that comes through (0 = all of it)
    // dB of the user's words said over the call's first seconds that come
    // through; measured only when the run has them.
    double nearOverCallKept = 0.0;
};

// The sum of A[i + SHIFT] × B[i] over FROM ≤ i < TO.
double dot(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to,
           std::size_t shift = 0) {
    double sum = 0.0;
    for (std::size_t i = from; i < to && i + shift < a.size() && i < b.size(); ++i)
        sum += static_cast<double>(a[i + shift]) * b[i];
    return sum;
}

// The call speaks, then the user, then the call again; the microphone hears
// the call through the room and the user directly, over a quiet room noise.
// With OVER_CALL the user also speaks a sentence from the call's second
// second on, over its first words.
Result run(const Room& room, bool overCall = false) {
    const std::vector<float> farFirst = voice({"ljspeech-01", "ljspeech-02"});
    const std::vector<float> nearTurn = voice({"cori-01"});
    const std::vector<float> farLater = voice({"ljspeech-03"});
    const std::size_t nearStart = farFirst.size(), laterStart = nearStart + nearTurn.size();
    const std::size_t total = laterStart + farLater.size();
    std::vector<float> far(total, 0.0f), near(total, 0.0f);
    std::copy(farFirst.begin(), farFirst.end(), far.begin());
    std::copy(nearTurn.begin(), nearTurn.end(), near.begin() + static_cast<std::ptrdiff_t>(nearStart));
    std::copy(farLater.begin(), farLater.end(), far.begin() + static_cast<std::ptrdiff_t>(laterStart));
    const std::size_t overStart = rate;
    std::vector<float> over(total, 0.0f);
    if (overCall) {
        std::vector<float> words = voice({"cori-02"});
        words.resize(std::min(words.size(), nearStart - overStart));
        std::copy(words.begin(), words.end(), over.begin() + static_cast<std::ptrdiff_t>(overStart));
        for (std::size_t i = 0; i < total; ++i) near[i] += over[i];
    }

    const int laterDelayMs = room.laterDelayMs.value_or(room.delayMs);
    const std::size_t delay = static_cast<std::size_t>(std::max(0, laterDelayMs)) * rate / 1000;
    std::mt19937 rng(9);
    std::normal_distribution<float> hiss(0.0f, 3e-4f);
    std::vector<float> echo(total, 0.0f), mic(total);
    const long shift = static_cast<long>(room.delayMs) * rate / 1000;
    const long laterShift = static_cast<long>(laterDelayMs) * rate / 1000;
    for (long j = 0; j < static_cast<long>(total); ++j) {
        const long i = j + (j >= static_cast<long>(laterStart) ? laterShift : shift);
        if (i >= 0 && i < static_cast<long>(total)) echo[static_cast<std::size_t>(i)] += room.level * far[static_cast<std::size_t>(j)];
    }
    for (std::size_t i = 0; i < total; ++i) mic[i] = echo[i] + near[i] + hiss(rng);

    auto aec = AcousticEchoCanceller::make(rate);
    EXPECT_TRUE(aec);
    if (!aec) return {};
    // Chunks of either side may come in a few steps after the other's of
    // the same moment.
    const long steps = room.referenceLate * rate / 1000 / static_cast<long>(chunk);
    const long referenceLag = std::max(0L, steps), micLag = std::max(0L, -steps);
    std::vector<float> out;
    const long chunks = static_cast<long>(total / chunk);
    for (long k = 0; k < chunks + referenceLag + micLag; ++k) {
        if (const long m = k - micLag; m >= 0 && m < chunks) {
            const std::vector<float> cleaned = aec->cancel(mic.data() + m * chunk, chunk);
            out.insert(out.end(), cleaned.begin(), cleaned.end());
        }
        if (const long r = k - referenceLag; r >= 0 && r < chunks) aec->addReference(far.data() + r * chunk, chunk);
    }
    const std::vector<float> rest = aec->flush();
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out.size(), static_cast<std::size_t>(chunks) * chunk);

    Result r;
    const std::size_t settled = 2 * rate;
    if (overCall) {
        // How much of those words the output still carries: its projection
        // on them, which the call's echo left in it does not move, at the
        // delay the library's band filters and blocks put on its output
        // (found on the words' first second).
        std::size_t lateBy = 0;
        double best = -1.0;
        for (std::size_t shift = 0; shift < 960; ++shift) {
            if (const double d = dot(out, over, overStart, overStart + rate, shift); d > best) {
                best = d;
                lateBy = shift;
            }
        }
        r.nearOverCallKept = 20.0 * std::log10(std::max(
            dot(out, over, overStart, nearStart, lateBy) / dot(over, over, overStart, nearStart), 1e-6));
        return r;
    }
    r.echoLossStart = decibels(energy(echo, 0, settled) / energy(out, 0, settled));
    r.echoLossFirst = decibels(energy(echo, settled, nearStart) / energy(out, settled, nearStart));
    r.echoLossLater = decibels(energy(echo, laterStart + delay, total) / energy(out, laterStart + delay, total));
    // The call's echo of its last words may still ring into the user's turn.
    const std::size_t nearFrom = nearStart + delay + rate / 2;
    const std::size_t nearTo = laterStart - static_cast<std::size_t>(std::max(0L, -laterShift));
    r.nearKept = decibels(energy(out, nearFrom, nearTo) / energy(near, nearFrom, nearTo));
    return r;
}

}  // namespace

// A monitor's echo in the microphone comes later than its reference by the
// output's buffer, the room and the input's buffer: tens of milliseconds on
// a laptop, a quarter of a second and more through a loopback or a deep
// output buffer. Echo left after the first 2 s of the call's first turn,
// and in its later turn, once the canceller has settled on the delay.
TEST(EchoReturnLoss, TheCallsVoiceIsTakenOutAtTheDelaysOfADesktop) {
    struct Case {
        Room room;
        double laterLoss;         // dB at least
        double firstLoss = 6.0;   // dB at least, after the first 2 s
        // dB at least in the first 2 s, where the echo's delay is found in
        // time for the call's first words.
        double startLoss = 20.0;
    };
    // The bars are for speech: a made-up voice of harmonics is a harder
    // signal for the canceller than any person and says nothing of how a
    // call is heard. The suite speaks the sentences before this test runs.
    for (const char* id : {"ljspeech-01", "ljspeech-02", "ljspeech-03", "cori-01", "cori-02"}) {
        if (sentence(id).empty()) GTEST_SKIP() << "the real-weights cache has no sentence " << id << " (VD_REAL_CACHE)";
    }
    const Case cases[] = {
        // Echo in the very frame of its reference, which no sound server
        // gives: met by feeding the reference a little ahead.
        {{0, 0.4f, 0}, 25},
        {{50, 0.4f, 0}, 25},
        {{120, 0.4f, 0}, 25},
        {{250, 0.4f, 0}, 25},
        {{400, 0.4f, 0}, 25},
        {{700, 0.4f, 0}, 25},
        {{1200, 0.4f, 100}, 25, 6, 0},
        {{250, 1.0f, 0}, 25},  // loud loudspeakers
        // A microphone hearing the call's own output as loud as the call, a
        // little ahead of its track: the sound server hands the microphone
        // its chunk of the moment first. The echo's first words come before
        // the call's track is heard.
        {{-20, 1.0f, 0}, 25},
        {{-50, 1.0f, 0}, 25},
        // The monitor's chunks arriving after, or before, the microphone's.
        {{250, 0.4f, 200}, 25},
        {{250, 0.4f, -200}, 25},
        // The call's audio placed after its echo, as a monitor that
        // delivers late leaves it: the microphone waits for it, and the
        // library, given its reference ahead, takes less.
        {{-300, 0.4f, 0}, 15, 6, 0},
        // Echo that far ahead: the reference of the frames gone by is
        // skipped, not handed to the library in one burst; and the user's
        // turn over the call's tail does not move the delay.
        {{-1100, 0.4f, 0}, 15, 9, 0},
        // A delay that changes between the call's turns is followed, once
        // measured anew some way into the later turn (a delay left where it
        // was takes out about 4 dB).
        {{250, 0.4f, 0, 700}, 6},
        {{-300, 0.4f, 0, 250}, 6, 6, 0},
    };
    for (const Case& c : cases) {
        const Room& room = c.room;
        const Result r = run(room);
        const double overCall = run(room, true).nearOverCallKept;
        std::printf("delay %5d ms (later %5d), echo at %.1f, reference %+4d ms: echo -%4.1f dB in the first 2 s, "
                    "-%4.1f dB in the rest of the first turn, -%4.1f dB later; own voice %+4.1f dB, over the call "
                    "%+4.1f dB\n",
                    room.delayMs, room.laterDelayMs.value_or(room.delayMs), room.level, room.referenceLate,
                    r.echoLossStart, r.echoLossFirst, r.echoLossLater, r.nearKept, overCall);
        const std::string where = "delay " + std::to_string(room.delayMs) + " ms, later " +
                                  std::to_string(room.laterDelayMs.value_or(room.delayMs)) + " ms, reference " +
                                  std::to_string(room.referenceLate) + " ms";
        EXPECT_GE(r.echoLossStart, c.startLoss) << where;
        EXPECT_GE(r.echoLossFirst, c.firstLoss) << where;
        EXPECT_GE(r.echoLossLater, c.laterLoss) << where;
        EXPECT_GE(r.nearKept, -1.0) << where;
        // The library takes some of a voice over the call's (about 1.5 dB
        // with no echo at all, this measure's own floor), more over loud
        // loudspeakers.
        EXPECT_GE(overCall, room.level > 0.5f ? -7.0 : -4.0) << where;
    }
}

namespace {

// A laptop without headphones on a private sound server: its microphone
// hears the loudspeakers playing the call as loud as the call itself, a
// moment later, and the user. The call's first sentence, said the moment
// the recording starts, must leave nothing on the microphone that the live
// transcript would take for words; the user's own sentence after it must.
// The loudspeakers play the call LOUDSPEAKER_MS after the call's own track
// has it; with none, the call's track is what the loudspeakers play, the
// microphone hearing it in the very same frame.
void firstSentence(std::optional<int> loudspeakerMs) {
    const std::vector<float> call = sentence("ljspeech-01", 16000), own = sentence("cori-01", 16000);
    auto& pulse = vd::test::meetingPulse();
    // The room's sink kept playing, as a laptop's loudspeakers are: idle, a
    // null sink runs ahead in 2-second blocks and hands the microphone what
    // is played into it a second late, which no microphone does.
    const std::string pacat = vd::test::findProgram("pacat");
    auto streams = [&] {
        const std::string list = pulse.pactl("list short sink-inputs");
        return std::count(list.begin(), list.end(), '\n');
    };
    const auto before = streams();
    std::vector<std::string> env = vd::test::environmentWithout({"PULSE_SERVER"});
    env.push_back("PULSE_SERVER=" + pulse.address());
    struct StopKeeper {
        pid_t pid;
        ~StopKeeper() { vd::test::stopChild(pid); }
    } keeper{vd::test::spawnChild({pacat, "--playback", "--device=room", "--format=float32le", "--rate=16000",
                                   "--channels=1", "--raw", "--latency-msec=20"},
                                  env, "/dev/zero", "/dev/null")};
    for (int i = 0; i < 500 && streams() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pulse.pactl("suspend-sink room 1");
    pulse.pactl("suspend-sink room 0");
    using vd::app::CaptureEngine;
    std::mutex mutex;
    std::vector<float> mic, system;
    CaptureEngine engine;
    engine.onMicFrame = [&](const std::vector<float>& f) {
        std::lock_guard l(mutex);
        mic.insert(mic.end(), f.begin(), f.end());
    };
    engine.onSystemFrame = [&](const std::vector<float>& f) {
        std::lock_guard l(mutex);
        system.insert(system.end(), f.begin(), f.end());
    };
    // The call's track is the default output's monitor.
    struct DefaultSink {
        vd::test::PulseTestServer& pulse;
        ~DefaultSink() { pulse.pactl("set-default-sink call"); }
    } defaultSink{pulse};
    if (!loudspeakerMs) pulse.pactl("set-default-sink room");
    engine.setOptions({"fakemic", true, true});
    engine.start();
    // Plays SAMPLES into each sink, each from its own moment on, and waits,
    // the Qt loop running, until they have played. The server plays them
    // from its memory: a player program held up on a busy machine would
    // move the rest of its sound later in one sink alone, a delay changing
    // in mid-sentence that no room has.
    auto play = [&](const std::vector<float>& samples, std::vector<vd::test::PulseTestServer::TimedSink> sinks) {
        std::atomic<bool> done{false};
        std::string failure;
        std::thread player([&] {
            try {
                pulse.playFromMemory(samples, sinks);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
        player.join();
        EXPECT_EQ(failure, "");
    };
    if (loudspeakerMs)
        play(call, {{"call", std::chrono::milliseconds(0)}, {"room", std::chrono::milliseconds(*loudspeakerMs)}});
    else
        play(call, {{"room", std::chrono::milliseconds(0)}});
    QTest::qWait(1200);
    // The user speaks into the room alone: the call's track, recording the
    // room's output where the call is what it plays, is moved to the call's
    // (now silent) output, as the far end would not hear the user played.
    if (!loudspeakerMs) {
        std::string roomMonitor;
        std::istringstream sources(pulse.pactl("list short sources"));
        for (std::string line; std::getline(sources, line);) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            if (name == "room.monitor") roomMonitor = index;
        }
        std::istringstream outputs(pulse.pactl("list short source-outputs"));
        for (std::string line; std::getline(outputs, line);) {
            std::istringstream fields(line);
            std::string index, source, client;
            fields >> index >> source >> client;
            // The microphone's remap is the server's own stream, of no client.
            if (source == roomMonitor && client != "-") pulse.pactl("move-source-output " + index + " call.monitor");
        }
    }
    play(own, {{"room", std::chrono::milliseconds(0)}});
    QTest::qWait(1500);
    engine.stop();

    std::lock_guard l(mutex);
    // Where the call spoke, on its own track.
    const std::size_t frame = vd::app::UtteranceSplitter::kFrameSamples;
    std::optional<std::int64_t> callFrom, callTo;
    for (std::size_t i = 0; i + frame <= system.size(); i += frame) {
        if (vd::test::rmsOf(system, i, i + frame) < 0.01) continue;
        if (!callFrom) callFrom = static_cast<std::int64_t>(i / 16);
        callTo = static_cast<std::int64_t>((i + frame) / 16);
    }
    ASSERT_TRUE(callFrom) << "the call's track never heard the call";
    // The microphone's utterances, as the live engine cuts and keeps them.
    vd::app::UtteranceSplitter splitter;
    std::vector<vd::app::UtteranceSplitter::Utterance> kept;
    auto keep = [&](std::optional<vd::app::UtteranceSplitter::Utterance> u) {
        if (u && vd::test::rmsOf(u->samples) >= vd::app::LiveEngine::kQuietUtterance) kept.push_back(std::move(*u));
    };
    for (std::size_t i = 0; i + frame <= mic.size(); i += frame) keep(splitter.push(mic.data() + i, frame));
    keep(splitter.flush());
    bool ownHeard = false;
    for (const auto& u : kept) {
        std::printf("microphone utterance %lld-%lld ms, RMS %.4f (the call spoke %lld-%lld ms)\n",
                    static_cast<long long>(u.startMs), static_cast<long long>(u.endMs), vd::test::rmsOf(u.samples),
                    static_cast<long long>(*callFrom), static_cast<long long>(*callTo));
        EXPECT_FALSE(u.startMs < *callTo + 300 && *callFrom < u.endMs) << "the call's echo kept as the user's words";
        ownHeard = ownHeard || u.startMs >= *callTo + 300;
    }
    EXPECT_TRUE(ownHeard) << "the user's own sentence was not kept";
}

}  // namespace

TEST(EchoReturnLoss, TheCallsFirstSentenceLeavesNoLineUnderTheUserWhoseOwnSentenceStays) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    if (vd::test::findProgram("pacat").empty()) GTEST_SKIP() << "pacat is not installed";
    if (sentence("ljspeech-01").empty() || sentence("cori-01").empty())
        GTEST_SKIP() << "the real-weights cache has no sentences (VD_REAL_CACHE)";
    // A laptop's own loudspeakers, whose echo reaches the microphone in the
    // very frame the call's track has it; a deep output buffer or a
    // wireless speaker a quarter of a second late.
    for (const std::optional<int> loudspeakerMs : {std::optional<int>(), std::optional<int>(250)}) {
        SCOPED_TRACE(loudspeakerMs ? "loudspeakers " + std::to_string(*loudspeakerMs) + " ms after the call's track"
                                   : std::string("the call's track is what the loudspeakers play"));
        firstSentence(loudspeakerMs);
    }
}
