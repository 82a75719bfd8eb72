#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewPageView.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Neighbours/Neighbours.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

// The page of a stored meeting is built with every part the program places
// on it, follows the route away and back, and goes without a fault.
TEST(WiringSmoke, TheMeetingPageOpensAStoredMeetingWithAllItsParts) {
    vd::test::TempHome home;
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-000000000001";
    meeting.title = "Weekly sync";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.durationSeconds = 120;
    meeting.speakerKeys = {"mic", "s1"};
    meeting.micFile = meeting.id + ".mic.wav";
    MeetingLibrary::save(MeetingLibrary::directory(), meeting,
                         {{1, 1000, 4000, "Hello there", "mic", true}, {2, 5000, 9000, "Budget first", "s1", true}});

    neighbours::Registry registry = builtRegistry({});
    ASSERT_TRUE(registry.rootView);
    AppModel app;
    RootViewInputs inputs;
    inputs.model = &app;
    std::unique_ptr<QWidget> root(registry.rootView(inputs));
    ASSERT_NE(root, nullptr);
    root->resize(1280, 800);
    root->show();
    const auto route = WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)};
    app.setWorkspaceRoute(route);
    QTest::qWait(500);
    // The parts are on the page: the notes pane, the transcript and agenda
    // tabs, the after header, the review.
    QStringList classes;
    for (QWidget* w : root->findChildren<QWidget*>()) classes << QString::fromLatin1(w->metaObject()->className());
    for (const char* part :
         {"vd::app::workspace::notes_pane::NotesStack", "vd::app::workspace::transcript::TranscriptTabView",
          "vd::app::workspace::info::AgendaTabView", "vd::app::workspace::after::AfterHeaderView"})
        EXPECT_TRUE(classes.contains(QString::fromLatin1(part))) << part;
    app.setWorkspaceRoute(std::nullopt);
    QTest::qWait(100);
    app.setWorkspaceRoute(route);
    QTest::qWait(300);
    root.reset();
    SUCCEED();
}

// The review of a stored meeting (project step, recap, action items with
// their time chips and the search in the service) fits the side panel of a
// 1,400-pixel window: nothing needs a sideways scroll.
TEST(WiringSmoke, TheReviewFitsA1400PixelWindowWithoutScrollingSideways) {
    vd::test::TempHome home;
    vd::test::HttpTestServer service;
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-000000000002";
    meeting.title = "Pilot planning call";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.durationSeconds = 180;
    meeting.speakerKeys = {"mic", "s1"};
    meeting.micFile = meeting.id + ".mic.wav";
    const auto folder = MeetingLibrary::directory();
    MeetingLibrary::save(folder, meeting,
                         {{1, 1000, 4000, "Hello there", "mic", true}, {2, 5000, 9000, "Budget first", "s1", true}});
    MeetingLibrary::saveMarkers(
        folder, meeting.id,
        {{"d1", MeetingMarker::Kind::decision, "We ship the pilot on Friday with the new onboarding flow", false, false,
          65000, std::nullopt},
         {"t1", MeetingMarker::Kind::task, "Bruno sends the budget sheet to finance before the review", false, false,
          125000, std::nullopt}});

    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        neighbours::Registry registry = builtRegistry({});
        auto settings = registry.settings();
        settings->update([&](Settings& s) {
            s.vellumoxBaseURL = service.baseUrl();
            s.vellumoxAccessToken = signedIn ? "token" : "";
        });
        // The page reaches the service through the client the shell makes.
        auto refresher = std::make_shared<VellumoxClient>(
            settings->current(), VellumoxClient::Services{settings->file(), registry.terms, {}});
        std::shared_ptr<ServiceRequests> api(registry.meetings.service(refresher));
        AppModel app;
        RootViewInputs inputs;
        inputs.model = &app;
        std::unique_ptr<QWidget> root(registry.rootView(inputs));
        root->resize(1400, 900);
        root->show();
        app.setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
        workspace::ReviewPageView* review = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                review = root->findChild<workspace::ReviewPageView*>();
                return review && review->isVisible();
            },
            5000));
        auto* scroll = review->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QApplication::processEvents();
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        // Every part of the review ends inside the panel.
        for (QWidget* part : scroll->widget()->findChildren<QWidget*>()) {
            if (!part->isVisibleTo(scroll) || part->isWindow()) continue;
            const int right = part->mapTo(scroll->viewport(), QPoint(part->width(), 0)).x();
            EXPECT_LE(right, scroll->viewport()->width()) << part->metaObject()->className();
        }
        root.reset();
    }
}

}  // namespace
}  // namespace vd::app
