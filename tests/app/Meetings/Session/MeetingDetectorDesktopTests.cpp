// The meeting detector on a real desktop: a private sound server where
// parec stands for the other program holding the microphone, and an X
// server with a window manager (openbox) showing an xterm that calls itself
// Zoom.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "app/Meetings/Session/DesktopMeetingDetector.hpp"
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/screen/Screen.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {
namespace {

using namespace std::chrono_literals;

// A child program that ends with the test.
class Child {
public:
    // Takes over the process behind the pid: the destructor stops it, so a pid belongs in one
    // Child alone.
    explicit Child(pid_t pid = -1) : pid_(pid) {}
    ~Child() { test::stopChild(pid_); }
    // A copy would stop the same pid a second time, when the system may already have given that
    // number to another process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

class DesktopDetectorTest : public ::testing::Test {
protected:
    // Runs once for the suite. If a program is missing it returns with sound_ still null, which is
    // what SetUp looks at to skip each test.
    static void SetUpTestSuite() {
        if (!test::PulseTestServer::installed() || !test::XvfbServer::installed() ||
            test::findProgram("parec").empty() || test::findProgram("openbox").empty() ||
            test::findProgram("xterm").empty()) {
            return;
        }
        sound_ = std::make_unique<test::PulseTestServer>();
        // The X server has to be there before the window manager and the xterm, which are both its
        // clients.
        display_ = std::make_unique<test::XvfbServer>(1024, 768);
        windowManager_ = std::make_unique<Child>(test::startWindowManager());
        // -class sets the window class, which listedWindows reports as applicationName, and -T
        // sets the title. The tests below look for both: "Zoom", turned into "zoom.us", and
        // "Weekly sync".
        zoom_ = std::make_unique<Child>(
            test::spawnChild({test::findProgram("xterm"), "-class", "Zoom", "-T", "Weekly sync"},
                             test::environmentWithout({}), "/dev/null", "/dev/null"));
        sound_->addMicrophone();  // "fakemic"
    }
    // Goes in the reverse of the starting order, so the X clients are stopped before their
    // display. After a skipped setup the pointers are null and the resets do nothing.
    static void TearDownTestSuite() {
        zoom_.reset();
        windowManager_.reset();
        display_.reset();
        sound_.reset();
    }
    void SetUp() override {
        // GTEST_SKIP returns from here, so neither the Qt application nor the test body is
        // reached.
        if (!sound_) GTEST_SKIP() << "pulseaudio, parec, Xvfb, openbox or xterm is not installed";
        test::qtApp();
    }

    // Waits until the window manager lists the Zoom window as shown.
    static void waitForZoomWindow() {
        // The xterm is spawned without waiting for its window, so a test that needs the window
        // polls for it, for ten seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const auto windows = screen::listedWindows();
            if (std::any_of(windows.begin(), windows.end(),
                            [](const screen::WindowInfo& w) { return w.applicationName == "Zoom" && w.onScreen; })) {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the xterm window never showed";
            std::this_thread::sleep_for(20ms);
        }
    }

    // Shared by the suite's tests, since starting these servers for each test would be slow.
    // sound_ also tells whether the setup went through.
    static inline std::unique_ptr<test::PulseTestServer> sound_;
    static inline std::unique_ptr<test::XvfbServer> display_;
    static inline std::unique_ptr<Child> windowManager_;
    static inline std::unique_ptr<Child> zoom_;
};

TEST_F(DesktopDetectorTest, OnlyAnotherProgramRecordingAMicrophoneCounts) {
    DesktopMeetingProbe probe;
    EXPECT_FALSE(probe.inputInUseElsewhere());
    {
        // A monitor source carries what is played, not what a microphone hears, so a recorder on
        // it must not count. The block's end stops it before the next check.
        Child monitor(sound_->startRecorder("call.monitor"));  // what the call plays
        EXPECT_FALSE(probe.inputInUseElsewhere());
    }
    {
        audio::CaptureStream ours;  // the program's own capture
        ours.start("fakemic", {16000, 1}, [](const float*, std::size_t) {});
        EXPECT_FALSE(probe.inputInUseElsewhere());
        // The same source as our own stream, but recorded by a separate process: the process id
        // makes the difference, not the microphone.
        Child other(sound_->startRecorder("fakemic"));
        EXPECT_TRUE(probe.inputInUseElsewhere());
    }
}

TEST_F(DesktopDetectorTest, TheZoomWindowNamesTheProgramAndItsTitle) {
    waitForZoomWindow();
    DesktopMeetingProbe probe;
    const auto desktop = probe.desktop();
    // The window's class arrives under the known program name, while the title is passed on as the
    // window has it.
    EXPECT_NE(std::find(desktop.apps.begin(), desktop.apps.end(), "zoom.us"), desktop.apps.end());
    EXPECT_NE(std::find(desktop.titles.begin(), desktop.titles.end(), "Weekly sync"), desktop.titles.end());
}

TEST_F(DesktopDetectorTest, AHeldMicrophoneBesideZoomIsOfferedOnce) {
    waitForZoomWindow();
    DesktopMeetingDetector::Services services;
    services.probe = std::make_shared<DesktopMeetingProbe>();
    services.pollInterval = 30ms;
    DesktopMeetingDetector detector(std::move(services));
    std::vector<MeetingDetector::Detected> detections;
    detector.start([&](const MeetingDetector::Detected& d) { detections.push_back(d); });

    // Zoom runs, but nobody holds a microphone.
    VD_WAIT_TRUE(detector.pollsDecided() >= 4, 5000);
    // Four polls have been decided by now, so the empty list is a decision and not a detector that
    // has yet to look.
    EXPECT_TRUE(detections.empty());
    EXPECT_EQ(detector.hotSeconds(), 0);

    Child call(sound_->startRecorder("fakemic"));
    VD_WAIT_EQ(detections.size(), std::size_t{1}, 5000);
    EXPECT_EQ(detections[0], (MeetingDetector::Detected{"zoom.us", "Zoom"}));
    // Five poll intervals of 30 ms, time enough for a second offer to show up if the held
    // microphone made one.
    QTest::qWait(150);
    EXPECT_EQ(detections.size(), 1u);
}

}  // namespace
}  // namespace vd::app
