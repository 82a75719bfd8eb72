// The meeting-audio help panel: shown once per request, pointing at the
// sound settings, and its view turning into its enabled form.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/core/Permissions.hpp"
#include "tests/app/core/FakeSettingsPrograms.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/SilentSoundServer.hpp"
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
    VD_WAIT_TRUE(view->isAudioEnabled(), 5000);
    EXPECT_TRUE(labelTexts(*view).contains("Meeting audio is enabled"));
    EXPECT_TRUE(labelTexts(*view).contains("Return to Dadez to record your meeting."));
    EXPECT_FALSE(openSettings->isVisible());
    EXPECT_EQ(finish->text(), "Done");
    delete view;
}

// The panel reads call audio every second. A sound server that stopped
// answering never holds the window for a reading, and the panel says the
// server isn't answering instead of that call audio is missing; once it
// answers again the panel follows it.
TEST(PermissionsTest, HelpViewReadsTheServerOffTheWindowAndSaysWhenItIsSilent) {
    vd::test::sharedPulse();
    MeetingAudioPermissionHelpView view;
    view.show();
    VD_WAIT_TRUE(view.isAudioEnabled(), 5000);
    {
        vd::test::SilentSoundServer silent;
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
        using Clock = std::chrono::steady_clock;
        Clock::duration longest{};
        for (int i = 0; i < 10; ++i) {
            const auto began = Clock::now();
            view.refresh();
            longest = std::max(longest, Clock::now() - began);
        }
        EXPECT_LT(longest, std::chrono::milliseconds(50)) << "a reading held the window";
        VD_WAIT_EQ(view.serverNotice(), QStringLiteral("The sound server isn't answering. Try again once it answers."),
                   8000);
        // It has not said call audio is gone.
        EXPECT_TRUE(view.isAudioEnabled());
        EXPECT_TRUE(labelTexts(view).contains("Meeting audio is enabled"));
    }
    // Heard again: the reading that ends the silence may still be of the
    // server that went (none there), and the next one finds the running one.
    VD_WAIT_TRUE(view.serverNotice().isEmpty() && view.isAudioEnabled(), 8000);
}

}  // namespace
