// Prints what a two-voice meeting recording costs the program: its share of
// one core (user and system time of the whole process over wall time)
// while a microphone voice and a call voice take turns, recorded from the
// live page as a user records it (the program's own window on a private X
// display with a window manager, a private sound server, the loopback
// service), once with the web notes editor and once with the native one.
// Target: at most 20 % of one core. Peer: parecord writing the same two
// sources to WAV files, the bare cost of taking the audio.
//
// The recogniser is the tests' scripted one and the live diarizer runs its
// tiny models: the figure is the recording's own work (capture, echo
// cancellation, tracks, utterance splitting, the live page and panel), not
// a speech model's.

#include <QApplication>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/walk/WalkSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::app;
using namespace vd::test::walk;
using Clock = std::chrono::steady_clock;

const char* const kNearWords = "Hello everyone, let us look at the pilot budget first.";
const char* const kFarWords = "Thanks Ada. I think we should ship the pilot on Friday.";
constexpr double kMeasuredSeconds = 20;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The two voices taking turns for about SECONDS.
void talk(const fs::path& near, const fs::path& far, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    bool mine = true;
    while (Clock::now() < until) {
        Playing voice(mine ? near : far, mine ? "room" : "call");
        waitFor([&] { return voice.finished() || Clock::now() >= until; }, 30000);
        mine = !mine;
    }
}

// The share of one core the program took while the voices talked; -1 when
// the recording did not start.
double recordingShare(const Service& service, bool web, const fs::path& near, const fs::path& far) {
    const fs::path link = fs::read_symlink("/proc/self/exe").parent_path() / "NotesEditor";
    std::error_code ignored;
    fs::remove(link, ignored);
    if (web) fs::create_directory_symlink(VD_NOTES_PAGE_DIR, link);
    double share = -1;
    {
        Registry registry = builtRegistry({});
        registry.settings()->update([&](Settings& s) {
            s.vellumoxBaseURL = service.baseUrl();
            s.vellumoxAccessToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";
            s.vellumoxRefreshToken = "refresh";
            s.model = vd::test::kScriptedModel;
            s.hasChosenModel = true;
            s.meetingDetection = false;
        });
        AppDelegate::Options options;
        options.startUpdater = false;
        AppDelegate delegate(options, std::move(registry));
        delegate.applicationDidFinishLaunching();
        MainWindow* window = delegate.window();
        window->resize(1400, 900);
        window->show();
        RecordingSession* session = delegate.meetings();
        if (QTest::qWaitForWindowExposed(window) && clickButton("Record a meeting", window) && clickButton("Start recording", window, 20000) &&
            waitFor([&] { return session->state().kind == RecordingState::Kind::recording; }, 60000)) {
            // The page settles (the notes editor loads) before the count.
            QTest::qWait(3000);
            const double cpu = cpuSeconds(RUSAGE_SELF);
            const auto start = Clock::now();
            talk(near, far, kMeasuredSeconds);
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            share = (cpuSeconds(RUSAGE_SELF) - cpu) / wall;
            clickButton("Stop & save", window);
            waitFor([&] { return session->state().kind == RecordingState::Kind::reviewing; }, 90000);
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fs::remove(link, ignored);
    return share;
}

// parecord taking the microphone and the call's monitor to WAV files while
// the same voices talk: its share of one core.
double peerShare(const fs::path& near, const fs::path& far, const fs::path& folder) {
    const std::string parecord = vd::test::findProgram("parecord");
    if (parecord.empty()) return -1;
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t mic = vd::test::spawnChild(
        {parecord, "--device=fakemic", "--rate=48000", "--channels=1", (folder / "mic.wav").string()},
        vd::test::environmentWithout({}), "/dev/null", "/dev/null");
    const pid_t call = vd::test::spawnChild(
        {parecord, "--device=call.monitor", "--rate=48000", "--channels=2", (folder / "call.wav").string()},
        vd::test::environmentWithout({}), "/dev/null", "/dev/null");
    talk(near, far, kMeasuredSeconds);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (pid_t pid : {mic, call}) {
        ::kill(pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
    }
    return (cpuSeconds(RUSAGE_CHILDREN) - before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    std::unique_ptr<vd::test::XvfbServer> display;
    pid_t windowManager = -1;
    try {
        display = std::make_unique<vd::test::XvfbServer>(1600, 1000);
        windowManager = vd::test::startWindowManager();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recording_cpu_bench: %s\n", e.what());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-bench"));
        vd::test::DiarizerHub hub(true, false);
        vd::test::ScriptedRecogniser recogniser{[](const std::vector<float>& samples) {
            float peak = 0;
            for (float s : samples) peak = std::max(peak, std::abs(s));
            if (peak < 0.02f) return std::string();
            return std::string(peak >= 0.7f ? kNearWords : kFarWords);
        }};
        vd::test::meetingPulse();
        Service service;
        const fs::path voices = vd::test::makeTempFolder("voices");
        const fs::path near = speak(kNearWords, "en+f3", 160, voices / "near.wav");
        const fs::path far = speak(kFarWords, "en-us+m3", 50, voices / "far.wav");
        const double peer = peerShare(near, far, voices);
        const double native = recordingShare(service, false, near, far);
        const bool page = fs::exists(fs::path(VD_NOTES_PAGE_DIR) / "index.html");
        const double web = page ? recordingShare(service, true, near, far) : -1;
        std::printf("two-voice recording, %.0f s, native notes editor: %.1f %% of one core (target <= 20 %%)\n",
                    kMeasuredSeconds, native * 100);
        if (page)
            std::printf("two-voice recording, %.0f s, web notes editor: %.1f %% of one core (target <= 20 %%)\n",
                        kMeasuredSeconds, web * 100);
        else std::printf("two-voice recording with the web notes editor: skipped (the page was left out)\n");
        std::printf("peer: parecord taking both sources to WAV: %.1f %% of one core\n", peer * 100);
        vd::test::stopSharedPulse();
    }
    vd::test::stopChild(windowManager);
    display.reset();
    home.reset();
    return 0;
}
