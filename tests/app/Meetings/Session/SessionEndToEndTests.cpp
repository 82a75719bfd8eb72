// A meeting recorded for real: the sound server's call audio and a fake
// microphone playing speech, the live and final passes on tiny models, the
// tracks compressed to M4A; and a recording cut short by kill -9 that the
// next launch files as a meeting.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/ScreenRecorder.hpp"
#include "app/Meetings/Capture/VideoCompactor.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Session/SilentLive.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingState::Kind;

bool soundAndProbe() { return test::PulseTestServer::installed() && test::ffprobeInstalled(); }

MeetingStore::Codecs realCodecs() {
    MeetingStore::Codecs codecs;
    codecs.compressAudio = [](const fs::path& source, bool mix) {
        return AudioCompressor::compress(source, mix ? AudioCompressor::Role::mix : AudioCompressor::Role::track);
    };
    return codecs;
}

// The sound server's capture and the live engine on the scripted model,
// filing in LIBRARY.
MeetingRecordingSession::Services realEngines(std::shared_ptr<StoredMeetings> library) {
    MeetingRecordingSession::Services services;
    services.capture = std::make_unique<CaptureEngine>();
    services.live = std::make_unique<LiveEngine>();
    services.settings = [] {
        Settings settings;
        settings.model = test::kScriptedModel;
        return settings;
    };
    services.library = std::move(library);
    return services;
}

nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

TEST(SessionEndToEnd, ARecordedMeetingIsFiledWithItsFinalTranscriptAndCompressedTracks) {
    if (!soundAndProbe()) GTEST_SKIP() << "pulseaudio or ffprobe is not installed";
    vd::test::qtApp();
    auto& pulse = test::meetingPulse();
    test::DiarizerHub hub;
    // Whatever the capture chain does to the levels, every utterance says this.
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string("words were spoken"); }};
    const fs::path folder = MeetingStore::directory();

    MeetingLibraryActor::Services libraryServices;
    libraryServices.codecs = realCodecs();
    auto library = std::make_shared<MeetingLibraryActor>(std::move(libraryServices));
    auto services = realEngines(library);
    services.finalizer = std::make_unique<FinalizeEngine>();
    MeetingRecordingSession session(std::move(services));
    test::LogCapture log;

    session.requestSetup({});
    session.confirmSetup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.state().kind == Kind::recording; }, 30000))
        << session.state().message;
    EXPECT_FALSE(session.snapshot().micOnly);
    // The far end, then the person at the microphone, with pauses between.
    std::thread far([&] { pulse.play(test::utterance(2.0, 0.3f), "call"); });
    QTest::qWait(2600);
    far.join();
    std::thread near([&] { pulse.play(test::utterance(2.0, 0.5f), "room"); });
    QTest::qWait(2600);
    near.join();
    session.pause();
    session.resume();

    bool stopped = false;
    session.stop([&] { stopped = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 60000));
    ASSERT_EQ(session.state().kind, Kind::reviewing);
    const std::string id = session.active()->localId;
    const fs::path recordFile = folder / (id + ".meeting.json");
    auto record = readJson(recordFile);
    EXPECT_EQ(record.at("state"), "localOnly");
    EXPECT_TRUE(record.at("title").get<std::string>().starts_with("Meeting — "));
    EXPECT_TRUE(record.at("systemFile").get<std::string>().starts_with("system_"));
    EXPECT_TRUE(record.contains("mixFile")) << record.dump();
    EXPECT_GT(record.at("durationSeconds").get<double>(), 4.0);
    for (const char* absent : {"projectId", "agendaId", "recordingId", "noteId", "webOrigin"}) {
        EXPECT_FALSE(record.contains(absent)) << absent;
    }
    // The final pass's transcript (whatever the tiny models made of it).
    for (const auto& segment : MeetingStore::loadSegments(folder, id)) EXPECT_TRUE(segment.isFinal);

    // The tracks and the mix turn into M4A files in the background.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            record = readJson(recordFile);
            return record.at("micFile").get<std::string>().ends_with(".m4a") &&
                   record.at("systemFile").get<std::string>().ends_with(".m4a") &&
                   record.at("mixFile").get<std::string>().ends_with(".m4a");
        },
        60000))
        << record.dump();
    std::int64_t bytes = 0;
    for (const char* key : {"micFile", "systemFile", "mixFile"}) {
        const fs::path file = folder / record.at(key).get<std::string>();
        bytes += MeetingStore::fileSize(file);
        const auto probe = test::probeMedia(file);
        ASSERT_TRUE(probe) << file;
        ASSERT_TRUE(probe->first("audio")) << file;
        EXPECT_EQ(probe->first("audio")->codecName, "aac") << file;
        EXPECT_EQ(probe->first("audio")->channels, 1) << file;
        EXPECT_GT(probe->duration, 3.0) << file;
        EXPECT_LT(probe->duration, record.at("durationSeconds").get<double>() + 0.5) << file;
    }
    EXPECT_EQ(record.at("sizeBytes").get<std::int64_t>(), bytes);
    EXPECT_FALSE(fs::exists(session.active()->micURL));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains("library: compressed " + id + ", freed "); }, 5000));
}

// A chooser that picks one window at once.
class ScreenPicker : public SourceChooser {
public:
    ScreenPicker(std::uint64_t window, std::function<void(std::optional<ChosenScreenSource>)> done)
        : window_(window), done_(std::move(done)) {}
    void present() override {
        if (auto done = std::exchange(done_, nullptr)) {
            const ChosenScreenSource source{"window", "Notes", {vd::screen::Target::Kind::window, window_}};
            postToUi([done, source] { done(source); });
        }
    }
    void cancel() override {
        if (auto done = std::exchange(done_, nullptr)) done(std::nullopt);
    }

private:
    std::uint64_t window_;
    std::function<void(std::optional<ChosenScreenSource>)> done_;
};

TEST(SessionEndToEnd, ScreenClipsAreRecordedStoredAndCompacted) {
    if (!soundAndProbe() || !test::XvfbServer::installed()) GTEST_SKIP() << "pulseaudio, ffprobe or Xvfb is missing";
    vd::test::qtApp();
    test::meetingPulse();
    // Models come from the loopback hub only.
    test::DiarizerHub hub;
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string("words"); }};
    test::XvfbServer xvfb(640, 480);
    test::ScopedEnv display{"DISPLAY", xvfb.display().c_str()};
    auto options = test::TestWindow::Options::defaults();
    options.width = 400;
    options.height = 300;
    test::TestWindow window(options);
    const fs::path folder = MeetingStore::directory();

    MeetingLibraryActor::Services libraryServices;
    libraryServices.codecs = realCodecs();
    libraryServices.codecs.compactVideo = [](const fs::path& clip) { return VideoCompactor::compact(clip); };
    auto library = std::make_shared<MeetingLibraryActor>(std::move(libraryServices));
    ScreenRecorder::Dependencies screen;
    screen.chooser = [id = window.id()](ScreenSourceKind, bool,
                                        std::function<void(std::optional<ChosenScreenSource>)> done) {
        return std::make_unique<ScreenPicker>(id, std::move(done));
    };
    screen.toMain = [](std::function<void()> task) { postToUi(std::move(task)); };
    auto services = realEngines(library);
    services.screenRecorder = std::make_unique<ScreenRecorder>(screen);
    MeetingRecordingSession session(std::move(services));
    test::LogCapture log;

    session.requestSetup({});
    session.chooseScreenSource(ScreenSourceKind::any);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.snapshot().screenSource.has_value(); }, 5000));
    EXPECT_TRUE(session.setup()->includeScreen());
    session.confirmSetup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.state().kind == Kind::recording; }, 30000))
        << session.state().message;
    EXPECT_TRUE(session.snapshot().screenRecording);
    QTest::qWait(2500);
    bool stopped = false;
    session.stop([&] { stopped = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 30000));
    const std::string id = session.active()->localId;
    const fs::path recordFile = folder / (id + ".meeting.json");
    auto record = readJson(recordFile);
    ASSERT_EQ(record.at("screenClips").size(), 1u) << record.dump();
    const fs::path clip = folder / record.at("screenClips")[0].at("file").get<std::string>();
    const auto probe = test::probeMedia(clip);
    ASSERT_TRUE(probe) << clip;
    ASSERT_TRUE(probe->first("video"));
    const auto& stored = record.at("screenClips")[0];
    EXPECT_GT(probe->duration, 0.0);
    EXPECT_NEAR(probe->duration, stored.at("endSeconds").get<double>() - stored.at("startSeconds").get<double>(), 0.1);

    // The clip is compacted (or found not worth it) and marked so.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            record = readJson(recordFile);
            return record.at("screenClips")[0].value("compacted", false);
        },
        60000))
        << record.dump();
    EXPECT_TRUE(test::probeMedia(clip).has_value());
    EXPECT_EQ(record.at("sizeBytes").get<std::int64_t>(),
              MeetingStore::recordedBytes(folder, MeetingStore::load(folder, id)));
}

// Run by the next test in a child process: records until it is killed.
TEST(SessionEndToEnd, ChildRecordsUntilKilled) {
    const char* into = std::getenv("VD_RECORD_INTO");
    if (!into) GTEST_SKIP() << "run by KilledRecording";
    vd::test::qtApp();
    // A recording as the program makes one: the session, its capture and
    // the live transcription hearing every frame on the capture threads.
    test::DiarizerHub hub;
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string("words were spoken"); }};
    const fs::path folder(into);
    MeetingLibraryActor::Services libraryServices;
    libraryServices.directory = [folder] { return folder; };
    auto services = realEngines(std::make_shared<MeetingLibraryActor>(std::move(libraryServices)));
    CaptureEngine::Config config;
    config.directory = folder;
    services.capture = std::make_unique<CaptureEngine>(config);
    MeetingRecordingSession session(std::move(services));
    session.requestSetup({});
    session.confirmSetup();
    if (!QTest::qWaitFor([&] { return session.state().kind == Kind::recording; }, 30000)) return;
    // The moment both tracks run, on the clock every process shares.
    const auto startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    std::ofstream(folder / "started.part") << session.active()->micURL.filename().string() << '\n'
                                          << startedNs << '\n';
    fs::rename(folder / "started.part", folder / "started");
    QTest::qWait(60000);
}

TEST(SessionEndToEnd, ARecordingKilledMidwayIsFiledAtTheNextLaunch) {
    if (!soundAndProbe()) GTEST_SKIP() << "pulseaudio or ffprobe is not installed";
    vd::test::qtApp();
    auto& pulse = test::meetingPulse();
    test::TempDir dir;
    const fs::path folder = dir / "recordings";
    fs::create_directories(folder);

    auto environment = test::environmentWithout({"VD_RECORD_INTO"});
    environment.push_back("VD_RECORD_INTO=" + folder.string());
    const pid_t child = test::spawnChild(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SessionEndToEnd.ChildRecordsUntilKilled"},
        environment, "", (dir / "child.log").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder / "started"); }, 20000));
    pulse.play(test::utterance(3.0, 0.3f), "call");
    QTest::qWait(5500);  // past a header rewrite
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string mic;
    std::getline(std::ifstream(folder / "started"), mic);
    fs::remove(folder / "started");
    const std::string recording = mic.substr(4, mic.size() - 8);
    // The next launch comes at once: the tracks were written moments ago,
    // before it began.
    MeetingLibraryActor::Services services;
    services.programStarted = std::chrono::system_clock::now();
    services.directory = [folder] { return folder; };
    services.repairTracks = [](const fs::path& f) { CaptureEngine::repairInterruptedTracks(f); };
    services.codecs = realCodecs();
    MeetingLibraryActor library(std::move(services));
    test::LogCapture log;
    bool done = false;
    library.runMaintenance([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));

    const auto meeting = MeetingStore::load(folder, recording);
    EXPECT_EQ(meeting.state, StoredMeeting::State::localOnly);
    EXPECT_EQ(meeting.micFile, mic);
    EXPECT_EQ(meeting.systemFile, "system_" + recording + ".wav");
    EXPECT_TRUE(meeting.title.starts_with("Meeting — "));
    EXPECT_GT(meeting.durationSeconds, 5.0);
    double longest = 0;
    for (const auto& name : {meeting.micFile, *meeting.systemFile}) {
        const auto probe = test::probeMedia(folder / name);
        ASSERT_TRUE(probe) << name;
        longest = std::max(longest, probe->duration);
    }
    EXPECT_NEAR(longest, meeting.durationSeconds, 0.1);
    EXPECT_TRUE(fs::exists(folder / meeting.micFile));
    EXPECT_TRUE(log.contains("library: kept the unfiled recording " + recording + " as a meeting"));
}

// Killed at any moment of a recording, each track holds the audio to the
// kill: the call's as the microphone's, twenty kills at staggered moments,
// each track's length (its samples on disk) against the time it ran, and
// neither longer nor shorter by more than 0.2 s. The recording is the
// session's, the live transcription hearing every frame, and the call plays
// as a calling program plays, with the server's deep default buffers, into
// the output the call's track records.
TEST(SessionEndToEnd, AKilledRecordingKeepsBothTracksToTheKill) {
    if (!soundAndProbe()) GTEST_SKIP() << "pulseaudio or ffprobe is not installed";
    vd::test::qtApp();
    auto& pulse = test::meetingPulse();
    const std::string pacat = test::findProgram("pacat");
    if (pacat.empty()) GTEST_SKIP() << "pacat is not installed";
    auto environment = test::environmentWithout({"VD_RECORD_INTO", "PULSE_SERVER"});
    environment.push_back("PULSE_SERVER=" + pulse.address());
    test::TempDir dir;
    // The microphone is a remap of the "room" sink's monitor, which an idle
    // null sink hands on in 2-second blocks: a silent stream plays into it
    // at a device's pace.
    const pid_t keeper = test::spawnChild({pacat, "--playback", "--device=room", "--format=float32le", "--rate=16000",
                                           "--channels=1", "--raw", "--latency-msec=20"},
                                          environment, "/dev/zero", (dir / "keeper.log").string());
    struct Stopped {
        pid_t pid;
        ~Stopped() { test::stopChild(pid); }
    } stopped{keeper};
    // The meeting's output: the default sink while the test runs.
    const std::string defaultSink = [&] {
        const std::string info = pulse.pactl("get-default-sink");
        return info.substr(0, info.find_last_not_of(" \n") + 1);
    }();
    const std::string module = pulse.pactl("load-module module-null-sink sink_name=meetingout");
    struct Restored {
        const test::PulseTestServer& pulse;
        std::string sink, module;
        ~Restored() {
            try {
                pulse.pactl("set-default-sink " + sink);
                pulse.pactl("unload-module " + module);
            } catch (...) {
            }
        }
    } restored{pulse, defaultSink, module.substr(0, module.find_last_not_of(" \n") + 1)};
    pulse.pactl("set-default-sink meetingout");
    const pid_t call = test::spawnChild(
        {pacat, "--playback", "--device=meetingout", "--format=float32le", "--rate=16000", "--channels=1", "--raw"},
        environment, "/dev/zero", (dir / "call.log").string());
    Stopped callStopped{call};
    const auto playing = [&] {
        const std::string inputs = pulse.pactl("list short sink-inputs");
        return std::count(inputs.begin(), inputs.end(), '\n') >= 3;  // the server's silent stream and these two
    };
    ASSERT_TRUE(QTest::qWaitFor(playing, 5000));
    pulse.pactl("suspend-sink room 1");
    pulse.pactl("suspend-sink room 0");
    double worst[2] = {0, 0};
    int late[2] = {0, 0};
    const char* const names[2] = {"the microphone's", "the call's"};
    for (int run = 0; run < 20; ++run) {
        const fs::path folder = dir / ("run" + std::to_string(run));
        fs::create_directories(folder);
        auto env = environment;
        env.push_back("VD_RECORD_INTO=" + folder.string());
        const pid_t child = test::spawnChild(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SessionEndToEnd.ChildRecordsUntilKilled"},
            env, "", (dir / "child.log").string());
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder / "started"); }, 20000));
        std::string mic;
        long long startedNs = 0;
        {
            std::ifstream in(folder / "started");
            std::getline(in, mic);
            in >> startedNs;
        }
        // Staggered over the first two seconds, while the call's source may
        // not have delivered yet, and beyond.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 110 * run));
        ::kill(child, SIGKILL);
        const auto killedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        ::waitpid(child, nullptr, 0);
        const double ran = static_cast<double>(killedNs - startedNs) / 1e9;
        const std::string recording = mic.substr(4, mic.size() - 8);
        const fs::path tracks[2] = {folder / mic, folder / ("system_" + recording + ".wav")};
        for (int t = 0; t < 2; ++t) {
            const auto bytes = fs::file_size(tracks[t]);
            const double seconds = static_cast<double>((bytes - WavWriter::headerSize) / 2) / CaptureEngine::trackRate;
            const double short_ = ran - seconds;
            worst[t] = std::max(worst[t], short_);
            // Nor longer: silence standing in for a late source must not
            // push what was heard past the moment it was heard.
            worst[t] = std::max(worst[t], -short_);
            if (std::abs(short_) > 0.2) ++late[t];
        }
    }
    for (int t = 0; t < 2; ++t) {
        std::printf("%s track: at most %.3f s from the kill\n", names[t], worst[t]);
        EXPECT_EQ(late[t], 0) << names[t] << " track ended more than 0.2 s from the kill in " << late[t]
                              << " of 20 kills (at most " << worst[t] << " s)";
    }
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Run by the next test in a child process: the program's recording session
// over the sound server's capture, and the live meeting page taking notes
// as a person types them (a word every half second, each logged with the
// moment it was typed), a title given on the setup card and changed during
// the recording, a task marked. Runs until it is killed.
TEST(SessionEndToEnd, ChildRecordsAndTakesNotesUntilKilled) {
    const char* into = std::getenv("VD_NOTES_RECORD_INTO");
    if (!into) GTEST_SKIP() << "run by NotesOfARecordingKilledMidwayOpenWithItsMeeting";
    vd::test::qtApp();
    const fs::path folder(into);
    MeetingLibraryActor::Services libraryServices;
    libraryServices.directory = [folder] { return folder; };
    auto library = std::make_shared<MeetingLibraryActor>(std::move(libraryServices));
    MeetingRecordingSession::Services services;
    CaptureEngine::Config config;
    config.directory = folder;
    services.capture = std::make_unique<CaptureEngine>(config);
    services.live = std::make_unique<vd::test::SilentLive>();
    services.settings = [] { return Settings{}; };
    services.library = library;
    MeetingRecordingSession session(std::move(services));

    workspace::MeetingWorkspaceModel::Services pageServices;
    pageServices.session = &session;
    pageServices.directory = folder;
    pageServices.files = workspace::diskMeetingPageFiles(folder);
    pageServices.filesQueue = workspace::offUiPageFileQueue();
    workspace::MeetingWorkspaceModel page(std::move(pageServices));
    std::string typed = "Agenda:";
    const auto html = [&] { return "<p>" + typed + "</p>"; };
    page.setNotesEditor({[] { return true; }, html, [&] { return typed; }, {}, [&] { return typed; }});
    session.requestSetup({});
    page.showLive();
    page.notesChanged(html(), typed);
    page.editTitle("Board review");
    session.confirmSetup();
    if (!QTest::qWaitFor([&] { return session.state().kind == Kind::recording; }, 30000)) return;
    page.addMarker(MeetingMarker::Kind::task, "Send the deck");
    page.editTitle("Board review, second half");

    std::ofstream log(folder / "typed.log");
    QTimer typist;
    int word = 0;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        typed += " w" + std::to_string(++word);
        log << steadyMs() << ' ' << word << std::endl;
        page.notesChanged(html(), typed);
        // The web editor hands its document state over at each change.
        page.saveNotesState("state:" + typed);
    });
    typist.start(500);
    QTest::qWait(120000);
}

TEST(SessionEndToEnd, NotesOfARecordingKilledMidwayOpenWithItsMeeting) {
    if (!test::PulseTestServer::installed()) GTEST_SKIP() << test::PulseTestServer::missing();
    vd::test::qtApp();
    test::meetingPulse();
    test::TempDir dir;
    const fs::path folder = dir / "recordings";
    fs::create_directories(folder);
    auto environment = test::environmentWithout({"VD_NOTES_RECORD_INTO"});
    environment.push_back("VD_NOTES_RECORD_INTO=" + folder.string());
    const pid_t child = test::spawnChild({fs::read_symlink("/proc/self/exe").string(),
                                          "--gtest_filter=SessionEndToEnd.ChildRecordsAndTakesNotesUntilKilled"},
                                         environment, "", (dir / "child.log").string());
    // Fifteen seconds of notes: thirty words.
    int typed = 0;
    const auto words = [&] {
        std::ifstream in(folder / "typed.log");
        std::int64_t at = 0;
        int n = 0;
        while (in >> at >> n) typed = n;
        return typed;
    };
    const bool typing = QTest::qWaitFor([&] { return words() >= 30; }, 60000);
    ::kill(child, SIGKILL);
    const std::int64_t killedAt = steadyMs();
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(typing) << "the child typed " << typed << " words; its log:\n"
                        << vd::paths::readFileIfReadable(dir / "child.log").value_or("");
    int due = 0;
    {
        std::ifstream in(folder / "typed.log");
        std::int64_t at = 0;
        int n = 0;
        // Notes reach the disk at most ten seconds after a change; a second
        // of slack for a busy machine's timers.
        while (in >> at >> n)
            if (at <= killedAt - 11000) due = n;
    }
    ASSERT_GT(due, 5);
    fs::remove(folder / "typed.log");

    // The next launch files the recording and the meeting opens.
    MeetingLibraryActor::Services services;
    services.programStarted = std::chrono::system_clock::now();
    services.directory = [folder] { return folder; };
    services.repairTracks = [](const fs::path& f) { CaptureEngine::repairInterruptedTracks(f); };
    MeetingLibraryActor library(std::move(services));
    bool done = false;
    library.runMaintenance([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    const auto listing = MeetingStore::list(folder);
    ASSERT_EQ(listing.meetings.size(), 1u);
    const StoredMeeting meeting = listing.meetings.front();
    EXPECT_EQ(meeting.title, "Board review, second half");
    EXPECT_EQ(meeting.notesFile, meeting.id + ".notes.html");

    workspace::MeetingWorkspaceModel::Services pageServices;
    pageServices.directory = folder;
    pageServices.files = workspace::diskMeetingPageFiles(folder);
    pageServices.filesQueue = workspace::testing::inlinePageFileQueue();
    workspace::MeetingWorkspaceModel page(std::move(pageServices));
    page.showStored(meeting);
    EXPECT_EQ(page.title(), "Board review, second half");
    ASSERT_EQ(page.markers().size(), 1u);
    EXPECT_EQ(page.markers()[0].text, "Send the deck");
    const auto notes = MeetingStore::notesHTML(folder, meeting.id);
    ASSERT_TRUE(notes) << "the meeting opens without notes";
    // The words in order: holding word DUE, they hold all before it.
    const std::string mark = " w" + std::to_string(due);
    EXPECT_TRUE(notes->starts_with("<p>Agenda: w1 ")) << *notes;
    EXPECT_TRUE(notes->find(mark + " ") != std::string::npos || notes->ends_with(mark + "</p>")) << *notes;
    EXPECT_TRUE(MeetingStore::notes(folder, meeting.id).starts_with("Agenda: w1 "));
    const auto state = MeetingStore::notesState(folder, meeting.id);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->find(mark) != std::string::npos) << *state;
    // Nothing of the notes was left under another name.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".notes.") != std::string::npos || name.find(".markers.") != std::string::npos) {
            EXPECT_TRUE(name.starts_with(meeting.id + ".")) << name;
        }
    }
}

}  // namespace
}  // namespace vd::app
