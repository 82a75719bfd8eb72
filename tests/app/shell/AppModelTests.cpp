#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/core/DictationStatusModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/shell/AppModel.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;

namespace {

using vd::test::FakeStores;

DictationEntry entry(int i) { return {"id" + std::to_string(i), "text", {}, std::nullopt, DictationMode::dictate}; }

}  // namespace

TEST(AppModelTest, KeyNames) {
    EXPECT_EQ(DictationStatusModel::keyName(61), "Right Alt");
    EXPECT_EQ(DictationStatusModel::keyName(54), "Right Super");
    EXPECT_EQ(DictationStatusModel::keyName(63), "Fn (no key event on Linux)");
    EXPECT_EQ(DictationStatusModel::keyName(56), "Left Shift");
    EXPECT_EQ(DictationStatusModel::keyName(101), "F9");
    EXPECT_EQ(DictationStatusModel::keyName(0), "Key 0");
}

TEST(AppModelTest, Initials) {
    const std::pair<const char*, const char*> cases[] = {
        {"ada lovelace", "AL"},
        {"  Grace   Brewster Hopper  ", "GH"},
        {"Plato", "P"},
        {"", "?"},
        {" \t\n ", "?"},
        {"\xC3\xA9mile zola", "\xC3\x89Z"},
        {"e\xCC\x81mile zola", "E\xCC\x81Z"},
        {"\xC3\x9F x", "SSX"},
    };
    for (const auto& [name, initials] : cases) EXPECT_EQ(AccountInfo::initials(name), initials) << name;
}

TEST(AppModelTest, SectionsAndRail) {
    vd::test::qtApp();
    AppModel model;
    EXPECT_EQ(model.railDestination(), AppModel::RailDestination::meetings);
    model.setSection(PanelSection::snippets);
    EXPECT_EQ(model.lastDadezSection(), PanelSection::snippets);
    EXPECT_EQ(model.railDestination(), AppModel::RailDestination::dadez);
    model.setSection(PanelSection::settings);
    EXPECT_TRUE(model.showingSettings());
    EXPECT_EQ(model.railDestination(), AppModel::RailDestination::settings);
    EXPECT_EQ(model.lastDadezSection(), PanelSection::snippets);
    model.setSection(PanelSection::assistant);
    EXPECT_EQ(model.railDestination(), AppModel::RailDestination::dadez);
    EXPECT_EQ(model.lastDadezSection(), PanelSection::snippets);
    model.setSection(PanelSection::profile);
    EXPECT_EQ(model.railDestination(), AppModel::RailDestination::profile);

    model.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
    model.openMeetings();  // first hides the settings, keeping the route
    EXPECT_FALSE(model.showingSettings());
    EXPECT_TRUE(model.workspaceRoute().has_value());
    model.openMeetings();  // then back to the library
    EXPECT_FALSE(model.workspaceRoute().has_value());
}

TEST(DictationStatusModelTest, HistoryIsShownWholeUntilTheNextRecordingCutsItTo200) {
    vd::test::qtApp();
    FakeStores stores;
    for (int i = 0; i < 250; ++i) stores.history.push_back(entry(i));
    stores.pending = 3;
    DictationStatusModel::Services services;
    services.saveHistory = [&](const std::vector<DictationEntry>& h) { stores.saveHistory(h); };
    std::function<void(int)> publish;
    services.observePendingSuggestions = [&](std::function<void(int)> handler) {
        publish = handler;
        return stores.observePendingSuggestionCount(std::move(handler));
    };
    DictationStatusModel model(services, stores.loadHistory());
    EXPECT_EQ(model.history().size(), 250u);
    EXPECT_EQ(model.suggestionCount(), 3);
    publish(4);  // the ledger changed
    model.record(entry(999));
    ASSERT_EQ(model.history().size(), 200u);
    EXPECT_EQ(model.history().front().id, "id999");
    EXPECT_EQ(model.history().back().id, "id198");
    EXPECT_EQ(stores.saved.size(), 200u);
    EXPECT_EQ(model.suggestionCount(), 4);
}

TEST(DictationStatusModelTest, SettingsGiveTheKeyNamesAndCuesOnceChanged) {
    vd::test::qtApp();
    DictationStatusModel model;
    QSignalSpy spy(&model, &DictationStatusModel::changed);
    Settings s;
    s.dictationKeyCode = 63;
    s.soundCues = false;
    model.applySettings(s);
    model.applySettings(s);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(model.dictationKey(), "Fn (no key event on Linux)");
    EXPECT_EQ(model.commandKey(), "Right Super");
    EXPECT_FALSE(model.soundCues());
    EXPECT_FALSE(model.commandEnabled());
}

// The program's two-second poll of the grants: beat and probe run off the
// UI thread (they go on while it is busy and processes nothing), and only a
// changed grant comes back to it.
TEST(PermissionsModelTest, PollingRunsOffTheUiThreadAndReportsOnlyAChange) {
    vd::test::qtApp();
    std::atomic<int> probes{0}, onUiThread{0};
    std::atomic<bool> microphone{false};
    const auto ui = std::this_thread::get_id();
    PermissionsModel permissions(PermissionsModel::Services{[&] {
        ++probes;
        if (std::this_thread::get_id() == ui) ++onUiThread;
        PermissionFlags flags;
        flags.microphone = microphone.load();
        return flags;
    }});
    QSignalSpy spy(&permissions, &PermissionsModel::changed);
    permissions.startPolling(std::chrono::milliseconds(5));
    // No event is processed here: a poll driven by the UI thread's timers would not run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (probes < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(probes.load(), 20) << "the poll waited for the UI thread";
    EXPECT_EQ(onUiThread.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0) << "grants read as they were came back to the UI thread";
    microphone = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 5000));
    EXPECT_TRUE(permissions.microphone());
}

// The probe opens connections to the display and the sound server. One
// that hangs keeps nothing from the UI thread (here the UI thread's own
// timer is what lets it finish), and when its reading comes at last, after
// a later one, it is not applied.
TEST(PermissionsModelTest, AHangingProbeNeverHoldsTheUiThreadAndTheLatestReadingWins) {
    vd::test::qtApp();
    auto gate = std::make_shared<vd::test::Gate>();
    auto readings = std::make_shared<std::atomic<int>>(0);
    PermissionsModel permissions(PermissionsModel::Services{[gate, readings] {
        PermissionFlags flags;
        if (++*readings == 1) {
            gate->pass();
            return flags;  // stale: nothing granted
        }
        flags.microphone = true;
        return flags;
    }});
    QSignalSpy spy(&permissions, &PermissionsModel::changed);
    const auto began = std::chrono::steady_clock::now();
    permissions.refresh();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    VD_WAIT_TRUE(gate->waiting.load() == 1, 5000);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) gate->release();
    });
    timer.start(10);
    bool read = false;
    permissions.refresh([&] { read = true; });
    VD_WAIT_TRUE(read, 5000);
    EXPECT_TRUE(permissions.microphone());
    VD_WAIT_TRUE(ticks >= 5, 5000);
    // The hung reading comes in soon after it is let go, and changes nothing.
    QTest::qWait(100);
    EXPECT_FALSE(gate->timedOut.load()) << "the probe held the UI thread";
    EXPECT_TRUE(permissions.microphone());
    EXPECT_EQ(spy.count(), 1);
}

// A refresh that reads a grant gone for a moment (a sound server that
// restarts) shows that; the poll still brings it back once it returns.
TEST(PermissionsModelTest, ThePollCorrectsAReadingTheRefreshApplied) {
    vd::test::qtApp();
    std::atomic<int> gone{0};  // readings still to come without the microphone
    PermissionsModel permissions(PermissionsModel::Services{[&] {
        PermissionFlags flags;
        flags.microphone = gone.fetch_sub(1) <= 0;
        return flags;
    }});
    permissions.startPolling(std::chrono::milliseconds(20));
    VD_WAIT_TRUE(permissions.microphone(), 5000);
    gone = 1;
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    VD_WAIT_TRUE(permissions.microphone(), 2000);
}

TEST(PermissionsModelTest, PublishesOnlyChangesAndAllReadyIgnoresScreenRecording) {
    vd::test::qtApp();
    PermissionFlags flags{true, true, true, false};
    PermissionsModel permissions(PermissionsModel::Services{[&] { return flags; }});
    SpeechModelStatus speech;
    QSignalSpy spy(&permissions, &PermissionsModel::changed);
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(allReady(permissions, speech));
    speech.setState({ModelPrepareState::Kind::ready, 0, ""});
    EXPECT_TRUE(allReady(permissions, speech));
    flags = {false, false, false, true};
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    EXPECT_FALSE(allReady(permissions, speech));
    EXPECT_TRUE(permissions.screenRecording());
}

TEST(PermissionsModelTest, WithoutAProbeTheDesktopIsRead) {
    vd::test::qtApp();  // the offscreen platform: no X11 session
    PermissionsModel permissions(PermissionsModel::Services{});
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    EXPECT_FALSE(permissions.accessibility());
    EXPECT_FALSE(permissions.inputMonitoring());
    EXPECT_TRUE(permissions.microphone());
    EXPECT_FALSE(permissions.screenRecording());
}
