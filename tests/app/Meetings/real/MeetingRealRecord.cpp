// A meeting recorded with real trained Whisper weights through the
// program's own recording session, built as the program builds it: the
// capture engine on a private sound server, the live engine and the final
// pass sharing one model cache, the library actor with its coders. The
// microphone is a null sink's monitor playing one voice, the system audio
// the default output's monitor playing another, both at once as a meeting
// plays out. The model is the one the fresh home's settings choose.
//
// Run by meeting_real_tests.sh, which converts the model and builds the two
// voices' tracks; without its variables the case skips. It writes what the
// session made: the live transcript as the session published it, the
// stored meeting's transcript, and copies of the two tracks as the capture
// wrote them (taken while the final pass reads them, before the library
// compresses them).
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/core/Settings.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingState::Kind;

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

TEST(RealMeeting, BothVoicesThroughTheLiveAndTheFinalPass) {
    const char* model = variable("VD_REAL_WHISPER_MODEL");
    const char* id = variable("VD_REAL_WHISPER_ID");
    const char* micWav = variable("VD_REAL_MEETING_MIC");
    const char* systemWav = variable("VD_REAL_MEETING_SYSTEM");
    const char* out = variable("VD_REAL_MEETING_OUT");
    if (!model || !id || !micWav || !systemWav || !out)
        GTEST_SKIP() << "run by meeting_real_tests.sh, which converts a real model and speaks the meeting";
    if (!test::PulseTestServer::installed()) GTEST_SKIP() << test::PulseTestServer::missing();
    vd::test::qtApp();
    auto& pulse = test::meetingPulse();
    // The room's sink kept playing, as the call's is: idle, a null sink runs
    // ahead in 2-second blocks, and the voice played into it then reaches the
    // fake microphone a second late, which no microphone does.
    pid_t roomKeeper = -1;
    if (const std::string pacat = test::findProgram("pacat"); !pacat.empty()) {
        auto streams = [&] {
            const std::string list = pulse.pactl("list short sink-inputs");
            return std::count(list.begin(), list.end(), '\n');
        };
        const auto before = streams();
        std::vector<std::string> env = test::environmentWithout({"PULSE_SERVER"});
        env.push_back("PULSE_SERVER=" + pulse.address());
        roomKeeper = test::spawnChild({pacat, "--playback", "--device=room", "--format=float32le", "--rate=16000",
                                       "--channels=1", "--raw", "--latency-msec=20"},
                                      env, "/dev/zero", "/dev/null");
        for (int i = 0; i < 500 && streams() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pulse.pactl("suspend-sink room 1");
        pulse.pactl("suspend-sink room 0");
    }
    struct StopKeeper {
        pid_t pid;
        ~StopKeeper() { test::stopChild(pid); }
    } stopKeeper{roomKeeper};
    // Loudspeakers the microphone hears: the call's monitor looped into the
    // microphone's sink, as loud as VD_REAL_MEETING_ECHO says (0 to 1), after
    // the way from a loudspeaker to a microphone.
    if (const char* echo = variable("VD_REAL_MEETING_ECHO")) {
        pulse.pactl("load-module module-loopback source=call.monitor sink=room latency_msec=40 "
                    "source_dont_move=true sink_dont_move=true");
        std::istringstream inputs(pulse.pactl("list short sink-inputs"));
        for (std::string line; std::getline(inputs, line);) {
            if (line.find("module-loopback") == std::string::npos) continue;
            const std::string index = line.substr(0, line.find_first_of(" \t"));
            pulse.pactl("set-sink-input-volume " + index + " " +
                        std::to_string(20.0 * std::log10(std::max(std::atof(echo), 1e-3))) + "dB");
        }
    }
    const fs::path outFolder(out);
    fs::create_directories(outFolder);

    // The home's settings choose the converted model, where the program
    // keeps that model.
    ASSERT_TRUE(ModelCatalog::entry(id)) << id << " is not a model the app offers";
    const fs::path folder = ModelCatalog::folder(id);
    fs::create_directories(folder.parent_path());
    fs::remove_all(folder);
    fs::create_directory_symlink(model, folder);
    ASSERT_TRUE(ModelCatalog::isDownloaded(id));
    Settings::update([&](Settings& s) {
        s.model = id;
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.meetingDetection = false;
    });

    test::LogCapture log;
    auto loadedModels = std::make_shared<LoadedModels>();
    MeetingLibraryActor::Services libraryServices;
    libraryServices.codecs.compressAudio = [](const fs::path& source, bool mix) {
        return AudioCompressor::compress(source, mix ? AudioCompressor::Role::mix : AudioCompressor::Role::track);
    };
    auto library = std::make_shared<MeetingLibraryActor>(std::move(libraryServices));
    MeetingRecordingSession::Services services;
    services.capture = std::make_unique<CaptureEngine>();
    services.live = std::make_unique<LiveEngine>(loadedModels);
    services.finalizer = std::make_unique<FinalizeEngine>(loadedModels);
    services.settings = [] { return Settings::load(); };
    services.library = library;
    MeetingRecordingSession session(std::move(services));

    std::vector<LiveSegment> live;
    const auto watch = session.observeSegments([&](const std::vector<LiveSegment>& s) { live = s; });
    std::vector<float> micSamples = vd::whisper::loadAudioFile(micWav);
    std::vector<float> systemSamples = vd::whisper::loadAudioFile(systemWav);
    ASSERT_FALSE(micSamples.empty());
    ASSERT_FALSE(systemSamples.empty());

    session.requestSetup({});
    session.confirmSetup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.state().kind == Kind::recording; }, 60000))
        << session.state().message;
    // The two voices as a meeting has them: both tracks play from the start
    // of the recording, each with its own pauses and overlaps.
    std::atomic<int> played{0};
    std::thread near([&] {
        pulse.play(micSamples, "room");
        ++played;
    });
    std::thread far([&] {
        pulse.play(systemSamples, "call");
        ++played;
    });
    // The Qt loop runs meanwhile: the session's segments arrive on it.
    const int longestMs = static_cast<int>(std::max(micSamples.size(), systemSamples.size()) / 16);
    const bool playedOut = QTest::qWaitFor([&] { return played == 2; }, longestMs + 60000);
    near.join();
    far.join();
    ASSERT_TRUE(playedOut);
    QTest::qWait(1500);
    const auto active = session.active();
    ASSERT_TRUE(active.has_value());
    const std::size_t liveAtStop = live.size();

    bool stopped = false, copied = false;
    session.stop([&] { stopped = true; });
    // The tracks are whole once the pass reads them; the library compresses
    // them after the meeting is filed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!copied && session.snapshot().statusLine == std::optional<std::string>("Polishing the transcript…")) {
                fs::copy_file(active->micURL, outFolder / "mic.wav", fs::copy_options::overwrite_existing);
                fs::copy_file(active->systemURL, outFolder / "system.wav", fs::copy_options::overwrite_existing);
                copied = true;
            }
            return stopped;
        },
        600000));
    ASSERT_TRUE(copied) << "the final pass never ran: " << session.snapshot().statusLine.value_or("");
    ASSERT_EQ(session.state().kind, Kind::reviewing);
    const auto stored = MeetingStore::loadSegments(MeetingStore::directory(), active->localId);

    nlohmann::json result;
    result["model"] = id;
    result["live"] = live;
    result["liveAtStop"] = liveAtStop;
    result["final"] = stored;
    result["micTrack"] = (outFolder / "mic.wav").string();
    result["systemTrack"] = (outFolder / "system.wav").string();
    result["log"] = log.lines();
    std::ofstream(outFolder / "meeting.json") << result.dump(1);
    EXPECT_FALSE(live.empty()) << "no live transcript";
    EXPECT_FALSE(stored.empty()) << "no final transcript";
    fs::remove(folder);
}

}  // namespace
}  // namespace vd::app
