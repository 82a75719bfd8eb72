// The microphone check: the picker and its saved choice, and the test's
// three outcomes on the private sound server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/DesignSystem/StudioPill.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/view/setup/MicCheckSection.hpp"
#include "app/core/Settings.hpp"
#include "app/core/Permissions.hpp"
#include "platform/audio/Audio.hpp"
#include "tests/app/core/FakeSettingsPrograms.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::MicCheckSection;
using vd::app::MicDevice;
using vd::app::Settings;
using vd::test::FakeMic;
using namespace std::chrono_literals;

struct Counters {
    int reloads = 0;
    int refreshes = 0;
};

MicCheckSection::Hooks hooks(Counters& c) {
    MicCheckSection::Hooks h{[] { return true; }, [&c] { ++c.refreshes; }, [&c] { ++c.reloads; }};
    h.watchDevices = nullptr;
    return h;
}

void waitForDevices(MicCheckSection& section) {
    QSignalSpy spy(&section, &MicCheckSection::devicesLoaded);
    section.loadDevices();
    ASSERT_TRUE(spy.wait(5000));
}

void runTestAndWait(MicCheckSection& section) {
    QSignalSpy spy(&section, &MicCheckSection::testFinished);
    section.runTest();
    EXPECT_EQ(section.result(), MicCheckSection::Result::testing);
    ASSERT_TRUE(spy.wait(5000));
}

TEST(MicCheckSectionTest, ASavedMicrophoneThatIsGoneStaysSelectable) {
    FakeMic mic;
    Settings::update([](Settings& s) {
        s.preferredMicUID = "usb-headset";
        s.preferredMicName = "Headset";
    });
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    waitForDevices(section);
    EXPECT_EQ(section.selectedUID(), "usb-headset");
    EXPECT_EQ(section.pickerDevices(),
              (std::vector<MicDevice>{{"fakemic", "FakeMic"}, {"usb-headset", "Saved microphone (not connected)"}}));
    EXPECT_EQ(c.reloads, 0);  // opening the view changes nothing
    EXPECT_EQ(Settings::load().preferredMicName, "Headset");
}

// The picker is read as what it picks, the microphone chosen as its value.
TEST(MicCheckSectionTest, ThePickerIsNamedMicrophone) {
    FakeMic mic;
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    waitForDevices(section);
    section.show();
    QCoreApplication::processEvents();
    QAccessibleInterface* picker = vd::test::findControl(&section, "Microphone", QAccessible::ComboBox);
    ASSERT_NE(picker, nullptr) << vd::test::describeControls(vd::test::accessibleControls(&section)).toStdString();
    auto* list = section.findChild<QComboBox*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(picker->text(QAccessible::Value), list->currentText());
    EXPECT_FALSE(list->currentText().isEmpty());
    const auto byValue = vd::test::namedByValue(&section);
    EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
}

TEST(MicCheckSectionTest, ChoosingSavesLogsAndReloads) {
    FakeMic mic;
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    waitForDevices(section);
    vd::test::LogCapture log;

    section.choose("fakemic");
    Settings saved = Settings::load();
    EXPECT_EQ(saved.preferredMicUID, "fakemic");
    EXPECT_EQ(saved.preferredMicName, "FakeMic");
    EXPECT_TRUE(log.hasMessage("mic: picked \"FakeMic\" [fakemic]"));

    section.choose("");
    saved = Settings::load();
    EXPECT_EQ(saved.preferredMicUID, "");
    EXPECT_EQ(saved.preferredMicName, "");
    EXPECT_TRUE(log.hasMessage("mic: picked \"System default\" []"));
    EXPECT_EQ(c.reloads, 2);
    EXPECT_EQ(section.pickerDevices(), (std::vector<MicDevice>{{"fakemic", "FakeMic"}}));
}

TEST(MicCheckSectionTest, ATestHearsATone) {
    FakeMic mic;
    Counters c;
    vd::app::SettingsStore settings;
    using K = vd::app::ModelPrepareState::Kind;
    vd::app::ModelPrepareState model{K::ready, 0, {}};
    auto h = hooks(c);
    h.speechModel = [&model] { return model; };
    MicCheckSection section(settings, std::move(h));
    section.setTestDuration(900ms);
    waitForDevices(section);
    section.choose("fakemic");
    // The tone outlasts the take by far, so a take that starts late on a
    // loaded machine still hears it.
    std::thread player([] { vd::test::pulse().play(vd::test::sineTone(440, 2.5, 0.3f)); });
    runTestAndWait(section);
    player.join();
    EXPECT_EQ(section.result(), MicCheckSection::Result::heard);
    EXPECT_GT(section.heardPeak(), MicCheckSection::silenceThreshold);
    EXPECT_GT(section.level(), 0.5f);  // the loudest level, not the last
    EXPECT_EQ(section.testedDevice(), QString("FakeMic"));
    EXPECT_EQ(section.verdictText(), "Heard you loud and clear through FakeMic \u2014 dictation is ready.");
    EXPECT_EQ(c.refreshes, 1);

    // A microphone that works is not dictation that works: until the speech
    // model is ready the verdict says what dictation waits for, and follows
    // the model as it changes.
    const struct {
        vd::app::ModelPrepareState state;
        const char* says;
    } cases[] = {
        {{K::notChosen, 0, {}}, "Choose a model to start dictating"},
        {{K::downloading, 0.42, {}}, "once the speech model has downloaded (42%)"},
        {{K::preparing, 0, {}}, "once the speech model is prepared"},
        {{K::failed, 0, "The model hub answered 404"},
         "isn't ready, so dictation can't run yet (The model hub answered 404)"},
        // A reason that is a sentence of its own keeps one stop, inside.
        {{K::failed, 0, "No internet connection. Connect and try again."},
         "yet (No internet connection. Connect and try again). Try again under"},
    };
    for (const auto& row : cases) {
        model = row.state;
        section.refreshVerdict();
        const QString text = section.verdictText();
        EXPECT_TRUE(text.startsWith("Heard you loud and clear through FakeMic \u2014 the microphone works"))
            << text.toStdString();
        EXPECT_TRUE(text.contains(row.says)) << text.toStdString();
        EXPECT_FALSE(text.contains("dictation is ready")) << text.toStdString();
    }
}

TEST(MicCheckSectionTest, ASilentTestShowsTheRecoverySteps) {
    FakeMic mic;
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    section.setTestDuration(300ms);
    runTestAndWait(section);
    EXPECT_EQ(section.result(), MicCheckSection::Result::silent);
    EXPECT_TRUE(
        section.verdictText().startsWith("The test heard nothing \u2014 your computer isn't delivering mic audio to "
                                         "Vellumox Dadez.\n1.  Try a different"));
}

TEST(MicCheckSectionTest, ARecorderFailureStaysOnScreen) {
    vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    section.setTestDuration(200ms);
    runTestAndWait(section);
    EXPECT_EQ(section.result(), MicCheckSection::Result::failed);
    EXPECT_EQ(section.failureMessage(), "no usable input device");
    EXPECT_TRUE(section.verdictText().startsWith("The microphone couldn't start (no usable input device).\n"));
    EXPECT_EQ(c.refreshes, 0);  // the evaluation left the failure alone
}

// A sound server stopped between the look and the test: pressing Test does
// not hold the window while the recorder asks it, and the verdict says
// what is so once, in the words the dictation and the meeting card use,
// without steps about the microphone that would not help. Once the server
// answers again, the next test hears the microphone.
TEST(MicCheckSectionTest, ATestOnAStoppedSoundServerHoldsNothingAndSaysSo) {
    FakeMic mic;
    // Known to answer, so a wait for it would be the long one.
    ASSERT_TRUE(vd::app::Permissions::isGranted(vd::app::Permissions::Kind::microphone));
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    section.setTestDuration(300ms);
    waitForDevices(section);
    section.choose("fakemic");
    {
        vd::test::SilentSoundServer silent;
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
        QSignalSpy finished(&section, &MicCheckSection::testFinished);
        const auto began = std::chrono::steady_clock::now();
        section.runTest();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 300ms) << "Test waited for the sound server";
        EXPECT_EQ(section.result(), MicCheckSection::Result::testing);
        ASSERT_TRUE(finished.wait(8000));
        EXPECT_EQ(section.result(), MicCheckSection::Result::failed);
        EXPECT_EQ(section.verdictText(), "The sound server isn't answering. Try again once it answers.");
    }
    // Let go of the silent server: the ask it held ends, as a server that
    // answers again ends it.
    VD_WAIT_TRUE(vd::app::Permissions::isGranted(vd::app::Permissions::Kind::microphone), 8000);
    std::thread player([] { vd::test::pulse().play(vd::test::sineTone(440, 1.5, 0.3f)); });
    runTestAndWait(section);
    player.join();
    EXPECT_EQ(section.result(), MicCheckSection::Result::heard);
    EXPECT_EQ(section.testedDevice(), QString("FakeMic"));
}

// The server answers the look at the devices but stops before the test
// (the probes' line keeps the running server): the test says the server
// isn't answering within the bounded wait, and the window stays free. The
// next press, once the server answers, records.
TEST(MicCheckSectionTest, AServerThatStopsBeforeTheTestIsToldAndTheNextPressRecords) {
    namespace fs = std::filesystem;
    FakeMic mic;
    const std::string running = vd::test::pulse().address().substr(std::string("unix:").size());
    // The server's address is a link: the connection already made (the
    // probes' line) stays with the running server while new ones, the
    // test's stream among them, go wherever the link points.
    vd::test::TempDir dir;
    const fs::path link = dir.path() / "native";
    fs::create_symlink(running, link);
    vd::test::ScopedEnv via("PULSE_SERVER", ("unix:" + link.string()).c_str());
    ASSERT_TRUE(vd::app::Permissions::isGranted(vd::app::Permissions::Kind::microphone));
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    section.setTestDuration(300ms);
    waitForDevices(section);
    section.choose("fakemic");

    auto silent = std::make_unique<vd::test::SilentSoundServer>();
    fs::remove(link);
    fs::create_symlink(silent->address().substr(std::string("unix:").size()), link);
    {
        QSignalSpy finished(&section, &MicCheckSection::testFinished);
        const auto began = std::chrono::steady_clock::now();
        section.runTest();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 300ms) << "Test waited for the sound server";
        ASSERT_TRUE(finished.wait(8000));
        EXPECT_EQ(section.result(), MicCheckSection::Result::failed);
        EXPECT_EQ(section.verdictText(), "The sound server isn't answering. Try again once it answers.");
    }

    fs::remove(link);
    fs::create_symlink(running, link);
    std::thread player([] { vd::test::pulse().play(vd::test::sineTone(440, 1.5, 0.3f)); });
    QSignalSpy finished(&section, &MicCheckSection::testFinished);
    section.runTest();
    silent.reset();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
    player.join();
    EXPECT_EQ(section.result(), MicCheckSection::Result::heard);
    EXPECT_EQ(section.testedDevice(), QString("FakeMic"));
}

// "Open microphone settings" opens the desktop's sound settings, and where
// there are none it says so and what to do, rather than nothing.
// Any program may record from the sound server: the pill says whether it
// has a microphone, never that one is not allowed.
TEST(MicCheckSectionTest, ThePillSaysWhetherAMicrophoneIsThere) {
    for (const bool there : {true, false}) {
        Counters c;
        vd::app::SettingsStore settings;
        MicCheckSection::Hooks h = hooks(c);
        h.microphoneAllowed = [there] { return there; };
        MicCheckSection section(settings, h);
        auto* pill = section.findChild<vd::app::StudioPill*>();
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(pill->text(), there ? "Microphone allowed" : "No microphone found");
    }
}

bool pickerLists(const MicCheckSection& section, const std::string& uid) {
    const auto rows = section.pickerDevices();
    return std::any_of(rows.begin(), rows.end(), [&](const MicDevice& d) { return d.uid == uid; });
}

// A look at the devices that the server does not answer (stopped) ends
// within the bounded wait and keeps the list: the server has not said the
// microphones are gone.
TEST(MicCheckSectionTest, AListingTheServerDoesNotAnswerKeepsTheDevices) {
    FakeMic mic;
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    waitForDevices(section);
    ASSERT_TRUE(pickerLists(section, "fakemic"));
    vd::test::SilentSoundServer silent;
    vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
    waitForDevices(section);
    EXPECT_TRUE(pickerLists(section, "fakemic"));
}

// A microphone plugged in or out while the section is open shows in the
// picker and the pill, without the program coming to the front again.
TEST(MicCheckSectionTest, AMicrophonePluggedInOrOutWhileOpenShows) {
    vd::test::sharedPulse();
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection::Hooks h = hooks(c);
    h.microphoneAllowed = [] { return vd::app::Permissions::isGranted(vd::app::Permissions::Kind::microphone); };
    h.watchDevices = &vd::app::MicDevices::watch;
    MicCheckSection section(settings, h);
    auto pillText = [&] { return section.findChild<vd::app::StudioPill*>()->text(); };
    VD_WAIT_TRUE(section.watchingDevices(), 5000);
    waitForDevices(section);
    EXPECT_TRUE(section.devices().empty()) << "an output's monitor is no microphone";
    EXPECT_EQ(pillText(), "No microphone found");
    {
        FakeMic mic("deskmic", "DeskMic");
        VD_WAIT_TRUE(pickerLists(section, "deskmic") && pillText() == "Microphone allowed", 5000);
        EXPECT_GE(c.refreshes, 1);
    }
    VD_WAIT_TRUE(!pickerLists(section, "deskmic") && pillText() == "No microphone found", 5000);
}

// The sound server restarting while the section is open (its user
// restarted it, an update did) leaves the picker following the
// microphones plugged in and out afterwards.
TEST(MicCheckSectionTest, AfterTheSoundServerRestartsPluggedMicrophonesStillShow) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection::Hooks h = hooks(c);
    h.watchDevices = &vd::app::MicDevices::watch;
    MicCheckSection section(settings, h);
    VD_WAIT_TRUE(section.watchingDevices(), 5000);
    server.addMicrophone("oldmic", "OldMic");
    VD_WAIT_TRUE(pickerLists(section, "oldmic"), 5000);
    server.restart();
    VD_WAIT_TRUE(!pickerLists(section, "oldmic"), 5000);
    const std::uint32_t mic = server.addMicrophone("newmic", "NewMic");
    VD_WAIT_TRUE(pickerLists(section, "newmic"), 5000);
    server.unloadModule(mic);
    VD_WAIT_TRUE(!pickerLists(section, "newmic"), 5000);
}

TEST(MicCheckSectionTest, OpenMicrophoneSettingsOpensThemOrSaysWhatToDo) {
    Counters c;
    vd::app::SettingsStore settings;
    MicCheckSection section(settings, hooks(c));
    {
        vd::test::TempDir empty;
        vd::test::ScopedEnv path("PATH", empty.path().c_str());
        section.openMicPrivacyPane();
        VD_WAIT_EQ(section.settingsHelp(),
                   vd::app::Permissions::noSettingsHelp(vd::app::Permissions::Kind::microphone), 5000);
        EXPECT_TRUE(section.settingsHelp().contains("pavucontrol"));
    }
    vd::test::FakeSettingsPrograms programs({"pavucontrol"});
    vd::test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
    section.openMicPrivacyPane();
    VD_WAIT_TRUE(section.settingsHelp().isEmpty(), 5000);
    EXPECT_EQ(programs.record(1), "pavucontrol --tab=4\n");
}

// A settings program slow to start (or a sound server that does not
// answer) never holds the page: the UI thread's own timer keeps ticking
// while "Open microphone settings" waits, and so does a pill drawn
// without the program's grants.
TEST(MicCheckSectionTest, ASlowSettingsProgramNeverHoldsTheUiThread) {
    Counters c;
    vd::app::SettingsStore settings;
    auto gate = std::make_shared<vd::test::Gate>();
    MicCheckSection::Hooks h = hooks(c);
    h.openSettings = [gate] {
        gate->pass();
        return false;
    };
    MicCheckSection section(settings, h);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) gate->release();
    });
    timer.start(10);
    section.openMicPrivacyPane();
    VD_WAIT_EQ(section.settingsHelp(),
               vd::app::Permissions::noSettingsHelp(vd::app::Permissions::Kind::microphone), 5000);
    EXPECT_FALSE(gate->timedOut.load()) << "opening the settings held the UI thread";

    // Without the grants' model the pill asks the sound server itself, and
    // says so when it does not answer.
    vd::test::SilentSoundServer silent;
    vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
    MicCheckSection::Hooks bare = hooks(c);
    bare.microphoneAllowed = nullptr;
    const auto began = std::chrono::steady_clock::now();
    MicCheckSection alone(settings, bare);
    alone.refreshPermissionPill();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    auto pillText = [&] { return alone.findChild<vd::app::StudioPill*>()->text(); };
    // A server that does not answer has not said there is no microphone.
    VD_WAIT_EQ(pillText(), QStringLiteral("Sound server not answering"), 5000);
}

}  // namespace
