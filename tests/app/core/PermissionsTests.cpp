// Permission probes, requests, the settings programs and relaunch.
#include <gtest/gtest.h>

#include "platform/exec/Executor.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <cstdio>
#include <sstream>
#include <future>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "app/core/Permissions.hpp"
#include "app/core/PermissionsModel.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/FakeSettingsPrograms.hpp"
#include "platform/audio/Audio.hpp"
#include "tests/support/FrozenServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"
#include "platform/input/Desktop.hpp"

namespace {

using vd::app::Permissions;
using vd::app::Relaunch;
using vd::test::FakeSettingsPrograms;
using Kind = Permissions::Kind;
namespace fs = std::filesystem;

void clearRequestFlags() {
    vd::test::coreApp();
    vd::test::clearPermissionRequests();
}

TEST(PermissionsTest, KindsAndTheirRawValues) {
    const char* raw[] = {"microphone", "accessibility", "inputMonitoring", "systemAudio"};
    const char* anchors[] = {"Privacy_Microphone", "Privacy_Accessibility", "Privacy_ListenEvent",
                             "Privacy_ScreenCapture"};
    for (std::size_t i = 0; i < Permissions::allKinds.size(); ++i) {
        const Kind k = Permissions::allKinds[i];
        EXPECT_STREQ(Permissions::rawValue(k), raw[i]);
        EXPECT_STREQ(Permissions::settingsAnchor(k), anchors[i]);
        EXPECT_EQ(Permissions::fromRawValue(raw[i]), k);
        EXPECT_EQ(Permissions::requestedKey(k), QStringLiteral("permissionRequested.") + raw[i]);
    }
    EXPECT_FALSE(Permissions::fromRawValue("Microphone"));
}

TEST(PermissionsTest, SoundProbesFollowTheServer) {
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        EXPECT_FALSE(Permissions::isGranted(Kind::microphone));
        EXPECT_FALSE(Permissions::isGranted(Kind::systemAudio));
        EXPECT_TRUE(Permissions::needsSettings(Kind::microphone));
    }
    vd::test::sharedPulse();
    EXPECT_FALSE(Permissions::isGranted(Kind::microphone));  // only a monitor
    EXPECT_TRUE(Permissions::isGranted(Kind::systemAudio));
    const std::uint32_t mic = vd::test::sharedPulse().addMicrophone("fakemic", "FakeMic");
    EXPECT_TRUE(Permissions::isGranted(Kind::microphone));
    EXPECT_FALSE(Permissions::needsSettings(Kind::microphone));
    vd::test::sharedPulse().unloadModule(mic);
}

// A sound server that stops answering (SIGSTOP) holds no caller past a
// bounded time: each probe fails, and says so in the log; only one
// connection (one thread) waits on the server however many ask; once that
// server goes, the next probe asks the running one again.
TEST(PermissionsTest, ASoundServerThatNeverAnswersHoldsNoCallerLong) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    const std::string running = vd::test::sharedPulse().address();
    vd::test::LogCapture log;
    auto silent = std::make_unique<vd::test::SilentSoundServer>();
    {
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent->address().c_str());
        std::vector<std::future<std::pair<bool, double>>> asks;
        for (int i = 0; i < 8; ++i) {
            asks.push_back(std::async(std::launch::async, [i] {
                const auto start = std::chrono::steady_clock::now();
                const bool granted = Permissions::isGranted(i % 2 ? Kind::microphone : Kind::systemAudio);
                return std::pair{granted, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
            }));
        }
        bool allBack = true;
        for (auto& ask : asks)
            allBack &= ask.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(allBack) << "a probe still waits on the silent server after 5 s";
        EXPECT_EQ(silent->connections(), 1);
        EXPECT_TRUE(Permissions::soundServerSilent());
        // Letting the silent server go frees whatever still waits on it.
        silent.reset();
        for (auto& ask : asks) {
            const auto [granted, seconds] = ask.get();
            EXPECT_FALSE(granted);
            EXPECT_LT(seconds, 3.0);
        }
        EXPECT_TRUE(log.contains("the sound server did not answer"));
    }
    vd::test::ScopedEnv back("PULSE_SERVER", running.c_str());
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        answered = Permissions::isGranted(Kind::systemAudio);
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(Permissions::soundServerSilent());
}

// Every worker of the shared executor kept busy (a final pass, a model's
// load) while it lives; they are let go however the test ends.
class BusyWorkers {
public:
    BusyWorkers() {
        while (taken_ < 256 && vd::exec::Executor::shared().postIfFree([released = released_] { released.wait(); }))
            ++taken_;
    }
    ~BusyWorkers() { release_.set_value(); }
    BusyWorkers(const BusyWorkers&) = delete;
    BusyWorkers& operator=(const BusyWorkers&) = delete;

    bool all() const { return taken_ < 256; }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    int taken_ = 0;
};

// Every worker busy: a running server is still heard, never taken for
// silent because its ask waited behind them.
TEST(PermissionsTest, ARunningServerIsHeardWhileEveryWorkerIsBusy) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::ScopedEnv running("PULSE_SERVER", vd::test::sharedPulse().address().c_str());
    ASSERT_TRUE(Permissions::isGranted(Kind::systemAudio));
    bool granted = false;
    bool silent = true;
    {
        BusyWorkers busy;
        ASSERT_TRUE(busy.all()) << "the executor never ran out of workers";
        granted = Permissions::isGranted(Kind::systemAudio);
        silent = Permissions::soundServerSilent();
    }
    EXPECT_TRUE(granted);
    EXPECT_FALSE(silent);
}

// The connections made to the sound server listening at ADDRESS
// ("unix:<path>") that it has not closed, accepted or still queued: the
// kernel lists each under the server's path.
int connectionsTo(const std::string& address) {
    const std::string path = address.substr(address.find(':') + 1);
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name;
        if (name == path && state != "01") ++n;  // 01: the listening socket itself
    }
    return n;
}

// A server stopped (SIGSTOP) while every worker is busy: each probe, of
// either kind or through askSoundServer, still returns within its bound,
// and the server is asked over the one connection it already had however
// many probes come; once it goes on, the next probe hears it.
TEST(PermissionsTest, AStoppedServerHoldsNoProbePastItsBoundWhileEveryWorkerIsBusy) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    auto& pulse = vd::test::sharedPulse();
    vd::test::ScopedEnv running("PULSE_SERVER", pulse.address().c_str());
    ASSERT_TRUE(Permissions::isGranted(Kind::systemAudio));
    const std::vector<std::pair<const char*, std::function<bool()>>> probes = {
        {"meeting audio", [] { return Permissions::isGranted(Kind::systemAudio); }},
        {"the microphone", [] { return Permissions::isGranted(Kind::microphone); }},
        {"an ask of the checklist's own",
         [] { return Permissions::askSoundServer([](vd::audio::PulseClient& c) { c.sources(); }); }},
        {"meeting audio again", [] { return Permissions::isGranted(Kind::systemAudio); }},
    };
    const auto bound = std::chrono::duration<double>(2 * Permissions::soundServerAnswerTime).count();
    BusyWorkers busy;
    ASSERT_TRUE(busy.all()) << "the executor never ran out of workers";
    // Declared before the server stops: a probe still out when the test
    // ends is waited for only once the server goes on again.
    std::vector<std::future<std::pair<bool, double>>> asked;
    {
        vd::test::FrozenServer frozen(pulse.address());
        const int connections = connectionsTo(pulse.address());
        for (const auto& [what, probe] : probes) {
            SCOPED_TRACE(what);
            asked.push_back(std::async(std::launch::async, [&probe = probe] {
                const auto start = std::chrono::steady_clock::now();
                const bool granted = probe();
                return std::pair{granted,
                                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
            }));
            ASSERT_EQ(asked.back().wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "the probe still waits on the stopped server after 10 s";
            const auto [granted, seconds] = asked.back().get();
            EXPECT_FALSE(granted);
            EXPECT_LT(seconds, bound);
            EXPECT_TRUE(Permissions::soundServerSilent());
        }
        EXPECT_EQ(connectionsTo(pulse.address()), connections) << "a probe connected to the stopped server again";
    }
    // The server has gone on once it answers a program of its own.
    pulse.pactl("info");
    EXPECT_TRUE(Permissions::isGranted(Kind::systemAudio));
    EXPECT_FALSE(Permissions::soundServerSilent());
}

// The input backend is chosen once per process, from the session it starts
// in, so each session below is met by a fresh process: a death-test child
// re-run from the start of its test alone. BODY's checks decide its exit code.
void inFreshSession(bool withX, const std::function<bool()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vd::test::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    vd::test::ScopedEnv noSessionType("XDG_SESSION_TYPE", nullptr);
    vd::test::ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_EXIT(
        {
            std::optional<vd::test::XvfbServer> x;
            if (withX) x.emplace(640, 480);
            const bool ok = body();
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PermissionsTest, WithoutADisplayTheX11ProbesFail) {
    inFreshSession(false, [] {
        bool ok = true;
        ok &= !Permissions::isGranted(Kind::accessibility);
        ok &= !Permissions::isGranted(Kind::inputMonitoring);
        ok &= !Permissions::screenCaptureAvailable();
        ok &= Permissions::needsSettings(Kind::inputMonitoring);
        return ok;
    });
}

// An Xvfb server offers XTEST and XInput 2.
TEST(PermissionsTest, AnXServerGrantsTheInputProbes) {
    if (!vd::test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    inFreshSession(true, [] {
        bool ok = true;
        ok &= Permissions::screenCaptureAvailable();
        ok &= Permissions::isGranted(Kind::accessibility);
        ok &= Permissions::isGranted(Kind::inputMonitoring);
        ok &= !Permissions::needsSettings(Kind::inputMonitoring);
        if (!ok) std::fprintf(stderr, "%s\n", vd::input::desktop().keys().problem.c_str());
        return ok;
    });
}

// The checklist polls the grants every two seconds for as long as the
// program runs: once the X server and the sound server have answered, a
// poll asks them again over no new connection, and still sees a device
// plugged in meanwhile.
TEST(PermissionsTest, ThePollOpensNoNewConnectionOnceAnswered) {
    if (!vd::test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    inFreshSession(false, [] {
        vd::test::XvfbServer x(640, 480, {"-audit", "2"});
        auto& pulse = vd::test::sharedPulse();
        // Xvfb's audit names each client's process as it connects.
        const std::string ours = "pid=" + std::to_string(::getpid()) + " )";
        const auto xConnections = [&] {
            const std::string log = x.log();
            int n = 0;
            for (std::size_t at = log.find(ours); at != std::string::npos; at = log.find(ours, at + 1)) ++n;
            return n;
        };
        // Pulse numbers its clients in order: pactl's own is the newest.
        const auto newestSoundClient = [&] {
            long newest = -1;
            std::istringstream lines(pulse.pactl("list clients short"));
            for (std::string line; std::getline(lines, line);) newest = std::max(newest, std::atol(line.c_str()));
            return newest;
        };
        bool ok = true;
        const auto first = vd::app::grantedPermissions();
        ok &= first.accessibility && first.inputMonitoring && first.screenRecording && first.systemAudio;
        ok &= !first.microphone;
        const int xBefore = xConnections();
        const long soundBefore = newestSoundClient();
        const int runsBefore = pulse.pactlRuns();
        for (int poll = 0; poll < 5; ++poll) {
            const auto again = vd::app::grantedPermissions();
            ok &= again == first;
        }
        const std::uint32_t mic = pulse.addMicrophone("pollmic", "PollMic");
        ok &= vd::app::grantedPermissions().microphone;
        pulse.unloadModule(mic);
        // The server logs a connection before it answers it: one of the
        // test's own, once logged, means every earlier one is.
        const int xAfter = xConnections();
        if (auto* probe = XOpenDisplay(x.display().c_str())) {
            for (int i = 0; i < 500 && xConnections() == xAfter; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            XCloseDisplay(probe);
        }
        const long soundAfter = newestSoundClient();
        // pactl's own runs, for the microphone and the count, are the
        // only other clients.
        const int pactls = pulse.pactlRuns() - runsBefore;
        if (xAfter != xBefore) std::fprintf(stderr, "%d new X connections in 6 polls\n", xAfter - xBefore);
        if (soundAfter != soundBefore + pactls) {
            std::fprintf(stderr, "%ld new sound-server clients in 6 polls\n", soundAfter - soundBefore - pactls);
        }
        ok &= xAfter == xBefore && soundAfter == soundBefore + pactls;
        return ok;
    });
}

TEST(PermissionsTest, AskingForAccessibilityTwiceOpensItsSettingsTheSecondTime) {
    clearRequestFlags();
    FakeSettingsPrograms programs;
    EXPECT_FALSE(Permissions::needsSettings(Kind::accessibility));
    EXPECT_EQ(Permissions::request(Kind::accessibility), Permissions::RequestOutcome::asked);
    EXPECT_TRUE(QSettings().value(Permissions::requestedKey(Kind::accessibility)).toBool());
    EXPECT_TRUE(Permissions::needsSettings(Kind::accessibility));
    EXPECT_EQ(Permissions::request(Kind::accessibility), Permissions::RequestOutcome::settingsOpened);
    EXPECT_EQ(programs.record(1), "gnome-control-center universal-access\n");
}

TEST(PermissionsTest, WithNoSettingsProgramTheRequestSaysWhatToDoInstead) {
    if (!vd::test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    inFreshSession(true, [] {
        clearRequestFlags();
        vd::test::TempDir empty;
        vd::test::ScopedEnv path("PATH", empty.path().c_str());
        bool ok = true;
        Permissions::request(Kind::accessibility);
        ok &= Permissions::request(Kind::accessibility) == Permissions::RequestOutcome::noSettingsProgram;
        for (Kind k : Permissions::allKinds) {
            const QString help = Permissions::noSettingsHelp(k);
            const bool good = help.startsWith("No ") && help.endsWith("then return here.");
            if (!good) std::fprintf(stderr, "%s\n", help.toStdString().c_str());
            ok &= good;
        }
        ok &= Permissions::noSettingsHelp(Kind::accessibility).contains("XTEST");
        ok &= Permissions::noSettingsHelp(Kind::systemAudio).contains("monitor");
        return ok;
    });
}

TEST(PermissionsTest, OpenSettingsFallsBackAndLogsWhenNothingIsInstalled) {
    vd::test::TempDir onlyPavucontrol;
    const fs::path script = onlyPavucontrol / "pavucontrol";
    std::ofstream(script) << "#!/bin/sh\necho \"pavucontrol $*\" > '" << (onlyPavucontrol / "record").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    {
        vd::test::ScopedEnv path("PATH", onlyPavucontrol.path().c_str());
        EXPECT_TRUE(Permissions::openSettings(Kind::microphone));
    }
    // The shell makes the file before echo writes it: wait for the whole
    // line, not for the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(onlyPavucontrol / "record");
        std::stringstream whole;
        whole << in.rdbuf();
        if (whole.str().ends_with('\n')) {
            std::getline(whole, line);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line, "pavucontrol --tab=4");

    vd::test::TempDir empty;
    vd::test::ScopedEnv path("PATH", empty.path().c_str());
    vd::test::LogCapture log;
    EXPECT_FALSE(Permissions::openSettings(Kind::inputMonitoring));
    EXPECT_TRUE(log.hasMessage("permissions: no settings program for the keyboard (shortcuts) is installed"));
}

// The running desktop's own settings panel opens first; the log names
// what was opened in this system's words.
TEST(PermissionsTest, OpenSettingsPrefersTheRunningDesktopsPanel) {
    const struct {
        const char* desktop;
        Kind kind;
        const char* opened;
    } cases[] = {
        {"KDE", Kind::microphone, "systemsettings kcm_pulseaudio\n"},
        {"KDE", Kind::inputMonitoring, "systemsettings kcm_keys\n"},
        {"ubuntu:GNOME", Kind::microphone, "gnome-control-center sound\n"},
        {"ubuntu:GNOME", Kind::inputMonitoring, "gnome-control-center keyboard\n"},
        {"XFCE", Kind::systemAudio, "gnome-control-center sound\n"},
    };
    for (const auto& row : cases) {
        FakeSettingsPrograms programs({"gnome-control-center", "systemsettings", "pavucontrol"});
        vd::test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", row.desktop);
        vd::test::LogCapture log;
        EXPECT_TRUE(Permissions::openSettings(row.kind)) << row.desktop;
        EXPECT_EQ(programs.record(1), row.opened) << row.desktop;
        EXPECT_FALSE(log.contains("Privacy_")) << row.desktop;
    }
}

// Runs the application's event loop until it quits or DEADLINE passes;
// returns the exit code (42 on the deadline). The deadline ends with the
// call, so it never stops a later test's event loop.
int runUntilQuit(std::chrono::milliseconds deadline) {
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] { QCoreApplication::exit(42); });
    timer.start(deadline);
    return QCoreApplication::exec();
}

TEST(RelaunchTest, QuitsOnlyAfterTheNewInstanceStarted) {
    vd::test::coreApp();
    Relaunch::Result result = Relaunch::Result::failed;
    QTimer::singleShot(0, [&] { result = Relaunch::launch("/bin/true", {}); });
    EXPECT_EQ(runUntilQuit(std::chrono::seconds(5)), 0);
    EXPECT_EQ(result, Relaunch::Result::started);

    vd::test::LogCapture log;
    QTimer::singleShot(0, [&] { result = Relaunch::launch("/nonexistent/vellumox-dadez", {}); });
    EXPECT_EQ(runUntilQuit(std::chrono::milliseconds(300)), 42);
    EXPECT_EQ(result, Relaunch::Result::failed);
    EXPECT_TRUE(log.hasMessage("relaunch: could not start a new instance of /nonexistent/vellumox-dadez"));
}

TEST(RelaunchTest, RefusesWhileRecording) {
    vd::test::coreApp();
    vd::test::TempDir dir;
    const std::string marker = (dir / "started").string();
    bool recording = true;
    Relaunch::Result result = Relaunch::Result::started;
    QTimer::singleShot(0, [&] {
        result = Relaunch::launch("/usr/bin/touch", {QString::fromStdString(marker)}, [&] { return recording; });
    });
    EXPECT_EQ(runUntilQuit(std::chrono::milliseconds(300)), 42);
    EXPECT_EQ(result, Relaunch::Result::refusedWhileRecording);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
