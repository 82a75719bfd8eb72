#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/shell/AppModel.hpp"
#include "app/shell/Neighbours/Neighbours.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;

namespace {

using vd::test::FakeStores;

DictationEntry entry(int i) { return {"id" + std::to_string(i), "text", {}, std::nullopt, DictationMode::dictate}; }

}  // namespace

TEST(AppModelTest, KeyNames) {
    EXPECT_EQ(AppModel::keyName(61), "Right Alt");
    EXPECT_EQ(AppModel::keyName(54), "Right Super");
    EXPECT_EQ(AppModel::keyName(63), "Fn (no key event on Linux)");
    EXPECT_EQ(AppModel::keyName(56), "Key 56");
    EXPECT_EQ(AppModel::keyName(0), "Key 0");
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

TEST(AppModelTest, HistoryIsShownWholeUntilTheNextRecordingCutsItTo200) {
    vd::test::qtApp();
    FakeStores stores;
    for (int i = 0; i < 250; ++i) stores.history.push_back(entry(i));
    stores.pending = 3;
    AppModel model(&stores);
    EXPECT_EQ(model.history().size(), 250u);
    EXPECT_EQ(model.suggestionCount(), 3);
    stores.pending = 4;
    model.record(entry(999));
    ASSERT_EQ(model.history().size(), 200u);
    EXPECT_EQ(model.history().front().id, "id999");
    EXPECT_EQ(model.history().back().id, "id198");
    EXPECT_EQ(stores.saved.size(), 200u);
    EXPECT_EQ(model.suggestionCount(), 4);
}

TEST(AppModelTest, PermissionsPublishOnlyChangesAndAllReadyIgnoresScreenRecording) {
    vd::test::qtApp();
    PermissionFlags flags{true, true, true, false};
    AppModel::setPermissionProbe([&] { return flags; });
    AppModel model;
    QSignalSpy spy(&model, &AppModel::changed);
    model.refreshPermissions();
    EXPECT_EQ(spy.count(), 3);
    model.refreshPermissions();
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(model.allReady());
    model.setModelState({ModelPrepareState::Kind::ready, 0, ""});
    EXPECT_TRUE(model.allReady());
    flags = {false, false, false, true};
    model.refreshPermissions();
    EXPECT_FALSE(model.allReady());
    AppModel::setPermissionProbe(nullptr);
}

TEST(AppModelTest, PermissionsComeFromTheInstalledProbesWhenThereAreAny) {
    vd::test::qtApp();
    using K = neighbours::PermissionKind;
    AppModel::setPermissionProbe([] { return PermissionFlags{true, true, true, true}; });
    std::vector<K> asked;
    neighbours::registry().permissionGranted = [&](K kind) {
        asked.push_back(kind);
        return kind == K::microphone || kind == K::screenRecording;
    };
    AppModel model;
    model.refreshPermissions();
    EXPECT_EQ(asked, (std::vector<K>{K::accessibility, K::inputMonitoring, K::microphone, K::screenRecording}));
    EXPECT_FALSE(model.accessibility());
    EXPECT_FALSE(model.inputMonitoring());
    EXPECT_TRUE(model.microphone());
    EXPECT_TRUE(model.screenRecording());

    // Without them the model falls back to its own reading.
    neighbours::registry().permissionGranted = nullptr;
    model.refreshPermissions();
    EXPECT_TRUE(model.accessibility());
    EXPECT_TRUE(model.inputMonitoring());
    AppModel::setPermissionProbe(nullptr);
}

TEST(AppModelTest, LoadSettingsCopiesTheSettingsAndTestsOnlyTokenEmptiness) {
    vd::test::qtApp();
    vd::test::TempHome home;
    vd::test::ScopedFakeKeychain keychain;
    Settings s;
    s.dictationKeyCode = 63;
    s.vellumoxAccessToken = "   ";
    s.model = "whisper-small";
    s.soundCues = false;
    s.save();
    AppModel model;
    QSignalSpy spy(&model, &AppModel::changed);
    model.loadSettings();
    EXPECT_EQ(spy.count(), 6);
    EXPECT_TRUE(model.connectedToVellumox());
    EXPECT_EQ(model.dictationKey(), "Fn (no key event on Linux)");
    EXPECT_EQ(model.modelName(), "whisper-small");
    EXPECT_FALSE(model.soundCues());
    EXPECT_FALSE(model.commandEnabled());
}
