#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <filesystem>

#include "app/MeetingWorkspace/Live/LiveInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "tests/app/MeetingWorkspace/Live/LiveFakes.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/QtWait.hpp"

namespace {

using namespace vd::app;
using vd::app::workspace::live::RecordingSetupModel;
using vd::test::FakeMicrophoneTest;
using vd::test::LiveSession;

const QString kMicBlocker = QStringLiteral("No microphone input available");
const QString kCallBlocker =
    QStringLiteral("No sound output to record meeting audio from. Switch Audio to microphone only.");
const QString kBusyBlocker = QStringLiteral("Finish choosing a screen or window first.");
const QString kScreenBlocker = QStringLiteral("Choose a screen or window, or turn off screen sharing.");
const QString kGoneBlocker = QStringLiteral("The selected microphone isn't connected. Pick another in Audio.");

std::vector<MicDevice> usbMic() { return {{"usb", "USB Mic"}}; }

struct SetupFixture {
    explicit SetupFixture(std::vector<MicDevice> list = {}, SettingsStore* store = nullptr) {
        RecordingSetupModel::Services services;
        services.session = &session;
        services.microphone = &microphone;
        // The list goes with the job: a load still running off the UI thread
        // when a test ends must not read the fixture's freed stack.
        services.devices = [list = std::move(list)] { return list; };
        services.watchDevices = nullptr;
        services.permissions = [this] { return flags; };
        // Both run off the UI thread; the fixture's state is touched only
        // while the test waits for their outcome.
        services.requestPermission = [this](Permissions::Kind kind) {
            requested.push_back(kind);
            if (kind == Permissions::Kind::microphone) flags.microphone = true;
            return outcome;
        };
        services.leave = [this] { ++leaves; };
        services.settings = store;
        model = std::make_unique<RecordingSetupModel>(std::move(services));
    }
    // Everything granted: only the case under test blocks.
    void grantAll() {
        flags.microphone = flags.systemAudio = true;
        refresh();
    }
    // Reads the grants again and waits for the reading to land.
    void refresh() {
        model->refreshPermissions();
        VD_WAIT_TRUE(model->grantsKnown() && model->microphoneAllowed() == flags.microphone &&
                         model->systemAllowed() == flags.systemAudio,
                     5000);
    }
    void loadDevices() {
        bool loaded = false;
        auto watch = QObject::connect(model.get(), &ViewModel::changed, [&] { loaded = true; });
        model->loadDevices();
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }, 5000));
        QObject::disconnect(watch);
    }
    MeetingRecordingSetup& draft() { return *session.draft; }

    LiveSession session;
    FakeMicrophoneTest microphone;
    PermissionFlags flags;
    std::vector<Permissions::Kind> requested;
    Permissions::RequestOutcome outcome = Permissions::RequestOutcome::asked;
    int leaves = 0;
    std::unique_ptr<RecordingSetupModel> model;
};

TEST(RecordingSetupModelTest, TheFirstBlockerWinsInOrder) {
    struct Case {
        const char* what;
        bool mic, callAudio, system, busy, includeScreen, source;
        std::string uid;
        std::optional<QString> blocker;
    };
    const std::vector<Case> cases{
        {"nothing missing", true, true, true, false, false, false, "", std::nullopt},
        {"the microphone comes first", false, true, false, true, true, false, "gone", kMicBlocker},
        {"call audio without its grant", true, true, false, true, true, false, "", kCallBlocker},
        {"microphone only needs no call grant", true, false, false, false, false, false, "", std::nullopt},
        {"a chooser is open", true, false, false, true, true, false, "", kBusyBlocker},
        {"screen wanted without a source", true, true, true, false, true, false, "", kScreenBlocker},
        {"screen wanted with a source", true, true, true, false, true, true, "", std::nullopt},
        {"a microphone that is gone", true, true, true, false, false, false, "gone", kGoneBlocker},
        {"a listed microphone", true, true, true, false, false, false, "usb", std::nullopt},
    };
    for (const auto& c : cases) {
        SetupFixture f(usbMic());
        f.loadDevices();
        f.flags.microphone = c.mic;
        f.flags.systemAudio = c.system;
        f.refresh();
        f.draft().setIncludeSystemAudio(c.callAudio);
        f.draft().setIncludeScreen(c.includeScreen);
        f.draft().setMicrophoneUID(c.uid);
        f.session.snap.screenBusy = c.busy;
        if (c.source) f.session.snap.screenSource = ScreenCaptureSource{"w1", "Editor"};
        f.session.publish();
        EXPECT_EQ(f.model->blocker(), c.blocker) << c.what;
        EXPECT_EQ(f.model->ready(), !c.blocker) << c.what;
        EXPECT_EQ(f.model->startHelp(), c.blocker.value_or(QStringLiteral("Start recording this meeting"))) << c.what;
    }
}

TEST(RecordingSetupModelTest, AGoneMicrophoneNeverBlocksWithoutADeviceList) {
    SetupFixture f;
    f.grantAll();
    f.draft().setMicrophoneUID("gone");
    f.loadDevices();
    EXPECT_EQ(f.model->blocker(), std::nullopt);
    EXPECT_EQ(f.draft().microphoneUID(), "gone");
    EXPECT_EQ(f.model->missingMicName(), std::nullopt);
    EXPECT_EQ(f.model->micName(), QStringLiteral("System default mic"));
    // The choice stays selectable while the list lacks it.
    const auto choices = f.model->microphoneChoices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1],
              (RecordingSetupModel::MicChoice{QStringLiteral("Selected microphone · disconnected"), "gone"}));
}

TEST(RecordingSetupModelTest, ASavedMicrophoneMissingFromTheListFallsBackToTheDefault) {
    for (const std::string saved : {"Desk Mic", ""}) {
        vd::test::FakeKeychainFile keychain;
        SettingsStore store(keychain.file);
        store.update([&](Settings& s) { s.preferredMicName = saved; });
        SetupFixture f(usbMic(), &store);
        f.grantAll();
        f.draft().setMicrophoneUID("desk");
        f.loadDevices();
        EXPECT_EQ(f.draft().microphoneUID(), "");
        const std::string expected = saved.empty() ? std::string("Your saved microphone") : saved;
        EXPECT_EQ(f.model->missingMicName(), expected);
        EXPECT_EQ(f.model->micName(), QStringLiteral("System default mic"));
        EXPECT_EQ(f.model->blocker(), std::nullopt);
        EXPECT_EQ(f.model->warning(),
                  (RecordingSetupModel::Warning{
                      QString::fromStdString(expected) + QStringLiteral(" isn't connected — using the system default "
                                                                        "microphone"),
                      false}));
        EXPECT_EQ(f.model->microphoneChoices().size(), 2u) << "no disconnected entry after the fallback";
    }
}

TEST(RecordingSetupModelTest, NamesAndSummaryFollowTheChoices) {
    SetupFixture f(usbMic());
    f.grantAll();
    f.loadDevices();
    EXPECT_EQ(f.model->audioSummary(),
              QStringLiteral("System default mic and meeting audio · echo from your speakers is removed"));
    f.draft().setMicrophoneUID("usb");
    f.draft().setIncludeSystemAudio(false);
    EXPECT_EQ(f.model->micName(), QStringLiteral("USB Mic"));
    EXPECT_EQ(f.model->audioSummary(), QStringLiteral("USB Mic only · the other side of the call isn't recorded"));
}

TEST(RecordingSetupModelTest, SourceLabelsAreCutByCharactersNotBytes) {
    struct Case {
        std::string name;
        QString label;
    };
    const QString e = QString::fromUtf8("é");
    const std::vector<Case> cases{
        {"", QStringLiteral("Record a window")},
        {std::string(24, 'a'), QString(24, QLatin1Char('a'))},
        {std::string(25, 'a'), QString(23, QLatin1Char('a')) + QChar(0x2026)},
        // 24 two-byte characters are whole; 25 are cut.
        {QString(24, e[0]).toStdString(), QString(24, e[0])},
        {QString(25, e[0]).toStdString(), QString(23, e[0]) + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        SetupFixture f;
        if (!c.name.empty()) f.session.snap.screenSource = ScreenCaptureSource{"w", c.name};
        f.session.publish();
        EXPECT_EQ(f.model->sourceLabel(), c.label) << c.name;
    }
}

TEST(RecordingSetupModelTest, TheStatusWarningPutsErrorsFirstAndHidesBlockersWhileStarting) {
    SetupFixture f;
    // Blocked (no microphone grant): the warning is the blocker and opens Audio.
    f.refresh();
    auto warning = f.model->warning();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text, kMicBlocker);
    EXPECT_TRUE(warning->opensAudio);
    f.model->pressWarning();
    EXPECT_TRUE(f.model->showAudio());
    f.model->setShowAudio(false);

    // While the chooser is open the warning leads nowhere.
    f.grantAll();
    f.session.snap.screenBusy = true;
    f.session.publish();
    EXPECT_EQ(f.model->warning()->text, kBusyBlocker);
    f.model->pressWarning();
    EXPECT_FALSE(f.model->showAudio());

    // Starting hides the blocker; an error shows ahead of everything.
    f.draft().setStarting(true);
    EXPECT_EQ(f.model->warning(), std::nullopt);
    EXPECT_FALSE(f.model->ready());
    f.draft().setStarting(false);
    f.draft().setError("The microphone could not be opened.");
    EXPECT_EQ(f.model->warning(),
              (RecordingSetupModel::Warning{QStringLiteral("The microphone could not be opened."), false}));
}

TEST(RecordingSetupModelTest, StartStopsTheTestClosesAudioAndConfirmsOnlyWhenReady) {
    SetupFixture f;
    f.model->start();
    EXPECT_EQ(f.session.confirms, 0) << "blocked: no microphone grant";
    f.grantAll();
    f.model->setShowAudio(true);
    f.model->toggleMicTest();
    ASSERT_TRUE(f.microphone.running());
    f.model->start();
    EXPECT_EQ(f.session.confirms, 1);
    EXPECT_FALSE(f.model->showAudio());
    EXPECT_FALSE(f.microphone.running());
}

TEST(RecordingSetupModelTest, TheMicrophoneTestEndsWhenAudioClosesOrTheMicrophoneChanges) {
    SetupFixture f(usbMic());
    f.loadDevices();
    f.model->setShowAudio(true);
    f.model->toggleMicTest();
    EXPECT_EQ(f.microphone.started, std::vector<std::string>{""});
    f.model->toggleMicTest();  // stop and play
    EXPECT_TRUE(f.microphone.playing());
    f.model->selectMicrophone("usb");
    EXPECT_FALSE(f.microphone.hasRecording());
    EXPECT_EQ(f.draft().microphoneUID(), "usb");
    f.model->toggleMicTest();
    EXPECT_EQ(f.microphone.started.back(), "usb");
    const int stops = f.microphone.stops;
    f.model->setShowAudio(false);
    EXPECT_EQ(f.microphone.stops, stops + 1);
    EXPECT_FALSE(f.microphone.running());
}

TEST(RecordingSetupModelTest, AChosenMicrophoneIsRememberedInTheSettings) {
    vd::test::FakeKeychainFile keychain;
    SettingsStore store(keychain.file);
    SetupFixture f(usbMic(), &store);
    f.loadDevices();
    f.model->selectMicrophone("usb");
    EXPECT_EQ(store.current().preferredMicUID, "usb");
    EXPECT_EQ(store.current().preferredMicName, "USB Mic");
    f.model->selectMicrophone("");
    EXPECT_EQ(store.current().preferredMicUID, "");
    EXPECT_EQ(store.current().preferredMicName, "");
}

TEST(RecordingSetupModelTest, RemovingTheSourceTurnsScreenOffAndClearsTheChoice) {
    SetupFixture f;
    f.draft().setIncludeScreen(true);
    f.session.snap.screenSource = ScreenCaptureSource{"w", "Editor"};
    f.session.publish();
    f.model->removeScreen();
    EXPECT_FALSE(f.draft().includeScreen());
    EXPECT_EQ(f.session.clears, 1);
    EXPECT_FALSE(f.model->snapshot().screenSource);
    f.model->chooseScreen();
    EXPECT_EQ(f.session.chooses, 1);
}

TEST(RecordingSetupModelTest, AskingForAGrantReadsTheGrantsAgain) {
    SetupFixture f;
    EXPECT_FALSE(f.model->microphoneAllowed());
    f.model->requestPermission(Permissions::Kind::microphone);
    VD_WAIT_TRUE(f.model->microphoneAllowed(), 5000);
    EXPECT_EQ(f.requested, std::vector<Permissions::Kind>{Permissions::Kind::microphone});
    EXPECT_EQ(f.model->settingsHelp(), std::nullopt);
    // A grant given elsewhere shows when the program comes back.
    f.flags.systemAudio = true;
    f.model->activated();
    VD_WAIT_TRUE(f.model->systemAllowed(), 5000);
}

// Where no settings program could be opened, the panel says so (and how
// to add the device) for as long as the device is missing.
TEST(RecordingSetupModelTest, AskingWithNoSettingsProgramSaysWhatToDo) {
    SetupFixture f;
    f.outcome = Permissions::RequestOutcome::noSettingsProgram;
    f.model->requestPermission(Permissions::Kind::systemAudio);
    VD_WAIT_TRUE(f.model->settingsHelp().has_value(), 5000);
    EXPECT_EQ(*f.model->settingsHelp(), Permissions::noSettingsHelp(Permissions::Kind::systemAudio));
    // A sound server that stops answering has not said the output is
    // missing: installing a settings program is not what to do then.
    f.flags.soundServerSilent = true;
    f.model->refreshPermissions();
    VD_WAIT_TRUE(f.model->soundServerSilent(), 5000);
    EXPECT_EQ(f.model->settingsHelp(), std::nullopt);
    f.flags.soundServerSilent = false;
    f.model->refreshPermissions();
    VD_WAIT_TRUE(!f.model->soundServerSilent(), 5000);
    EXPECT_EQ(f.model->settingsHelp(), Permissions::noSettingsHelp(Permissions::Kind::systemAudio));
    f.flags.systemAudio = true;
    f.refresh();
    EXPECT_EQ(f.model->settingsHelp(), std::nullopt);
}

// Reading the grants and asking for one go to the sound server, which may
// be slow to answer or not answer at all: the UI thread never waits for it,
// and of two readings the one asked for last is what the card shows.
TEST(RecordingSetupModelTest, ASlowSoundServerNeverHoldsTheUiThread) {
    struct Server {
        std::mutex lock;
        std::condition_variable wake;
        bool answering = false;
        std::atomic<int> asked{0};
        // Blocks until the server answers (or 10 s, so a fault fails rather than hangs).
        void waitForAnswer() {
            ++asked;
            std::unique_lock guard(lock);
            wake.wait_for(guard, std::chrono::seconds(10), [&] { return answering; });
        }
    };
    auto server = std::make_shared<Server>();
    auto readings = std::make_shared<std::atomic<int>>(0);
    LiveSession session;
    RecordingSetupModel::Services services;
    services.session = &session;
    services.watchDevices = nullptr;
    // The first reading hangs and, when it comes at last, is stale: no
    // microphone. Later ones find the microphone at once.
    services.permissions = [server, readings] {
        PermissionFlags flags;
        if (++*readings == 1) {
            server->waitForAnswer();
            return flags;
        }
        flags.microphone = true;
        return flags;
    };
    services.requestPermission = [server](Permissions::Kind) {
        server->waitForAnswer();
        return Permissions::RequestOutcome::settingsOpened;
    };
    RecordingSetupModel model(std::move(services));

    const auto began = std::chrono::steady_clock::now();
    model.refreshPermissions();
    model.requestPermission(Permissions::Kind::microphone);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    VD_WAIT_TRUE(server->asked.load() == 2, 5000);
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    VD_WAIT_TRUE(turned, 1000);
    EXPECT_FALSE(model.microphoneAllowed());

    // A later reading lands while the first still hangs; the first, stale
    // when it comes at last, changes nothing.
    model.refreshPermissions();
    VD_WAIT_TRUE(model.microphoneAllowed(), 5000);
    {
        std::lock_guard guard(server->lock);
        server->answering = true;
    }
    server->wake.notify_all();
    // The request's answer reads the grants once more (the third reading).
    VD_WAIT_TRUE(readings->load() == 3, 5000);
    QTest::qWait(200);
    EXPECT_TRUE(model.microphoneAllowed());
}

// Until the grants are read the card says nothing is missing: the start
// waits, with a word that it is checking, and the status row stays quiet.
// A sound server that did not answer is said to be silent, not to have no
// microphone.
TEST(RecordingSetupModelTest, NothingIsSaidMissingBeforeTheGrantsAreRead) {
    auto gate = std::make_shared<vd::test::Gate>();
    auto answer = std::make_shared<PermissionFlags>();
    LiveSession session;
    RecordingSetupModel::Services services;
    services.session = &session;
    services.watchDevices = nullptr;
    services.permissions = [gate, answer] {
        gate->pass();
        return *answer;
    };
    RecordingSetupModel model(std::move(services));
    model.refreshPermissions();
    VD_WAIT_TRUE(gate->waiting.load() == 1, 5000);
    EXPECT_FALSE(model.grantsKnown());
    EXPECT_EQ(model.warning(), std::nullopt);
    EXPECT_EQ(model.blocker(), QStringLiteral("Checking the microphone…"));
    EXPECT_FALSE(model.ready());
    gate->release();
    VD_WAIT_TRUE(model.grantsKnown(), 5000);
    EXPECT_EQ(model.warning(), (RecordingSetupModel::Warning{kMicBlocker, true}));

    answer->soundServerSilent = true;
    model.refreshPermissions();
    VD_WAIT_TRUE(model.soundServerSilent(), 5000);
    const QString silent =
        QStringLiteral("The sound server isn't answering. Recording can start once it answers again.");
    EXPECT_EQ(model.blocker(), silent);
    // The audio panel has nothing to offer for a server that does not answer.
    EXPECT_EQ(model.warning(), (RecordingSetupModel::Warning{silent, false}));
    EXPECT_FALSE(gate->timedOut.load());
}

// The card's own reading of the grants asks the sound server: one that
// stopped answering is said to be silent, not to have no microphone.
TEST(RecordingSetupModelTest, ASilentSoundServerIsSaidToBeSilent) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    auto silent = std::make_unique<vd::test::SilentSoundServer>();
    auto stopped = std::make_unique<vd::test::ScopedEnv>("PULSE_SERVER", silent->address().c_str());
    LiveSession session;
    RecordingSetupModel::Services services;
    services.session = &session;
    services.watchDevices = nullptr;
    services.permissions = [] {
        PermissionFlags flags;
        flags.microphone = Permissions::isGranted(Permissions::Kind::microphone);
        flags.systemAudio = Permissions::isGranted(Permissions::Kind::systemAudio);
        return flags;
    };
    RecordingSetupModel model(std::move(services));
    model.refreshPermissions();
    VD_WAIT_TRUE(model.grantsKnown(), 6000);
    EXPECT_TRUE(model.soundServerSilent());
    EXPECT_NE(model.blocker(), kMicBlocker);
    // Once the server answers again (here: the silent one goes and the
    // running one is named), the card finds out by itself.
    stopped.reset();
    silent.reset();
    vd::test::ScopedEnv back("PULSE_SERVER", vd::test::sharedPulse().address().c_str());
    VD_WAIT_TRUE(!model.soundServerSilent(), 8000);
    EXPECT_TRUE(model.systemAllowed());
}

// Given the program's shared grants, the card shows theirs and reads them
// again through them rather than asking the sound server itself.
TEST(RecordingSetupModelTest, TheCardFollowsTheSharedGrants) {
    auto probes = std::make_shared<std::atomic<int>>(0);
    auto microphone = std::make_shared<std::atomic<bool>>(false);
    PermissionsModel grants({[probes, microphone] {
        ++*probes;
        PermissionFlags flags;
        flags.microphone = microphone->load();
        return flags;
    }});
    ASSERT_TRUE(vd::test::refreshAndWait(grants));
    LiveSession session;
    RecordingSetupModel::Services services;
    services.session = &session;
    services.watchDevices = nullptr;
    services.grants = &grants;
    RecordingSetupModel model(std::move(services));
    EXPECT_TRUE(model.grantsKnown());
    EXPECT_EQ(model.blocker(), kMicBlocker);
    *microphone = true;
    const int before = probes->load();
    model.activated();
    VD_WAIT_TRUE(model.microphoneAllowed(), 5000);
    EXPECT_EQ(probes->load(), before + 1);
    EXPECT_TRUE(grants.microphone());
}

TEST(RecordingSetupModelTest, BackGivesTheSetupUpAndLeaves) {
    SetupFixture f;
    f.draft().setStarting(true);
    f.model->back();
    EXPECT_EQ(f.session.cancels, 0) << "not while starting";
    f.draft().setStarting(false);
    f.model->back();
    EXPECT_EQ(f.session.cancels, 1);
    EXPECT_EQ(f.leaves, 1);
    EXPECT_EQ(f.model->draft(), nullptr);
}

}  // namespace

namespace {

bool lists(const RecordingSetupModel& model, const std::string& uid) {
    const auto& devices = model.devices();
    return std::any_of(devices.begin(), devices.end(), [&](const MicDevice& d) { return d.uid == uid; });
}

}  // namespace

// Over a private sound server whose only source is an output's monitor, as
// on a machine with speakers and no microphone: a microphone plugged in
// while the card is open shows, and unplugging it shows too, without the
// program coming to the front again.
TEST(RecordingSetupModelTest, AMicrophonePluggedInOrOutWhileTheCardIsOpenShows) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    auto& pulse = vd::test::sharedPulse();
    LiveSession session;
    FakeMicrophoneTest microphone;
    RecordingSetupModel::Services services;
    services.session = &session;
    services.microphone = &microphone;
    services.permissions = [] {
        PermissionFlags flags;
        flags.microphone = Permissions::isGranted(Permissions::Kind::microphone);
        flags.systemAudio = true;
        return flags;
    };
    RecordingSetupModel model(std::move(services));
    model.activated();
    VD_WAIT_TRUE(model.watchingDevices(), 5000);
    VD_WAIT_EQ(model.blocker(), std::optional<QString>(kMicBlocker), 5000);
    ASSERT_TRUE(model.warning());
    EXPECT_EQ(model.warning()->text, kMicBlocker);
    EXPECT_TRUE(model.devices().empty()) << "a monitor is no microphone";

    const std::uint32_t module = pulse.addMicrophone("deskmic", "DeskMic");
    VD_WAIT_TRUE(lists(model, "deskmic") && !model.blocker(), 5000);
    EXPECT_EQ(model.microphoneChoices().at(1), (RecordingSetupModel::MicChoice{QStringLiteral("DeskMic"), "deskmic"}));
    EXPECT_EQ(model.warning(), std::nullopt);

    pulse.unloadModule(module);
    VD_WAIT_TRUE(!lists(model, "deskmic") && model.blocker() == std::optional<QString>(kMicBlocker), 5000);
}
