// The meeting-audio help panel: shown once per request, pointing at the
// sound settings, and its view turning into its enabled form.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/core/Permissions.hpp"
#include "tests/app/core/FakeSettingsPrograms.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::MeetingAudioPermissionHelp;
using vd::app::MeetingAudioPermissionHelpView;
using vd::app::Permissions;
using vd::test::FakeSettingsPrograms;
using Kind = Permissions::Kind;

void clearRequestFlags() { vd::test::clearPermissionRequests(); }

TEST(PermissionsTest, SystemAudioAlreadyAvailableAsksNothing) {
    clearRequestFlags();
    vd::test::sharedPulse();
    FakeSettingsPrograms programs;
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
    panel->close();

    MeetingAudioPermissionHelp::request(Kind::systemAudio);
    EXPECT_EQ(MeetingAudioPermissionHelp::panel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(programs.record(2), "gnome-control-center sound\ngnome-control-center sound\n");
    panel->close();
}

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
        EXPECT_EQ(view->settingsHelp(), "");
        openSettings->click();
        EXPECT_EQ(view->settingsHelp(), Permissions::noSettingsHelp(Kind::systemAudio));
    }
    vd::test::sharedPulse();
    view->refresh();
    EXPECT_TRUE(view->isAudioEnabled());
    EXPECT_TRUE(labelTexts(*view).contains("Meeting audio is enabled"));
    EXPECT_TRUE(labelTexts(*view).contains("Return to Dadez to record your meeting."));
    EXPECT_FALSE(openSettings->isVisible());
    EXPECT_EQ(finish->text(), "Done");
    delete view;
}

}  // namespace
