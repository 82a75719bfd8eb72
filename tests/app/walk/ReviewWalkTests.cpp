// A meeting just stopped on its page, walked as a newcomer walks it: while
// it is still in review, the tray's "Record a Meeting" offers a recording;
// renamed on its page, it shows under its new name in the tray's recent
// list; trimmed and the trim cancelled, it still plays; and Ctrl+R, the key
// the tray shows, offers a recording from the main window. Turned down, the
// offer leaves the user on the meeting's page; deleted, the meeting leaves
// the tray's Recent; played from a search hit, the page's clock moves; and
// while the service refuses the sign-in, the page offers a new one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextEdit>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Library/RecentMeetingsStore.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/shell/RunningProgram.hpp"
#include "tests/app/walk/WalkSupport.hpp"
#include "tests/support/AccessibleTree.hpp"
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

// The window's shown fields, text and placeholder, for a failure's message.
std::string shownFields(QWidget* window) {
    std::string out;
    for (QWidget* f : shownWidgets(window, "QLineEdit")) {
        const auto* edit = static_cast<QLineEdit*>(f);
        out += "[" + edit->text().toStdString() + "|" + edit->placeholderText().toStdString() + "] ";
    }
    return out;
}

// A short recording titled TITLE on its setup card and stopped on its
// page; its id once the library holds it (empty when a step failed).
std::string recordShortMeeting(MainWindow* window, RecordingSession* session, const QString& title, int seconds) {
    if (!clickButton("Record a meeting", window)) return {};
    if (!waitFor([] { return button("Start recording") != nullptr; })) return {};
    QLineEdit* field = nullptr;
    for (auto* f : shownWidgets(window, "QLineEdit"))
        if (static_cast<QLineEdit*>(f)->placeholderText() == "Meeting title") field = static_cast<QLineEdit*>(f);
    if (!field || !click(field)) return {};
    QTest::keyClicks(field, title);
    if (!clickButton("Start recording")) return {};
    if (!waitFor([&] { return session->state().kind == Kind::recording; }, 60000)) {
        ADD_FAILURE() << session->state().message;
        return {};
    }
    // Long enough for a meeting with something to play.
    const auto started = session->active()->startedAt;
    if (!waitFor([&] { return std::chrono::system_clock::now() - started >= std::chrono::seconds(seconds); }, 30000))
        return {};
    if (!clickButton("Stop & save", window)) return {};
    if (!waitFor([&] { return session->state().kind == Kind::reviewing; }, 90000)) return {};
    std::string id = session->active()->localId;
    const auto folder = MeetingStore::directory();
    if (!waitFor([&] { return MeetingStore::tryLoad(folder, id).has_value(); })) return {};
    return id;
}

// The program running on its private desktop, with a silent recogniser,
// the two-voice sound server and the loopback service.
struct RunningWalk {
    test::DiarizerHub hub{true, false};
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string(); }};
    bool pulse = (test::meetingPulse(), true);
    Service service;
    test::RunningProgram program{service.baseUrl(), QSize(1400, 860)};
};

// Each walk runs the program afresh, its window shown.
class ReviewWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(program.exposed);
    }
    RunningWalk walk;
    test::RunningProgram& program = walk.program;
    MainWindow* window = program.window;
};

TEST_F(ReviewWalk, AStoppedMeetingStillOffersTheNextRecordingKeepsItsNameAndPlaysAfterATrimIsCancelled) {
    AppDelegate& delegate = *program.delegate;
    RecordingSession* session = delegate.meetings();

    const std::string id = recordShortMeeting(window, session, "Vendor kiosk sync", 3);
    ASSERT_FALSE(id.empty());
    const auto folder = MeetingStore::directory();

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
    ASSERT_TRUE(waitFor([&] { return (pageTitle = field(window, "Vendor kiosk sync")) != nullptr; }))
        << "the window shows the fields " << shownFields(window) << "in state "
        << static_cast<int>(session->state().kind);
    ASSERT_TRUE(click(pageTitle));
    pageTitle->selectAll();
    QTest::keyClicks(pageTitle, "Kiosk rollout review");
    QTest::keyClick(pageTitle, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return MeetingStore::load(folder, id).title == "Kiosk rollout review"; }));
    EXPECT_TRUE(waitFor([] { return trayItem(QStringLiteral("Kiosk rollout review · ")) != nullptr; }, 5000))
        << "the recent list kept the name it was filed under";
    EXPECT_EQ(trayItem(QStringLiteral("Meeting — ")), nullptr);

    // Trim, then Cancel: the page's player plays the meeting again.
    ASSERT_TRUE(clickButton("More actions", window));
    ASSERT_TRUE(clickButton(QStringLiteral("Trim\u2026")));
    ASSERT_TRUE(waitFor([] { return button("Keep selection") != nullptr; }, 10000));
    // Behind the sheet the page's player still shows the meeting's length.
    EXPECT_TRUE(!playerClock(window).isEmpty() && !playerClock(window).endsWith("/ 0:00"))
        << "behind the trim sheet the page's player reads " << playerClock(window).toStdString();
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

// A shown title field that is empty, as on a page of a session that runs
// nothing ("Untitled meeting" in grey).
QLineEdit* emptyTitleField(QWidget* window) {
    for (QWidget* f : shownWidgets(window, "QLineEdit")) {
        auto* edit = static_cast<QLineEdit*>(f);
        if (edit->text().isEmpty() && edit->placeholderText() == QStringLiteral("Untitled meeting")) return edit;
    }
    return nullptr;
}

// After the tray's offer is turned down, the user is where they were: the
// stopped meeting's page, also once they leave for Settings and come back,
// never an empty session page; a line typed there is kept in the meeting's
// notes. Deleted from that page, the meeting leaves the tray's Recent.
// A screen reader names every control of a meeting's page once it is
// recorded, of the library that lists it and of the rail's other pages,
// and can act on each.
TEST_F(ReviewWalk, AScreenReaderReachesEveryControlOfAMeetingsPageAndTheLibrary) {
    RecordingSession* session = program.delegate->meetings();
    const std::string id = recordShortMeeting(window, session, "Depot handover", 3);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitFor([&] { return field(window, "Depot handover") != nullptr; }, 10000));
    QTest::qWait(500);
    auto faults = test::unreachableControls(window);
    EXPECT_TRUE(faults.empty()) << "the meeting's page: " << test::describeControls(faults).toStdString();
    for (const char* tab : {"Transcript", "Agenda"}) {
        if (QAbstractButton* open = button(QString::fromUtf8(tab), window)) click(open);
        QTest::qWait(300);
        faults = test::unreachableControls(window);
        EXPECT_TRUE(faults.empty()) << tab << ": " << test::describeControls(faults).toStdString();
    }
    ASSERT_TRUE(clickButton("Back to all meetings", window) || clickButton("Back", window));
    ASSERT_TRUE(waitFor([&] { return field(window, "Depot handover") == nullptr; }, 10000));
    QTest::qWait(500);
    faults = test::unreachableControls(window);
    EXPECT_TRUE(faults.empty()) << "the library: " << test::describeControls(faults).toStdString();
    // And every other page of the rail.
    for (const char* page : {"Dictation", "Assistant", "Screenshots", "Settings", "Profile"}) {
        SCOPED_TRACE(page);
        QAbstractButton* go = nullptr;
        for (QAbstractButton* b : shown<QAbstractButton>(window))
            if (b->accessibleName() == page || (std::string_view(page) == "Profile" && b->accessibleName().startsWith("Profile")))
                go = b;
        ASSERT_NE(go, nullptr);
        ASSERT_TRUE(click(go));
        QTest::qWait(500);
        faults = test::unreachableControls(window);
        EXPECT_TRUE(faults.empty()) << page << ": " << test::describeControls(faults).toStdString();
    }
}

TEST_F(ReviewWalk, NotNowLeavesTheMeetingsPageAndADeletedMeetingLeavesRecent) {
    AppDelegate& delegate = *program.delegate;
    RecordingSession* session = delegate.meetings();
    const std::string id = recordShortMeeting(window, session, "Depot handover", 3);
    ASSERT_FALSE(id.empty());
    const auto folder = MeetingStore::directory();
    ASSERT_TRUE(waitFor([] { return trayItem(QStringLiteral("Depot handover · ")) != nullptr; }, 5000));

    QAction* record = trayItem(QStringLiteral("Record a Meeting"));
    ASSERT_NE(record, nullptr);
    record->trigger();
    ASSERT_TRUE(waitFor([] { return button("Not now") != nullptr; }, 5000)) << "the tray offered no recording";
    ASSERT_TRUE(click(button("Not now")));
    ASSERT_TRUE(waitFor([] { return button("Not now") == nullptr; }, 5000));
    window->showNormal();
    window->raise();
    window->activateWindow();
    EXPECT_TRUE(waitFor([&] { return field(window, "Depot handover") != nullptr; }, 5000))
        << "after Not now the meeting's page is gone";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(clickButton("Settings", window));
        ASSERT_TRUE(waitFor([&] { return field(window, "Depot handover") == nullptr; }));
        ASSERT_TRUE(clickButton("Meetings", window));
        EXPECT_TRUE(waitFor([&] { return field(window, "Depot handover") != nullptr; }, 10000))
            << "back from Settings the page is not the meeting's";
        EXPECT_EQ(emptyTitleField(window), nullptr) << "an empty session page shows";
        EXPECT_EQ(button("Stop & save", window), nullptr);
    }

    // A line typed on the page is the meeting's.
    QTextEdit* notes = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : shownWidgets(window, "QTextEdit")) notes = static_cast<QTextEdit*>(w);
        return notes != nullptr;
    }));
    ASSERT_TRUE(click(notes));
    QTest::keyClick(notes, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(notes, "Bring the depot keys");
    ASSERT_TRUE(clickButton("Settings", window));
    EXPECT_TRUE(waitFor([&] {
        return MeetingStore::notesHTML(folder, id).value_or("").find("Bring the depot keys") != std::string::npos;
    })) << "the typed line is kept nowhere";
    ASSERT_TRUE(clickButton("Meetings", window));
    ASSERT_TRUE(waitFor([&] { return field(window, "Depot handover") != nullptr; }, 10000));

    // Deleted: the tray's Recent no longer lists it, under any name.
    ASSERT_TRUE(clickButton("More actions", window));
    ASSERT_TRUE(clickButton(QStringLiteral("Delete\u2026")));
    ASSERT_TRUE(clickButton("Delete from this computer"));
    ASSERT_TRUE(waitFor([&] { return !MeetingStore::tryLoad(folder, id).has_value(); }));
    EXPECT_TRUE(waitFor(
        [&] {
            return trayItem(QStringLiteral("Depot handover · ")) == nullptr &&
                   trayItem(QStringLiteral("Meeting \u2014 ")) == nullptr;
        },
        5000))
        << "the tray's Recent still lists the deleted meeting";
    EXPECT_TRUE(waitFor([&] {
        for (const RecentMeeting& entry : RecentMeetingsStore::load())
            if (entry.meetingId == id) return false;
        return true;
    })) << "recent_meetings.json keeps the deleted meeting";
}

// The kept part's length as the page's clock writes it, "/ 0:04".
QString keptTotal(const RecordingTrim& trim) {
    return QStringLiteral("/ ") + workspace::PlaybackController::stamp(trim.end - trim.start);
}

// The page's trim sheet, opened from its More menu (TRIM names the item),
// given START seconds and kept; whether the sheet took it and went.
bool keepTrimFrom(QWidget* window, const QString& trim, const QString& start) {
    if (!clickButton("More actions", window) || !clickButton(trim)) return false;
    if (!waitFor([] { return button("Keep selection") != nullptr; })) {
        const QLabel* warning = label(QStringLiteral("\u26A0"));
        ADD_FAILURE() << "the sheet offered no Keep: " << (warning ? warning->text().toStdString() : "no warning");
        return false;
    }
    // A dialog of the main window, framed by the window manager and over
    // the window below its title bar, never in the screen's corner.
    QWidget* sheet = button("Keep selection")->window();
    EXPECT_EQ(sheet->parentWidget(), window);
    EXPECT_TRUE(waitFor([&] { return sheet->frameGeometry() != sheet->geometry(); }, 5000)) << "an unframed sheet";
    EXPECT_GE(sheet->frameGeometry().top(), window->geometry().top())
        << "the sheet stands at " << sheet->frameGeometry().x() << "," << sheet->frameGeometry().y();
    QLineEdit* field = nullptr;
    for (auto* f : shownWidgets(nullptr, "QLineEdit"))
        if (f->accessibleName() == "Start in seconds") field = static_cast<QLineEdit*>(f);
    if (!field || !click(field)) return false;
    field->selectAll();
    QTest::keyClicks(field, start);
    QTest::keyClick(field, Qt::Key_Tab);
    return clickButton("Keep selection") && waitFor([] { return button("Keep selection") == nullptr; });
}

// Settings and back through the window's rail: the page is made again.
// Whether it then shows the player and the More menu that KEPT asks for.
void settingsAndBack(QWidget* window, const RecordingTrim& kept) {
    ASSERT_TRUE(clickButton("Settings", window));
    ASSERT_TRUE(waitFor([&] { return playerClock(window).isEmpty(); }));
    ASSERT_TRUE(clickButton("Meetings", window));
    EXPECT_TRUE(waitFor([&] { return playerClock(window).endsWith(keptTotal(kept)); }))
        << "the page's player shows \"" << playerClock(window).toStdString() << "\", the record keeps "
        << keptTotal(kept).toStdString();
    ASSERT_TRUE(clickButton("More actions", window));
    EXPECT_TRUE(waitFor([] { return button(QStringLiteral("Edit trim\u2026")) != nullptr; }, 5000))
        << "the page offers to trim a meeting that is trimmed";
    // The menu closes as a person closes it, with Escape.
    if (QWidget* menu = QApplication::activePopupWidget()) QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitFor(
        [] { return !button(QStringLiteral("Edit trim\u2026")) && !button(QStringLiteral("Trim\u2026")); }, 5000));
}

TEST_F(ReviewWalk, AKeptTrimStaysOnThePageAndInThePlayerAfterSettingsAndBack) {
    RecordingSession* session = program.delegate->meetings();
    const std::string id = recordShortMeeting(window, session, "Trim round trip", 5);
    ASSERT_FALSE(id.empty());
    const auto folder = MeetingStore::directory();
    const auto storedTrim = [&] { return MeetingStore::load(folder, id).trim; };
    ASSERT_TRUE(waitFor([&] { return !playerClock(window).isEmpty() && !playerClock(window).endsWith("/ 0:00"); }))
        << playerClock(window).toStdString();

    // Still in review, the first two seconds cut off and kept; then Settings
    // and back, twice.
    ASSERT_TRUE(keepTrimFrom(window, QStringLiteral("Trim\u2026"), "2"));
    ASSERT_TRUE(waitFor([&] { return storedTrim().has_value(); }));
    RecordingTrim kept = *storedTrim();
    EXPECT_NEAR(kept.start, 2.0, 0.01);
    ASSERT_TRUE(waitFor([&] { return playerClock(window).endsWith(keptTotal(kept)); }))
        << playerClock(window).toStdString() << " against " << keptTotal(kept).toStdString();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        settingsAndBack(window, kept);
        EXPECT_NE(field(window, "Trim round trip"), nullptr) << "the page no longer shows the meeting in review";
    }

    // Opened from the library, trimmed again to one second: the page shows
    // that trim after Settings and back, not the one it was opened with.
    ASSERT_TRUE(clickButton("Back", window));
    ASSERT_TRUE(openMeeting(window, QStringLiteral("Trim round trip")));
    ASSERT_TRUE(waitFor([&] { return playerClock(window).endsWith(keptTotal(kept)); }))
        << playerClock(window).toStdString();
    ASSERT_TRUE(keepTrimFrom(window, QStringLiteral("Edit trim\u2026"), "1"));
    ASSERT_TRUE(waitFor([&] { return storedTrim() && std::abs(storedTrim()->start - 1.0) < 0.01; }));
    kept = *storedTrim();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        settingsAndBack(window, kept);
    }
    ASSERT_TRUE(clickButton("Play recording", window));
    EXPECT_TRUE(waitFor([&] { return !playerClock(window).startsWith("0:00"); }, 10000))
        << playerClock(window).toStdString();
    EXPECT_TRUE(playerClock(window).endsWith(keptTotal(kept))) << playerClock(window).toStdString();
    if (QAbstractButton* pause = button("Pause playback", window)) click(pause);
    EXPECT_EQ(storedTrim(), kept);
}

// A meeting of SECONDS of silence on the microphone's track, from the
// voices "mic" and "s1", stored in the library with SEGMENTS, started
// HOURSAGO, trimmed to TRIM when given.
StoredMeeting storeSilentMeeting(const std::string& id, const std::string& title, int seconds,
                                 const std::vector<LiveSegment>& segments, int hoursAgo = 1,
                                 std::optional<RecordingTrim> trim = std::nullopt) {
    StoredMeeting meeting;
    meeting.id = id;
    meeting.title = title;
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo);
    meeting.durationSeconds = seconds;
    meeting.speakerKeys = {"mic", "s1"};
    meeting.micFile = meeting.id + ".mic.wav";
    meeting.trim = trim;
    const auto folder = MeetingStore::directory();
    MeetingStore::save(folder, meeting, segments);
    WavWriter mic(folder / meeting.micFile, WavWriter::Options::defaults());
    mic.appendSilence(48000 * seconds);
    mic.finalizeFile();
    return meeting;
}

// A stored meeting of six seconds of silence with SEGMENTS, opened on the
// program's page as from the library.
StoredMeeting openSixSecondMeeting(test::RunningProgram& program, const std::string& id, const std::string& title,
                                   const std::vector<LiveSegment>& segments) {
    StoredMeeting meeting = storeSilentMeeting(id, title, 6, segments);
    program.delegate->model().setWorkspaceRoute(
        WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    return meeting;
}

// Trimmed to keep 2.2 s onwards, a stored meeting's transcript tab lists
// only the lines wholly inside the kept range, as its review and the
// service see them: the line of 2.0-2.45 s that straddles the cut is not
// listed, nor anything before it.
TEST_F(ReviewWalk, ATrimmedMeetingListsOnlyTheLinesItKeeps) {
    std::vector<LiveSegment> segments;
    for (int i = 0; i < 12; ++i)
        segments.push_back({i, i * 500, i * 500 + 450, "line " + std::to_string(i), i % 2 ? "s1" : "mic", true});
    const auto folder = MeetingStore::directory();
    const StoredMeeting meeting =
        openSixSecondMeeting(program, "6F1B3C2A-0000-4000-8000-0000000000B2", "Budget review", segments);

    const auto listed = [w = window] {
        std::vector<std::string> texts;
        for (auto* tab : w->findChildren<workspace::transcript::TranscriptTabModel*>())
            for (std::size_t row : tab->visibleRows()) texts.push_back(tab->blocks().at(row).text);
        return texts;
    };
    ASSERT_TRUE(clickButton("Transcript", window));
    ASSERT_TRUE(waitFor([&] { return listed().size() == 12; })) << listed().size();
    ASSERT_TRUE(keepTrimFrom(window, QStringLiteral("Trim\u2026"), "2.2"));
    ASSERT_TRUE(waitFor([&] { return MeetingStore::load(folder, meeting.id).trim.has_value(); }));
    std::vector<std::string> kept;
    for (int i = 5; i < 12; ++i) kept.push_back("line " + std::to_string(i));
    EXPECT_TRUE(waitFor([&] { return listed() == kept; }, 10000))
        << "the tab lists " << listed().size() << " lines, from \"" << (listed().empty() ? "" : listed().front())
        << "\"";
}

// Trimmed so that every line runs past the cut, a meeting's transcript tab
// lists none of them and says why, not that the meeting has no transcript.
TEST_F(ReviewWalk, ATrimmedMeetingWhoseEveryLineCrossesTheCutSaysSo) {
    const auto folder = MeetingStore::directory();
    const StoredMeeting meeting = openSixSecondMeeting(
        program, "6F1B3C2A-0000-4000-8000-0000000000B3", "Long answers",
        {{0, 0, 3000, "the opening words", "mic", true}, {1, 1000, 5500, "a long answer", "s1", true}});

    const auto tab = [w = window]() -> workspace::transcript::TranscriptTabModel* {
        const auto tabs = w->findChildren<workspace::transcript::TranscriptTabModel*>();
        return tabs.empty() ? nullptr : tabs.front();
    };
    ASSERT_TRUE(clickButton("Transcript", window));
    ASSERT_TRUE(waitFor([&] { return tab() && tab()->visibleRows().size() == 2; }));
    ASSERT_TRUE(keepTrimFrom(window, QStringLiteral("Trim\u2026"), "2.2"));
    ASSERT_TRUE(waitFor([&] { return MeetingStore::load(folder, meeting.id).trim.has_value(); }));
    EXPECT_TRUE(waitFor([&] { return tab()->visibleRows().empty(); }, 10000));
    EXPECT_TRUE(waitFor(
        [&] {
            return tab()->emptyText() ==
                   QStringLiteral(
                       "Every line of this transcript runs past the trimmed recording’s start or end, so "
                       "none is listed here.");
        },
        10000))
        << tab()->emptyText().toStdString();
}

// The shown button whose accessible name starts with PREFIX.
QAbstractButton* buttonStarting(QWidget* window, const QString& prefix) {
    for (QWidget* w : shownWidgets(window, "QAbstractButton")) {
        auto* b = static_cast<QAbstractButton*>(w);
        if (b->isEnabled() && (b->accessibleName().startsWith(prefix) || b->text().startsWith(prefix))) return b;
    }
    return nullptr;
}

// The elapsed part of the page's clock in seconds ("0:03 / 0:08" gives 3),
// -1 while there is none.
int elapsedSeconds(QWidget* window) {
    const QString clock = playerClock(window);
    const QString elapsed = clock.section(QStringLiteral(" / "), 0, 0);
    const qsizetype colon = elapsed.indexOf(u':');
    if (colon < 0) return -1;
    return elapsed.left(colon).toInt() * 60 + elapsed.mid(colon + 1).toInt();
}

// The library's search, typed afresh where the library shows; whether the
// field was there.
bool searchFor(QWidget* window, const QString& words) {
    QLineEdit* search = nullptr;
    if (!waitFor([&] {
            for (auto* f : shownWidgets(window, "QLineEdit"))
                if (f->accessibleName() == QStringLiteral("Search everything that was said"))
                    search = static_cast<QLineEdit*>(f);
            return search != nullptr;
        }) ||
        !click(search))
        return false;
    if (search->text() == words) return true;
    search->selectAll();
    QTest::keyClicks(search, words);
    return true;
}

// TITLE's hit on WORDS played ROUNDS times from the library's search, its
// page left each time: each time the page opens playing near the hit (AT
// seconds on the page's clock) and its clock moves.
void playHitsInARow(QWidget* window, const QString& title, const QString& words, int at, int rounds) {
    SCOPED_TRACE(title.toStdString());
    const QString hit = QStringLiteral("Play ") + title + QStringLiteral(" from ");
    int dead = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(searchFor(window, words));
        // The library lists its folder again each time it shows, and builds
        // its hits afresh when the list arrives: a hit that went before the
        // click reached it is looked for again.
        bool hitShown = false, clicked = false;
        ASSERT_TRUE(waitFor([&] {
            if (QAbstractButton* play = clicked ? nullptr : buttonStarting(window, hit)) {
                hitShown = true;
                clicked = click(play);
            }
            return field(window, title) != nullptr;
        })) << (clicked ? "the page did not open from its hit in " : hitShown ? "the hit was never clicked in "
                                                                                : "no hit in ")
            << title.toStdString();
        ASSERT_TRUE(waitFor([&] { return elapsedSeconds(window) >= at; }, 10000))
            << "the page opened at " << playerClock(window).toStdString();
        const int first = elapsedSeconds(window);
        EXPECT_LE(first, at + 1) << "opened past the hit: " << playerClock(window).toStdString();
        if (!waitFor([&] { return elapsedSeconds(window) > first; }, 3000)) {
            ++dead;
            ADD_FAILURE() << "the clock stayed at " << playerClock(window).toStdString() << " for 3 s";
        }
        if (QAbstractButton* pause = button("Pause playback", window)) click(pause);
        ASSERT_TRUE(clickButton("Back", window));
    }
    EXPECT_EQ(dead, 0);
}

// A transcript for meeting ID with "turnstile" said at 2 s, in place of the
// one it has.
void sayTurnstileIn(const std::string& id) {
    const auto folder = MeetingStore::directory();
    StoredMeeting meeting = MeetingStore::load(folder, id);
    MeetingStore::save(folder, meeting,
                         {{0, 500, 1500, "good morning", "mic", true},
                          {1, 2000, 3500, "the turnstile count is off", "s1", true},
                          {2, 4000, 9000, "we recount on Monday", "mic", true}});
}

// Played from a search hit, twenty times in a row in a trimmed and in an
// untrimmed stored meeting: each time the page opens playing near the hit
// and its clock moves, read back from the page.
TEST_F(ReviewWalk, PlayingFromASearchHitMovesTheClockEveryTime) {
    struct Kept {
        std::string id;
        QString title;
        std::optional<RecordingTrim> trim;
    };
    const Kept meetings[] = {{"6F1B3C2A-0000-4000-8000-0000000000C1", "Forklift audit", std::nullopt},
                             {"6F1B3C2A-0000-4000-8000-0000000000C2", "Pallet recount", RecordingTrim{1, 9}}};
    for (const Kept& kept : meetings) {
        storeSilentMeeting(kept.id, kept.title.toStdString(), 10, {}, 2, kept.trim);
        sayTurnstileIn(kept.id);
    }
    // The library lists the folder again as it is shown.
    ASSERT_TRUE(clickButton("Settings", window));
    ASSERT_TRUE(clickButton("Meetings", window));
    for (const Kept& kept : meetings) {
        // Opened first and left unplayed a while, as a user reads a page
        // before searching: its player is loaded and waits.
        ASSERT_TRUE(openMeeting(window, kept.title));
        ASSERT_TRUE(waitFor([&] { return playerClock(window).endsWith(kept.trim ? "/ 0:08" : "/ 0:10"); }))
            << playerClock(window).toStdString();
        QTest::qWait(5000);
        ASSERT_TRUE(clickButton("Back", window));
        playHitsInARow(window, kept.title, QStringLiteral("turnstile"), kept.trim ? 1 : 2, 20);
    }
}

// The same from a meeting just recorded and stopped (its tracks compacted
// meanwhile), then trimmed on its page.
TEST_F(ReviewWalk, PlayingFromASearchHitInAMeetingJustRecordedMovesTheClock) {
    RecordingSession* session = program.delegate->meetings();
    const std::string id = recordShortMeeting(window, session, "Gate review", 6);
    ASSERT_FALSE(id.empty());
    sayTurnstileIn(id);
    // The trim sheet opened and cancelled on its page first.
    ASSERT_TRUE(clickButton("More actions", window));
    ASSERT_TRUE(clickButton(QStringLiteral("Trim\u2026")));
    ASSERT_TRUE(waitFor([] { return button("Keep selection") != nullptr; }, 10000));
    ASSERT_TRUE(clickButton("Cancel"));
    ASSERT_TRUE(waitFor([] { return button("Keep selection") == nullptr; }, 5000));
    ASSERT_TRUE(clickButton("Back", window));
    playHitsInARow(window, QStringLiteral("Gate review"), QStringLiteral("turnstile"), 2, 5);
    ASSERT_TRUE(openMeeting(window, QStringLiteral("Gate review")));
    ASSERT_TRUE(keepTrimFrom(window, QStringLiteral("Trim\u2026"), "1"));
    ASSERT_TRUE(clickButton("Back", window));
    playHitsInARow(window, QStringLiteral("Gate review"), QStringLiteral("turnstile"), 1, 5);
}

}  // namespace
// A stored meeting's page while the service refuses the stored sign-in
// offers what it offers signed out: a sign-in to review it, not a review
// that would fail.
TEST_F(ReviewWalk, AMeetingsPageOffersASignInWhileTheServiceRefusesTheStoredOne) {
    storeSilentMeeting("6F1B3C2A-0000-4000-8000-0000000000D1", "Dock rota", 10,
                       {{1, 0, 1500, "The dock rota changes on Monday", "s1", true}}, 3);
    const auto signInHint = [&] {
        for (QLabel* l : shown<QLabel>(window))
            if (l->text().startsWith(QStringLiteral("Sign in to Vellumox to review this meeting"))) return true;
        return false;
    };
    ASSERT_TRUE(clickButton("Settings", window));
    ASSERT_TRUE(clickButton("Meetings", window));
    ASSERT_TRUE(openMeeting(window, QStringLiteral("Dock rota")));
    QTest::qWait(1000);
    EXPECT_FALSE(signInHint()) << "signed in, the page asked for a sign-in";

    program.delegate->account().setSessionRefused(true);
    ASSERT_TRUE(clickButton("Back", window));
    ASSERT_TRUE(openMeeting(window, QStringLiteral("Dock rota")));
    EXPECT_TRUE(waitFor(signInHint, 10000)) << "the refused sign-in still offered the review";
}

}  // namespace vd::app
