// Permission probes, requests, the settings programs and relaunch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/Permissions.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/FakeSettingsPrograms.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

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

TEST(PermissionsTest, WithoutADisplayTheX11ProbesFail) {
    vd::test::ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_FALSE(Permissions::isGranted(Kind::accessibility));
    EXPECT_FALSE(Permissions::isGranted(Kind::inputMonitoring));
    EXPECT_FALSE(Permissions::screenCaptureAvailable());
    EXPECT_TRUE(Permissions::needsSettings(Kind::inputMonitoring));
}

// An Xvfb server offers XTEST and XInput 2.
TEST(PermissionsTest, AnXServerGrantsTheInputProbes) {
    const std::string xvfb = "/usr/bin/Xvfb";
    if (access(xvfb.c_str(), X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // -noreset: a server that resets after each last client refuses the
        // next probe's connection for a moment.
        execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    {
        const std::string display = ":" + number;
        vd::test::ScopedEnv env("DISPLAY", display.c_str());
        EXPECT_TRUE(Permissions::screenCaptureAvailable());
        EXPECT_TRUE(Permissions::isGranted(Kind::accessibility));
        EXPECT_TRUE(Permissions::isGranted(Kind::inputMonitoring));
        EXPECT_FALSE(Permissions::needsSettings(Kind::inputMonitoring));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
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
    clearRequestFlags();
    vd::test::TempDir empty;
    vd::test::ScopedEnv path("PATH", empty.path().c_str());
    Permissions::request(Kind::accessibility);
    EXPECT_EQ(Permissions::request(Kind::accessibility), Permissions::RequestOutcome::noSettingsProgram);
    for (Kind k : Permissions::allKinds) {
        const QString help = Permissions::noSettingsHelp(k);
        EXPECT_TRUE(help.startsWith("No ")) << help.toStdString();
        EXPECT_TRUE(help.endsWith("then return here.")) << help.toStdString();
    }
    EXPECT_TRUE(Permissions::noSettingsHelp(Kind::accessibility).contains("XTEST"));
    EXPECT_TRUE(Permissions::noSettingsHelp(Kind::systemAudio).contains("monitor"));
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(onlyPavucontrol / "record") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(onlyPavucontrol / "record");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "pavucontrol --tab=4");

    vd::test::TempDir empty;
    vd::test::ScopedEnv path("PATH", empty.path().c_str());
    vd::test::LogCapture log;
    EXPECT_FALSE(Permissions::openSettings(Kind::inputMonitoring));
    EXPECT_TRUE(log.hasMessage("permissions: no settings application for Privacy_ListenEvent"));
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
