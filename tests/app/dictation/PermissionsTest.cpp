// Permission probes, requests, the settings programs, the help panel and
// relaunch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/core/Permissions.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::MeetingAudioPermissionHelp;
using vd::app::MeetingAudioPermissionHelpView;
using vd::app::Permissions;
using vd::app::Relaunch;
using Kind = Permissions::Kind;
namespace fs = std::filesystem;

// A folder on PATH with stand-ins for the desktop's settings programs; each
// appends its name and arguments to a shared record.
class FakeSettingsPrograms {
public:
    FakeSettingsPrograms() : path_(dir_.path().string() + ":" + std::getenv("PATH")), env_("PATH", path_.c_str()) {
        for (const char* name : {"gnome-control-center", "pavucontrol"}) {
            const fs::path script = dir_ / name;
            // The unnamed stream closes at the end of this statement, so the script is complete
            // before anything can run it. "$*" joins the arguments with spaces: a start with the
            // argument sound appends the line "gnome-control-center sound".
            std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (dir_ / "record").string()
                                  << "'\n";
            // Without the execute bit the search along PATH would pass over the script.
            fs::permissions(script, fs::perms::owner_all);
        }
    }
    // The programs started so far, one per line (they run detached).
    std::string record(std::size_t expectedLines) const {
        // The wait ends as soon as EXPECTEDLINES lines are there. After 5 seconds the text found
        // so far is returned as it is, so a program that never started shows up as a difference in
        // the caller's comparison and not as a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::ifstream in(dir_ / "record");
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Newlines are counted, so a last line that is still being written does not count as a
            // line.
            if (static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) >= expectedLines ||
                std::chrono::steady_clock::now() > deadline)
                return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    // The order of these members matters: path_ is built from dir_, and env_ from path_. They are
    // destroyed in reverse, so the PATH override ends before the folder it names goes away.
    vd::test::TempDir dir_;
    std::string path_;
    vd::test::ScopedEnv env_;
};

// The flag that a permission was asked for is stored in QSettings and outlasts a single test. A
// test that needs the state before the first request clears all the flags first.
void clearRequestFlags() {
    QSettings settings;
    for (Kind k : Permissions::allKinds) settings.remove(Permissions::requestedKey(k));
}

TEST(PermissionsTest, KindsAndTheirRawValues) {
    const char* raw[] = {"microphone", "accessibility", "inputMonitoring", "systemAudio"};
    const char* anchors[] = {"Privacy_Microphone", "Privacy_Accessibility", "Privacy_ListenEvent",
                             "Privacy_ScreenCapture"};
    // Both arrays follow the order of allKinds, and the loop is bounded by that list. A kind added
    // there needs its entry at the same place in both arrays.
    for (std::size_t i = 0; i < Permissions::allKinds.size(); ++i) {
        const Kind k = Permissions::allKinds[i];
        EXPECT_STREQ(Permissions::rawValue(k), raw[i]);
        EXPECT_STREQ(Permissions::settingsAnchor(k), anchors[i]);
        EXPECT_EQ(Permissions::fromRawValue(raw[i]), k);
        // The stored key is the prefix and the raw value, such as permissionRequested.microphone.
        // Changing a raw value would therefore lose the flag already stored under the old key.
        EXPECT_EQ(Permissions::requestedKey(k), QStringLiteral("permissionRequested.") + raw[i]);
    }
    // The raw value is matched with its case: "microphone" names a kind and "Microphone" does not.
    EXPECT_FALSE(Permissions::fromRawValue("Microphone"));
}

// Three states are met in turn: no sound server, a server with only a monitor source, and a server
// with a microphone as well. The inner block ends the first state before the test server is asked
// for.
TEST(PermissionsTest, SoundProbesFollowTheServer) {
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        EXPECT_FALSE(Permissions::isGranted(Kind::microphone));
        EXPECT_FALSE(Permissions::isGranted(Kind::systemAudio));
        EXPECT_TRUE(Permissions::needsSettings(Kind::microphone));
    }
    vd::test::pulse();
    EXPECT_FALSE(Permissions::isGranted(Kind::microphone));  // only a monitor
    // The monitor that does not count as a microphone is enough for system audio, so the two kinds
    // must not share one test for "some source exists".
    EXPECT_TRUE(Permissions::isGranted(Kind::systemAudio));
    vd::test::FakeMic mic;
    EXPECT_TRUE(Permissions::isGranted(Kind::microphone));
    EXPECT_FALSE(Permissions::needsSettings(Kind::microphone));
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
    // The test is skipped before the fork, so no child is left to clean up.
    if (access(xvfb.c_str(), X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    // The server writes the display number it picked into this pipe. Letting it pick avoids a
    // clash with a display that is already in use.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The server gets SIGTERM when the test process dies, so a crashed run leaves no Xvfb
        // behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the prctl call took effect, and then no signal would
        // come. A changed parent process id shows this, and the child leaves at once.
        if (getppid() != parent) _exit(127);
        // Descriptor 3 is the one named to -displayfd below. A copy made by dup2 stays open across
        // exec.
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // -noreset: a server that resets after each last client refuses the
        // next probe's connection for a moment.
        execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24",
              static_cast<char*>(nullptr));
        // Reached only when exec failed. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
    // The parent must close its own copy of the write end. Otherwise the read below would never
    // see the end of the pipe if the server died without writing, and the test would hang.
    close(fds[1]);
    // The read blocks until the server has written its number and a newline, so no sleep is
    // needed: "99" and a newline give the display ":99". An early end of the pipe leaves the
    // number empty, which the assertion below catches.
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
    // Waiting for the child collects its exit status, so no zombie stays for the rest of the run.
    waitpid(pid, nullptr, 0);
}

TEST(PermissionsTest, AskingForAccessibilityTwiceOpensItsSettingsTheSecondTime) {
    clearRequestFlags();
    FakeSettingsPrograms programs;
    // Before the first request the settings are not needed yet. The request stores the flag, and
    // from then on needsSettings is true and a further request opens the settings program.
    EXPECT_FALSE(Permissions::needsSettings(Kind::accessibility));
    EXPECT_EQ(Permissions::request(Kind::accessibility), Permissions::RequestOutcome::asked);
    EXPECT_TRUE(QSettings().value(Permissions::requestedKey(Kind::accessibility)).toBool());
    EXPECT_TRUE(Permissions::needsSettings(Kind::accessibility));
    EXPECT_EQ(Permissions::request(Kind::accessibility), Permissions::RequestOutcome::settingsOpened);
    // Exactly one line is expected, so a program started by the first request as well would show
    // here.
    EXPECT_EQ(programs.record(1), "gnome-control-center universal-access\n");
}

TEST(PermissionsTest, WithNoSettingsProgramTheRequestSaysWhatToDoInstead) {
    clearRequestFlags();
    vd::test::TempDir empty;
    // PATH holds just an empty folder, so no settings program of the machine can be found.
    vd::test::ScopedEnv path("PATH", empty.path().c_str());
    // This first request only stores the flag. The second one gets as far as looking for a
    // program.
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
    // With pavucontrol alone on PATH, the search for any other program fails and the fallback is
    // taken.
    vd::test::TempDir onlyPavucontrol;
    const fs::path script = onlyPavucontrol / "pavucontrol";
    // The script can run with this bare PATH because it names its shell by a full path and echo is
    // built into the shell.
    std::ofstream(script) << "#!/bin/sh\necho \"pavucontrol $*\" > '" << (onlyPavucontrol / "record").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    {
        vd::test::ScopedEnv path("PATH", onlyPavucontrol.path().c_str());
        EXPECT_TRUE(Permissions::openSettings(Kind::microphone));
    }
    // The program runs on its own after openSettings returned, so its record is awaited for up to
    // 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(onlyPavucontrol / "record") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(onlyPavucontrol / "record");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "pavucontrol --tab=4");

    vd::test::TempDir empty;
    vd::test::ScopedEnv path("PATH", empty.path().c_str());
    // The capture has to be in place before the call whose message it checks.
    vd::test::LogCapture log;
    EXPECT_FALSE(Permissions::openSettings(Kind::inputMonitoring));
    EXPECT_TRUE(log.hasMessage("permissions: no settings application for Privacy_ListenEvent"));
}

TEST(PermissionsTest, SystemAudioAlreadyAvailableAsksNothing) {
    clearRequestFlags();
    vd::test::pulse();
    FakeSettingsPrograms programs;
    // The panel is shared by the whole process and may exist already from another test. The
    // pointer is therefore compared with the one before the request, not with null.
    QWidget* panelBefore = MeetingAudioPermissionHelp::panel();
    Permissions::request(Kind::systemAudio);
    EXPECT_FALSE(QSettings().contains(Permissions::requestedKey(Kind::systemAudio)));
    EXPECT_EQ(MeetingAudioPermissionHelp::panel(), panelBefore);
    EXPECT_FALSE(Permissions::needsSettings(Kind::systemAudio));
}

TEST(PermissionsTest, MissingSystemAudioShowsOneHelpPanelAndOpensSoundSettings) {
    clearRequestFlags();
    vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
    FakeSettingsPrograms programs;
    MeetingAudioPermissionHelp::request(Kind::systemAudio);
    EXPECT_TRUE(QSettings().value(Permissions::requestedKey(Kind::systemAudio)).toBool());
    QWidget* panel = MeetingAudioPermissionHelp::panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Enable meeting audio");
    // Closing must only hide the panel. The second request below has to show this same widget
    // again, and the pointer is used after it.
    panel->close();

    MeetingAudioPermissionHelp::request(Kind::systemAudio);
    EXPECT_EQ(MeetingAudioPermissionHelp::panel(), panel);
    EXPECT_TRUE(panel->isVisible());
    // Each request opens the sound settings, also when the panel exists already, so two equal
    // lines are awaited.
    EXPECT_EQ(programs.record(2), "gnome-control-center sound\ngnome-control-center sound\n");
    panel->close();
}

// The search covers nested labels and hidden ones, and the text is returned with its markup, such
// as the <b> looked for below.
QString labelTexts(const QWidget& w) {
    QString all;
    for (auto* l : w.findChildren<QLabel*>()) all += l->text() + "\n";
    return all;
}

TEST(PermissionsTest, HelpViewTurnsIntoItsEnabledFormWhenCallAudioAppears) {
    MeetingAudioPermissionHelpView* view = nullptr;
    QPushButton* openSettings = nullptr;
    QPushButton* finish = nullptr;
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        view = new MeetingAudioPermissionHelpView();
        view->show();
        // The buttons are found by their first texts and kept as pointers. The checks after
        // refresh need these same widgets, since the second one then reads "Done" instead of
        // "Later".
        for (auto* b : view->findChildren<QPushButton*>()) {
            if (b->text() == "Open Settings") openSettings = b;
            if (b->text() == "Later") finish = b;
        }
        ASSERT_NE(openSettings, nullptr);
        ASSERT_NE(finish, nullptr);
        EXPECT_FALSE(view->isAudioEnabled());
        EXPECT_TRUE(labelTexts(*view).contains("Allow the other side of the call"));
        EXPECT_TRUE(labelTexts(*view).contains("output device that has a monitor, so <b>"));
        EXPECT_TRUE(openSettings->isVisible());
        // No sound settings program: the panel says what to do instead.
        vd::test::TempDir empty;
        vd::test::ScopedEnv path("PATH", empty.path().c_str());
        // The help text is empty until a click has failed to find a program.
        EXPECT_EQ(view->settingsHelp(), "");
        openSettings->click();
        EXPECT_EQ(view->settingsHelp(), Permissions::noSettingsHelp(Kind::systemAudio));
    }
    vd::test::pulse();
    view->refresh();
    EXPECT_TRUE(view->isAudioEnabled());
    EXPECT_TRUE(labelTexts(*view).contains("Meeting audio is enabled"));
    EXPECT_TRUE(labelTexts(*view).contains("Return to Dadez to record your meeting."));
    EXPECT_FALSE(openSettings->isVisible());
    EXPECT_EQ(finish->text(), "Done");
    delete view;
}

// Runs the application's event loop until it quits or DEADLINE passes;
// returns the exit code (42 on the deadline). The deadline ends with the
// call, so it never stops a later test's event loop.
int runUntilQuit(std::chrono::milliseconds deadline) {
    QTimer timer;
    timer.setSingleShot(true);
    // Code 42 tells the deadline apart from the 0 of a normal quit.
    QObject::connect(&timer, &QTimer::timeout, [] { QCoreApplication::exit(42); });
    timer.start(deadline);
    return QCoreApplication::exec();
}

TEST(RelaunchTest, QuitsOnlyAfterTheNewInstanceStarted) {
    Relaunch::Result result = Relaunch::Result::failed;
    // The launch runs from inside the event loop, because a quit asked for before exec has started
    // would have no effect. RESULT begins as the opposite of what is expected, so a lambda that
    // never ran is noticed.
    QTimer::singleShot(0, [&] { result = Relaunch::launch("/bin/true", {}); });
    EXPECT_EQ(runUntilQuit(std::chrono::seconds(5)), 0);
    EXPECT_EQ(result, Relaunch::Result::started);

    vd::test::LogCapture log;
    QTimer::singleShot(0, [&] { result = Relaunch::launch("/nonexistent/vellumox-dadez", {}); });
    // Code 42 is the wanted outcome: the program kept running after the failed launch until the
    // deadline ended the loop.
    EXPECT_EQ(runUntilQuit(std::chrono::milliseconds(300)), 42);
    EXPECT_EQ(result, Relaunch::Result::failed);
    EXPECT_TRUE(log.hasMessage("relaunch: could not start a new instance of /nonexistent/vellumox-dadez"));
}

TEST(RelaunchTest, RefusesWhileRecording) {
    vd::test::TempDir dir;
    const std::string marker = (dir / "started").string();
    bool recording = true;
    Relaunch::Result result = Relaunch::Result::started;
    QTimer::singleShot(0, [&] {
        // touch creates the marker file if it is started at all, so the refusal is checked by its
        // effect and not only by the value returned.
        result = Relaunch::launch("/usr/bin/touch", {QString::fromStdString(marker)}, [&] { return recording; });
    });
    EXPECT_EQ(runUntilQuit(std::chrono::milliseconds(300)), 42);
    EXPECT_EQ(result, Relaunch::Result::refusedWhileRecording);
    // A process started by mistake would run on its own, so it gets a little time to create the
    // file before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
