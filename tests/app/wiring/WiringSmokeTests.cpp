#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Neighbours/Neighbours.hpp"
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
    for (const char* part : {"vd::app::workspace::notes_pane::NotesStack",
                             "vd::app::workspace::transcript::TranscriptTabView",
                             "vd::app::workspace::info::AgendaTabView", "vd::app::workspace::after::AfterHeaderView"})
        EXPECT_TRUE(classes.contains(QString::fromLatin1(part))) << part;
    app.setWorkspaceRoute(std::nullopt);
    QTest::qWait(100);
    app.setWorkspaceRoute(route);
    QTest::qWait(300);
    root.reset();
    SUCCEED();
}

}  // namespace
}  // namespace vd::app
