/*
 * Checks the root model's decisions without a window: which surface shows, what the rail and
 * profile button report, and what the transport pill offers and does. Each test changes an input
 * (AppModel navigation, the scripted session, the fake player or the account) and reads the model
 * back straight away, since the fakes deliver synchronously. Commands sent through the model are
 * checked by the session's counters and by the route left in AppModel. Inputs that should already
 * be there when the model is built have to be set before make().
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/core/AccountModel.hpp"
#include "app/library/Root/RootModel.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/app/library/Root/RootFakes.hpp"

namespace vd::app::library {
namespace {

using testing::navigationOf;
using testing::ScriptedSession;
using testing::storedMeeting;
using K = RecordingState::Kind;

WorkspaceRoute storedRoute(const std::string& id) {
    return {WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(storedMeeting(id, "Standup"))};
}

// The model is declared last and so destroyed first, while the app, session and player it points
// to still exist.
struct RootModelTest : ::testing::Test {
    AppModel app;
    ScriptedSession session;
    workspace::testing::FakePlayback playback;
    std::unique_ptr<RootModel> model;

    // Called by each test rather than from SetUp(), so that a test can prepare the session first:
    // the model is handed the current snapshot while it subscribes.
    void make() {
        auto services = navigationOf(app);
        services.session = &session;
        services.playback = playback.controller.get();
        model = std::make_unique<RootModel>(std::move(services));
    }
};

TEST_F(RootModelTest, SurfaceFollowsSettingsThenRouteAndKeepsTheRouteUnderneath) {
    make();
    EXPECT_EQ(model->surface(), RootSurface::library);
    app.setWorkspaceRoute(storedRoute("m1"));
    EXPECT_EQ(model->surface(), RootSurface::meetingPage);
    // Choosing a section is enough to bring the panel up; the route to m1 is left in place beneath
    // it.
    app.setSection(PanelSection::snippets);
    EXPECT_EQ(model->surface(), RootSurface::controlPanel);
    // The first Meetings click brings the meeting back, the second the library.
    model->click(RailItemId::meetings);
    EXPECT_EQ(model->surface(), RootSurface::meetingPage);
    ASSERT_TRUE(app.workspaceRoute());
    EXPECT_EQ(app.workspaceRoute()->meeting->id, "m1");
    model->click(RailItemId::meetings);
    EXPECT_EQ(model->surface(), RootSurface::library);
}

TEST_F(RootModelTest, ANewSetupLeavesThePanelForTheLivePageOnlyOnce) {
    session.current.setupPending = true;
    session.current.workspaceId = "OLD";
    make();
    // A setup already waiting when the window is built does not move it.
    EXPECT_EQ(model->surface(), RootSurface::library);
    session.endSetup();
    app.setSection(PanelSection::settings);
    int changes = 0;
    // Connected after endSetup() and setSection(), so the count covers just what the new request
    // causes.
    QObject::connect(model.get(), &ViewModel::changed, [&] { ++changes; });

    session.requestSetupWith("A");
    EXPECT_FALSE(app.showingSettings());
    ASSERT_TRUE(app.workspaceRoute());
    EXPECT_EQ(app.workspaceRoute()->kind, WorkspaceRoute::Kind::live);
    EXPECT_TRUE(model->setupPending());
    // Checks that a change is announced, not how often, because one request alters both the
    // navigation and the pending flag.
    EXPECT_GT(changes, 0);

    // The same setup published again, or its end, changes nothing.
    app.setSection(PanelSection::dictionary);
    // Setup A is still pending here, so this publishes an identical snapshot. The user has since
    // gone to the dictionary and must not be pulled away again.
    session.requestSetupWith("A");
    session.endSetup();
    EXPECT_TRUE(app.showingSettings());
    EXPECT_EQ(app.workspaceRoute()->kind, WorkspaceRoute::Kind::live);

    // A different workspace id counts as a new setup. The live route is still there from A, so
    // leaving the panel is enough to show its page.
    session.requestSetupWith("B");
    EXPECT_EQ(model->surface(), RootSurface::meetingPage);
}

TEST_F(RootModelTest, RailClicksKeepTheLastDictationSection) {
    make();
    model->click(RailItemId::dictation);
    // With no dictation section visited yet, the click falls back to recent.
    EXPECT_EQ(app.section(), PanelSection::recent);
    app.setSection(PanelSection::snippets);
    // Each round leaves for a section outside dictation and comes back. Snippets must survive all
    // three, so those sections may not overwrite the remembered one.
    for (RailItemId away : {RailItemId::assistant, RailItemId::screenshots, RailItemId::settings}) {
        model->click(away);
        EXPECT_TRUE(app.showingSettings());
        model->click(RailItemId::dictation);
        EXPECT_EQ(app.section(), PanelSection::snippets);
    }
    model->clickProfile();
    EXPECT_EQ(app.section(), PanelSection::profile);
    EXPECT_TRUE(model->profile().ringed);
    model->click(RailItemId::dictation);
    EXPECT_EQ(app.section(), PanelSection::snippets);
    model->click(RailItemId::assistant);
    EXPECT_EQ(app.section(), PanelSection::assistant);
    // Index 2 is the assistant; the rail's order is part of what this checks.
    EXPECT_TRUE(model->rail()[2].selected);
}

TEST_F(RootModelTest, PillPrefersTheRecordingAndOpensItsPage) {
    make();
    EXPECT_FALSE(model->pillKind());
    ASSERT_TRUE(playback.load(storedMeeting("p1", "Planning")));
    playback.controller->toggle();
    ASSERT_TRUE(playback.controller->playing());
    EXPECT_EQ(model->pillKind(), TransportPillKind::playing);
    EXPECT_EQ(model->playingTitle(), "Planning");

    // The panel is put over the page first, so that opening from the pill has to close it as well
    // as set the route.
    app.setSection(PanelSection::settings);
    model->openFromPill();
    EXPECT_FALSE(app.showingSettings());
    ASSERT_TRUE(app.workspaceRoute());
    EXPECT_EQ(app.workspaceRoute()->kind, WorkspaceRoute::Kind::stored);
    EXPECT_EQ(app.workspaceRoute()->meeting->id, "p1");

    // The player is still running, so both sources could claim the pill: finalizing wins over
    // playing, and the click below goes to the live page instead of p1.
    session.publishState(K::finalizing);
    EXPECT_EQ(model->pillKind(), TransportPillKind::finalizing);
    app.setSection(PanelSection::settings);
    model->openFromPill();
    EXPECT_EQ(app.workspaceRoute()->kind, WorkspaceRoute::Kind::live);

    // Playback is paused first, as a playing meeting would give the pill something to show. With
    // that gone, reviewing alone yields no pill.
    model->pausePlayback();
    EXPECT_FALSE(playback.controller->playing());
    session.publishState(K::reviewing);
    EXPECT_FALSE(model->pillKind());
}

TEST_F(RootModelTest, PauseActsOnlyOnARunningRecording) {
    make();
    // Already paused, so the model must hold the call back: the fake counts every pause() it
    // receives, whatever its state.
    session.publishState(K::paused);
    model->pauseRecording();
    EXPECT_EQ(session.pauses, 0);
    session.publishState(K::recording);
    model->pauseRecording();
    EXPECT_EQ(session.pauses, 1);
    EXPECT_EQ(model->pillKind(), TransportPillKind::paused);
    // The fake's resume() does not leave the paused state, so the stop that follows is sent from
    // paused and must still get through.
    model->resumeRecording();
    model->stopRecording();
    EXPECT_EQ(session.resumes, 1);
    EXPECT_EQ(session.stops, 1);
}

// Stopped from the pill while the library (or a stored meeting's page)
// shows, the meeting has no page to be reviewed on: the session is ready
// for the next recording at once. Stopped while the live page is routed
// (the pill over the control panel), its page reviews it.
TEST_F(RootModelTest, AStopFromThePillAwayFromTheLivePageLeavesTheSessionReady) {
    struct Case {
        const char* where;
        std::function<void(AppModel&)> show;
        bool reviewed;
    };
    const std::vector<Case> cases = {
        {"library", [](AppModel& a) { a.setWorkspaceRoute(std::nullopt); }, false},
        {"stored page under the panel",
         [](AppModel& a) {
             a.setWorkspaceRoute(storedRoute("m1"));
             a.setSection(PanelSection::settings);
         },
         false},
        {"live page under the panel",
         [](AppModel& a) {
             a.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
             a.setSection(PanelSection::settings);
         },
         true},
    };
    // Splits each stop in two, so that the finalizing pill can be checked before finishStop() runs
    // the model's callback.
    session.finishesToReview = true;
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // One model serves all the cases, so the panel, the counter and the state left by the
        // previous case are reset here. The route needs no reset, as each show() sets its own.
        app.setShowingSettings(false);
        session.dismissals = 0;
        session.publishState(K::recording);
        c.show(app);
        ASSERT_EQ(model->pillKind(), TransportPillKind::recording);
        model->stopRecording();
        EXPECT_EQ(model->pillKind(), TransportPillKind::finalizing);
        session.finishStop();
        // For the library, finishStop() goes to reviewing, the callback dismisses once and the
        // state ends idle. For the live page nothing is dismissed and reviewing stays. The stored
        // page shows that having some route is not enough: it must be the live one.
        EXPECT_EQ(session.current.state.kind, c.reviewed ? K::reviewing : K::idle);
        EXPECT_EQ(session.dismissals, c.reviewed ? 0 : 1);
    }
}

// A page opened while the meeting finishes reviews it.
TEST_F(RootModelTest, ALivePageOpenedWhileFinishingKeepsTheReview) {
    session.finishesToReview = true;
    session.publishState(K::recording);
    make();
    model->stopRecording();
    // The stop began with no page routed. Opening the live page before it finishes must count, so
    // the route has to be judged when the stop completes, not when it is pressed.
    model->openFromPill();
    ASSERT_TRUE(app.workspaceRoute());
    session.finishStop();
    EXPECT_EQ(session.current.state.kind, K::reviewing);
    EXPECT_EQ(session.dismissals, 0);
}

// The pill's clock shows how long the recording is, not how long ago it
// started: a pause or a stalled input adds nothing.
TEST_F(RootModelTest, TheClockShowsTheLengthRecorded) {
    make();
    session.recorded = 42;
    session.publishState(K::recording);
    // The state is recording but the snapshot has no active meeting, so the 42 seconds the session
    // reports are not shown.
    EXPECT_EQ(model->recordedSeconds(), 0) << "no recording yet";

    auto snapshot = session.current;
    snapshot.active = ActiveMeeting{};
    // The start lies 600 seconds back while the session reports 42, so a clock worked out from
    // startedAt would fail the check below.
    snapshot.active->startedAt = std::chrono::system_clock::now() - std::chrono::minutes(10);
    session.publish(snapshot);
    EXPECT_EQ(model->recordedSeconds(), 42);
}

TEST_F(RootModelTest, LevelsAloneAnnounceOnlyTheLevelBar) {
    make();
    int changes = 0, levels = 0;
    // The {0, 0} given on subscribing arrived during make(), before these connections, and is not
    // counted.
    QObject::connect(model.get(), &ViewModel::changed, [&] { ++changes; });
    QObject::connect(model.get(), &RootModel::levelsChanged, [&] { ++levels; });
    session.publishLevels(0.5f, 0.25f);
    EXPECT_EQ(levels, 1);
    EXPECT_EQ(changes, 0);
    // 0.5 and 0.25 are exact in binary floating point, so comparing for equality is sound.
    EXPECT_EQ(model->levels(), std::make_pair(0.5f, 0.25f));
}

// The rail's profile button offers a sign-in while the stored one is
// refused by the service, as the profile page does.
TEST(RootModelBareTest, ASignInTheServiceRefusedIsOfferedAgainOnTheRail) {
    AppModel app;
    AccountModel account;
    auto services = navigationOf(app);
    services.account = &account;
    RootModel model(std::move(services));
    account.setConnected(true);
    EXPECT_EQ(model.profile().accessibilityText, "Profile");
    EXPECT_EQ(model.profile().symbol, "person.crop.circle.fill");
    // The account stays connected while refused, so the profile button has to look at both flags.
    // The same model is read again, which shows that it follows the account after construction.
    account.setSessionRefused(true);
    EXPECT_EQ(model.profile().accessibilityText, "Sign in to Vellumox");
    EXPECT_EQ(model.profile().symbol, "person.crop.circle.badge.plus");
}

TEST(RootModelBareTest, WithoutSessionOrPlayerNothingRecordsOrPlays) {
    AppModel app;
    // Session, player and account are all null here. The calls below must do nothing, and opening
    // from the pill must not create a route.
    RootModel model(navigationOf(app));
    EXPECT_FALSE(model.pillKind());
    EXPECT_FALSE(model.rail()[0].dot);
    model.openFromPill();
    model.pauseRecording();
    model.stopRecording();
    EXPECT_FALSE(app.workspaceRoute());
    EXPECT_EQ(model.profile().accessibilityText, "Sign in to Vellumox");
}

}  // namespace
}  // namespace vd::app::library
