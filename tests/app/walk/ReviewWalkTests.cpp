// A meeting just stopped on its page, walked as a newcomer walks it: while
// it is still in review, the tray's "Record a Meeting" offers a recording;
// renamed on its page, it shows under its new name in the tray's recent
// list; trimmed and the trim cancelled, it still plays; and Ctrl+R, the key
// the tray shows, offers a recording from the main window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <chrono>
#include <memory>

#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/shell/RunningProgram.hpp"
#include "tests/app/walk/WalkSupport.hpp"
#include "tests/support/PulseTestServer.hpp"

namespace vd::app {
namespace {

using namespace vd::test::walk;
using Kind = RecordingState::Kind;

// The tray's menu: the item whose text starts with PREFIX once it opens.
QAction* trayItem(const QString& prefix) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() != QStringLiteral("statusMenu")) continue;
        auto* menu = static_cast<QMenu*>(w);
        emit menu->aboutToShow();
        for (QAction* a : menu->actions())
            if (a->text().startsWith(prefix)) return a;
    }
    return nullptr;
}

QLineEdit* field(QWidget* window, const QString& text) {
    for (QWidget* f : shownWidgets(window, "QLineEdit"))
        if (static_cast<QLineEdit*>(f)->text() == text) return static_cast<QLineEdit*>(f);
    return nullptr;
}

// The page's clock, "0:03 / 0:07".
QString playerClock(QWidget* window) {
    for (auto* label : window->findChildren<workspace::PlaybackTimeLabel*>())
        if (label->isVisible()) return label->plainText();
    return {};
}

TEST(ReviewWalk, AStoppedMeetingStillOffersTheNextRecordingKeepsItsNameAndPlaysAfterATrimIsCancelled) {
    test::DiarizerHub hub(true, false);
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string(); }};
    test::meetingPulse();
    Service service;
    test::RunningProgram program(service.baseUrl(), QSize(1400, 860));
    MainWindow* window = program.window;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(program.exposed);
    AppDelegate& delegate = *program.delegate;
    RecordingSession* session = delegate.meetings();

    // A short recording, titled on its setup card and stopped on its page.
    ASSERT_TRUE(clickButton("Record a meeting", window));
    ASSERT_TRUE(waitFor([] { return button("Start recording") != nullptr; }));
    QLineEdit* title = nullptr;
    for (auto* f : shownWidgets(window, "QLineEdit"))
        if (static_cast<QLineEdit*>(f)->placeholderText() == "Meeting title") title = static_cast<QLineEdit*>(f);
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(click(title));
    QTest::keyClicks(title, "Vendor kiosk sync");
    ASSERT_TRUE(clickButton("Start recording"));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::recording; }, 60000)) << session->state().message;
    // A few seconds recorded, for a meeting with something to play.
    const auto started = session->active()->startedAt;
    ASSERT_TRUE(waitFor([&] { return std::chrono::system_clock::now() - started >= std::chrono::seconds(3); }, 30000));
    ASSERT_TRUE(clickButton("Stop & save", window));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::reviewing; }, 90000));
    const std::string id = session->active()->localId;
    const auto folder = MeetingLibrary::directory();
    ASSERT_TRUE(waitFor([&] { return MeetingLibrary::tryLoad(folder, id).has_value(); }));

    // In review, the tray's "Record a Meeting" offers the next recording.
    QAction* record = trayItem(QStringLiteral("Record a Meeting"));
    ASSERT_NE(record, nullptr);
    record->trigger();
    EXPECT_TRUE(waitFor([] { return button("Not now") != nullptr; }, 5000)) << "the tray offered no recording";
    if (QAbstractButton* notNow = button("Not now")) click(notNow);
    ASSERT_TRUE(waitFor([] { return button("Not now") == nullptr; }, 5000));
    window->showNormal();
    window->raise();
    window->activateWindow();

    // Renamed on its page: the tray's recent list names it so.
    QLineEdit* pageTitle = nullptr;
    ASSERT_TRUE(waitFor([&] { return (pageTitle = field(window, "Vendor kiosk sync")) != nullptr; }));
    ASSERT_TRUE(click(pageTitle));
    pageTitle->selectAll();
    QTest::keyClicks(pageTitle, "Kiosk rollout review");
    QTest::keyClick(pageTitle, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return MeetingLibrary::load(folder, id).title == "Kiosk rollout review"; }));
    EXPECT_TRUE(waitFor([] { return trayItem(QStringLiteral("Kiosk rollout review · ")) != nullptr; }, 5000))
        << "the recent list kept the name it was filed under";
    EXPECT_EQ(trayItem(QStringLiteral("Meeting — ")), nullptr);

    // Trim, then Cancel: the page's player plays the meeting again.
    ASSERT_TRUE(clickButton("More", window));
    ASSERT_TRUE(clickButton(QStringLiteral("Trim\u2026")));
    ASSERT_TRUE(waitFor([] { return button("Keep selection") != nullptr; }, 10000));
    ASSERT_TRUE(clickButton("Cancel"));
    ASSERT_TRUE(waitFor([] { return button("Keep selection") == nullptr; }, 5000));
    ASSERT_TRUE(
        waitFor([&] { return !playerClock(window).isEmpty() && !playerClock(window).endsWith("/ 0:00"); }, 10000))
        << playerClock(window).toStdString();
    ASSERT_TRUE(clickButton("Play recording", window));
    EXPECT_TRUE(waitFor([&] { return !playerClock(window).startsWith("0:00"); }, 10000))
        << "the player did not play after the trim was cancelled: " << playerClock(window).toStdString();
    if (QAbstractButton* pause = button("Pause playback", window)) click(pause);

    // Ctrl+R from the main window offers a recording, as the tray's item does.
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }, 5000));
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([] { return button("Not now") != nullptr; }, 5000)) << "Ctrl+R offered no recording";
    if (QAbstractButton* notNow = button("Not now")) click(notNow);
}

}  // namespace
}  // namespace vd::app
