#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>

#include "app/core/DictationStatusModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/shell/AppModel.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/UiWakes.hpp"

using namespace vd::app;

namespace {

using vd::test::FakeStores;

DictationEntry entry(int i) { return {"id" + std::to_string(i), "text", {}, std::nullopt, DictationMode::dictate}; }

}  // namespace

TEST(AppModelTest, KeyNames) {
    EXPECT_EQ(DictationStatusModel::keyName(61), "Right Alt");
    EXPECT_EQ(DictationStatusModel::keyName(54), "Right Super");
    EXPECT_EQ(DictationStatusModel::keyName(63), "Fn (no key event on Linux)");
    EXPECT_EQ(DictationStatusModel::keyName(56), "Key 56");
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

TEST(PermissionsModelTest, APollOffTheUiThreadComesBackOnlyWithAChange) {
    vd::test::qtApp();
    std::atomic<int> probes{0};
    std::atomic<bool> microphone{false};
    PermissionsModel permissions(PermissionsModel::Services{[&] {
        ++probes;
        PermissionFlags flags;
        flags.microphone = microphone.load();
        return flags;
    }});
    QSignalSpy spy(&permissions, &PermissionsModel::changed);
    permissions.refreshInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probes == 1; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(spy.count(), 0);  // nothing changed: no word back
    microphone = true;
    permissions.refreshInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 5000));
    EXPECT_TRUE(permissions.microphone());
}

// The program's two-second poll of the grants: beat and probe off the UI
// thread, which only a changed grant wakes.
TEST(PermissionsModelTest, PollingWakesTheUiThreadOnlyForAChange) {
    vd::test::qtApp();
    std::atomic<int> probes{0};
    std::atomic<bool> microphone{false};
    PermissionsModel permissions(PermissionsModel::Services{[&] {
        ++probes;
        PermissionFlags flags;
        flags.microphone = microphone.load();
        return flags;
    }});
    QSignalSpy spy(&permissions, &PermissionsModel::changed);
    vd::test::UiWakes wakes;
    permissions.startPolling(std::chrono::milliseconds(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return probes >= 20; }, 5000));
    EXPECT_EQ(wakes.count(), 0) << "polls that found the grants as they were woke the UI thread";
    microphone = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 5000));
    EXPECT_TRUE(permissions.microphone());
    EXPECT_EQ(wakes.count(), 1);
}

TEST(PermissionsModelTest, PublishesOnlyChangesAndAllReadyIgnoresScreenRecording) {
    vd::test::qtApp();
    PermissionFlags flags{true, true, true, false};
    PermissionsModel permissions(PermissionsModel::Services{[&] { return flags; }});
    SpeechModelStatus speech;
    QSignalSpy spy(&permissions, &PermissionsModel::changed);
    permissions.refresh();
    permissions.refresh();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(allReady(permissions, speech));
    speech.setState({ModelPrepareState::Kind::ready, 0, ""});
    EXPECT_TRUE(allReady(permissions, speech));
    flags = {false, false, false, true};
    permissions.refresh();
    EXPECT_FALSE(allReady(permissions, speech));
    EXPECT_TRUE(permissions.screenRecording());
}

TEST(PermissionsModelTest, WithoutAProbeTheDesktopIsRead) {
    vd::test::qtApp();  // the offscreen platform: no X11 session
    PermissionsModel permissions(PermissionsModel::Services{});
    permissions.refresh();
    EXPECT_FALSE(permissions.accessibility());
    EXPECT_FALSE(permissions.inputMonitoring());
    EXPECT_TRUE(permissions.microphone());
    EXPECT_FALSE(permissions.screenRecording());
}
