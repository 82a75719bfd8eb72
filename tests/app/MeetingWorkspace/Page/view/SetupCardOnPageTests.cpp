// The recording setup card as the meeting page puts it together: what its
// grant rows ask for on this desktop.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"
#include "app/MeetingWorkspace/Live/view/RecordingSetupCard.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/core/PermissionsModel.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/app/core/FakeSettingsPrograms.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace {
namespace {

// Opens ON's page on the live route: its setup card once shown, or none.
live::RecordingSetupCard* openSetupCard(testing::PageOnFiles& on) {
    on.openPage();
    on.navigation.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
    auto* top = on.page->findChild<live::LivePageTop*>();
    if (!top) return nullptr;
    live::RecordingSetupCard* card = top->setupCard();
    return vd::test::processEventsUntil([card] { return card->isVisible(); }, 5000) ? card : nullptr;
}

// Meeting audio asked for from the card and still missing: the walk-through
// opens beside the sound settings, as the checklist's does.
TEST(SetupCardOnPageTest, AskingForMeetingAudioOpensItsHelpBesideTheSoundSettings) {
    vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
    vd::test::FakeSettingsPrograms programs;
    vd::test::clearPermissionRequests();
    testing::PageOnFiles on;
    on.session.openSetup("Standup");
    on.session.pending->setIncludeSystemAudio(true);
    live::RecordingSetupCard* card = openSetupCard(on);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->audioButton(), Qt::LeftButton);
    live::AudioOptionsPanel& panel = *card->audioPanel();
    VD_WAIT_TRUE(panel.callAudioRow()->isVisible(), 5000);
    auto* open = panel.callAudioRow()->findChild<QPushButton*>();
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->text(), QStringLiteral("Open sound settings"));
    // The help, once made, is kept for the next time it is asked for.
    ASSERT_TRUE(!MeetingAudioPermissionHelp::panel() || !MeetingAudioPermissionHelp::panel()->isVisible());
    QTest::mouseClick(open, Qt::LeftButton);
    VD_WAIT_TRUE(MeetingAudioPermissionHelp::panel() && MeetingAudioPermissionHelp::panel()->isVisible(), 5000);
    EXPECT_EQ(programs.record(1), "gnome-control-center sound\n");
    MeetingAudioPermissionHelp::panel()->close();
    on.closePage();
}

// The program's grants handed to the page: the card follows that one
// reading (polled, and re-read on activation) and makes none of its own.
TEST(SetupCardOnPageTest, TheCardFollowsTheProgramsGrants) {
    vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
    auto probes = std::make_shared<std::atomic<int>>(0);
    auto silent = std::make_shared<std::atomic<bool>>(false);
    PermissionsModel grants({[probes, silent] {
        ++*probes;
        PermissionFlags flags;
        flags.microphone = flags.systemAudio = !*silent;
        flags.soundServerSilent = *silent;
        return flags;
    }});
    bool read = false;
    grants.refresh([&] { read = true; });
    VD_WAIT_TRUE(read, 5000);
    testing::PageOnFiles on;
    on.session.openSetup("Standup");
    on.grants = &grants;
    live::RecordingSetupCard* card = openSetupCard(on);
    ASSERT_NE(card, nullptr);
    // Read from the program's grants, though no server answers here.
    VD_WAIT_TRUE(card->startButton()->isEnabled(), 5000);
    *silent = true;
    grants.startPolling(std::chrono::milliseconds(50));
    VD_WAIT_TRUE(!card->startButton()->isEnabled(), 5000);
    EXPECT_EQ(card->startButton()->toolTip(),
              QStringLiteral("The sound server isn't answering. Recording can start once it answers again."));
    on.closePage();
}

}  // namespace
}  // namespace vd::app::workspace
