// A stored meeting's page read in both looks and after a switch, screen by
// screen, the way a person reaches each one: the review rail with a
// decision, an action item and the summary of an AI review; the chat with a
// question and its answer, and a long answer that keeps to the chat's strip
// without making the page taller than the window; the trim sheet; the rename card with a linked
// contact. Every text painted is held against what lies behind it, the rail
// fits its panel, the card's buttons stay clear of its list, and what the
// X server shows of the chat is what the chat draws, also after scrolling.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <memory>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"
#include "app/MeetingWorkspace/Chat/view/MeetingChatDock.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewPageView.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/shell/RunningProgram.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::app {
namespace {

using vd::test::HttpTestServer;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;

// The body is sent exactly as given with status 200, so the literals passed in have to be complete
// JSON themselves.
ScriptedResponse replyWith(const std::string& body) {
    return ScriptedResponse::text(200, body, {{"Content-Type", "application/json"}});
}

// Runs the event loop while it waits, so timers, replies and repaints keep moving. DONE is called
// again and again until it holds, and the result is false once MS milliseconds have passed.
// Conditions may therefore assign what they find, as several below do.
bool waitUntil(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

// isEnabled already takes disabled ancestors into account. The walk up through parentWidget also
// crosses from a dialog to the window that owns it, so a control in a dialog over a hidden owner
// does not count as shown.
bool shownAndEnabled(const QWidget* w) {
    if (!w->isEnabled()) return false;
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (!p->isVisible()) return false;
    return true;
}

// Looks through all visible windows, so menus, sheets and cards that are windows of their own are
// found too. The first match wins, and a name shown twice at the same time would make the choice
// depend on the order of the windows.
QAbstractButton* findButton(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* b : top->findChildren<QAbstractButton*>()) {
            QString text = b->text();
            // A mnemonic is part of the text: "&Cancel" has to match "Cancel".
            text.remove(QLatin1Char('&'));
            if (shownAndEnabled(b) && (b->accessibleName() == name || text == name)) return b;
        }
    }
    return nullptr;
}

bool pressButton(const QString& name) {
    QAbstractButton* found = nullptr;
    // The button is looked up afresh at each poll, and FOUND keeps the one from the poll that
    // succeeded, so it is not null at the click.
    if (!waitUntil([&] { return (found = findButton(name)) != nullptr; })) return false;
    found->click();
    return true;
}

// Hidden instances of the same type are passed over, which matters where a page keeps views it is
// not showing. Gives null when none is visible.
template <typename T>
T* shownChild(QWidget* window) {
    for (T* child : window->findChildren<T*>())
        if (child->isVisible()) return child;
    return nullptr;
}

// Handling one event can post another, as a layout pass asks for a repaint, so a single round is
// not enough. This does not wait for timers or replies; those need waitUntil first.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// SCREEN read in the look it opened in, the other one, and the first again.
void readsInBothLooks(const QString& screen) {
    // A screen reader meets each control by what it is, its value apart.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        const auto byValue = vd::test::namedByValue(top);
        EXPECT_TRUE(byValue.empty()) << screen.toStdString() << ", named by their value:\n"
                                     << vd::test::describeControls(byValue).toStdString();
    }
    // The third pass catches a widget that took over the light look's colours and kept them after
    // the switch back.
    for (const char* look : {"dark", "light", "dark"}) {
        // apply takes no look as an argument, so the choice has to be stored before it is called.
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        settle();
        SCOPED_TRACE((screen + QStringLiteral(", ") + QString::fromLatin1(look)).toStdString());
        // The contrast is read only after settle, when the widgets have had the chance to take in
        // the new look.
        const auto faults = vd::test::contrastFaultsInAllWindows();
        EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
        QDir().mkpath(QStringLiteral(VD_LOOKS_PICTURES));
        // Counts the windows pictured, so a name runs like page-review-dark-0.png. The count
        // starts again in each pass and the look's name returns, so the last dark pass writes over
        // the pictures of the first. Windows under 40 pixels wide are left out and use up no
        // number.
        int i = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->width() >= 40)
                top->grab().save(QStringLiteral(VD_LOOKS_PICTURES "/page-%1-%2-%3.png")
                                     .arg(screen, QString::fromLatin1(look))
                                     .arg(i++));
    }
}

// Pixels of WIDGET where what the X server shows differs from what the
// widget draws when asked now: what a repaint forgot.
int stalePixels(QWidget* widget) {
    QWidget* window = widget->window();
    // grabWindow takes its rectangle relative to the window whose id it is given, so the widget's
    // corner is mapped to its window and not to the screen.
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    const QImage shown = window->screen()
                             ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // grab makes the widget paint itself anew into a pixmap, while the image above is what already
    // stood on the screen. Both are brought to one format so that their pixels can be compared.
    const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Images of different size cannot be compared pixel by pixel. Counting the whole area as stale
    // makes the caller's limit fail, and keeps the loop below inside both images.
    if (shown.size() != drawn.size()) return widget->width() * widget->height();
    int stale = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
            // One colour channel more than 48 apart is enough to count: 200 against 250 is stale,
            // 200 against 240 is not. This leaves room for small differences in blending. The
            // truth value adds 0 or 1.
            stale += std::abs(qRed(a) - qRed(b)) > 48 || std::abs(qGreen(a) - qGreen(b)) > 48 ||
                     std::abs(qBlue(a) - qBlue(b)) > 48;
        }
    return stale;
}

// The X server comes to show what WIDGET draws: nothing left behind.
void showsWhatItDraws(QWidget* widget, const char* when) {
    int stale = 0;
    // The limit is half a percent of the area, written without division: a widget of 400 by 300
    // has 120000 pixels and may have at most 599 stale ones. The repaint gets three seconds to
    // arrive. The result of the wait is dropped because the check below judges the last count.
    waitUntil([&] { return (stale = stalePixels(widget)) * 200 < widget->width() * widget->height(); }, 3000);
    EXPECT_LT(stale * 200, widget->width() * widget->height())
        << when << ": " << stale << " pixels on screen that the chat no longer draws";
}

// A meeting kept on this computer, filed for the project P: two voices, a
// few seconds of audio, a decision and an action item marked in its notes.
StoredMeeting storedMeeting() {
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-0000000000A1";
    meeting.title = "Pilot planning call";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(2);
    meeting.durationSeconds = 6;
    // These keys are the ones the segments below carry, which ties each line of the transcript to
    // a voice.
    meeting.speakerKeys = {"mic", "s1"};
    meeting.micFile = meeting.id + ".mic.wav";
    meeting.targetProjectId = "P";
    const auto folder = MeetingStore::directory();
    std::vector<LiveSegment> segments;
    // Segments start every 500 ms and last 450, the voices taking turns. The last one, i = 11,
    // runs from 5500 to 5950 ms and so ends within the six seconds of the meeting.
    for (int i = 0; i < 12; ++i)
        segments.push_back({i, i * 500, i * 500 + 450,
                            i % 2 ? "We should ship the pilot on Friday." : "Let us look at the budget first.",
                            i % 2 ? "s1" : "mic", true});
    MeetingStore::save(folder, meeting, segments);
    {
        // The file name has to be the one kept in meeting.micFile, in the same folder as the
        // meeting. The block ends the writer's life once the file is finalized.
        WavWriter mic(folder / meeting.micFile, WavWriter::Options::defaults());
        mic.appendSilence(48000 * 6);
        mic.finalizeFile();
    }
    MeetingMarker decision{"d1", MeetingMarker::Kind::decision, "Ship the pilot on Friday"};
    // 1500 ms is where segment 3 starts (3 * 500), an odd one, so the decision sits on the line
    // about shipping on Friday. The task at 2500 ms sits on segment 5 in the same way.
    decision.atMs = 1500;
    MeetingMarker task{"t1", MeetingMarker::Kind::task, "Bruno sends the budget sheet to finance"};
    task.atMs = 2500;
    MeetingStore::saveMarkers(folder, meeting.id, {decision, task});
    return meeting;
}

TEST(MeetingPageLooks, TheReviewChatTrimAndRenameReadInBothLooks) {
    // The hub, the recogniser and the server are declared before the program below, so they are
    // destroyed after it and stay there for as long as it runs. The recogniser returns empty text,
    // so no words come from recognition here.
    test::DiarizerHub hub(true, false);
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string(); }};
    test::meetingPulse();
    HttpTestServer server;
    server.on("GET", "/api/v1/users/me", [](const RecordedRequest&) {
        return replyWith(R"({"user":{"id":"u-ada","name":"Ada Lovelace","email":"ada@example.org"},"workspaces":[]})");
    });
    server.on("GET", "/api/v1/me/recording-consent",
              [](const RecordedRequest&) { return replyWith(R"({"acknowledged_at":"2026-01-05T10:00:00Z"})"); });
    // The id P is the one storedMeeting files the meeting under. The meeting itself holds no
    // project name, so the "Pilot" expected on the chip further down has to come from this answer.
    server.on("GET", "/api/v1/projects",
              [](const RecordedRequest&) { return replyWith(R"({"projects":[{"id":"P","name":"Pilot"}]})"); });
    server.on("GET", "/api/v1/projects/P/members", [](const RecordedRequest&) {
        return replyWith(
            R"({"members":[{"user_id":"u-ada","name":"Ada Lovelace"},{"user_id":"u-b","name":"Bruno Costa"}]})");
    });
    // The rename card is later searched with "Da", and this contact is the row the test then
    // links.
    server.on("GET", "/api/v1/projects/P/contacts", [](const RecordedRequest&) {
        return replyWith(R"({"contacts":[{"id":"c-dana","name":"Dana Vendor","organization":"Acme Kiosks"}]})");
    });
    server.on("GET", "/api/v1/me/projects/P/folders",
              [](const RecordedRequest&) { return replyWith(R"({"folders":[]})"); });
    server.on("GET", "/api/v1/me/notes/navigation-tree",
              [](const RecordedRequest&) { return replyWith(R"({"items":[]})"); });
    server.on("GET", "/api/v1/projects/P/boards", [](const RecordedRequest&) { return replyWith(R"({"boards":[]})"); });
    // The test waits for a label that starts with this summary's first words. The two literals
    // join into one JSON object.
    server.on("POST", "/api/v1/meetings/summarize", [](const RecordedRequest&) {
        return replyWith(R"({"summary":"The team agreed to ship the pilot on Friday once the budget is checked.",)"
                         R"("todos":["Bruno checks the budget with finance"]})");
    });
    // The first question has a short answer, the next one a long one.
    std::atomic<int> questions{0};
    server.on("POST", "/api/v1/ai/chat", [&questions](const RecordedRequest&) {
        std::string text = "The pilot launches on **4 March**, as Bruno said [0:03].";
        // The value before the increment decides: 0 for the first question, 1 for the second,
        // which gets sixty more lines. The double backslash leaves a JSON escape in the text,
        // since a real line break would cut the event's data line in two. The times use i % 6, so
        // step 7 cites 0:01 and none goes past 0:05, inside the recording.
        if (questions++ > 0)
            for (int i = 1; i <= 60; ++i) text += "\\n- Step " + std::to_string(i) + " of the launch plan [0:0" +
                                                  std::to_string(i % 6) + "].";
        // An event stream ends each event with an empty line. The whole answer travels in one
        // text_delta, and done follows at once.
        auto reply = ScriptedResponse::text(
            200, "event: text_delta\ndata: {\"content\":\"" + text + "\"}\n\nevent: done\ndata: {}\n",
            {{"Content-Type", "text/event-stream"}});
        return reply;
    });
    // Saved before the program starts, so that the files are on disk when the page opens them.
    const StoredMeeting meeting = storedMeeting();

    // Stored before the program is built, so that the window opens in the look with which
    // readsInBothLooks begins and ends.
    DadezAppearance::store(QStringLiteral("dark"));
    test::RunningProgram program(server.baseUrl(), QSize(1400, 860));
    MainWindow* window = program.window;
    ASSERT_NE(window, nullptr);
    // stalePixels reads the real screen, which shows nothing useful of a window that was not
    // exposed.
    ASSERT_TRUE(program.exposed);
    AppDelegate& delegate = *program.delegate;
    delegate.model().setWorkspaceRoute(
        WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    ASSERT_TRUE(waitUntil([] { return findButton(QStringLiteral("More actions")) != nullptr; }));
    // The page's project chip shows the project the meeting is filed for,
    // so each screen below reads it named apart from that value.
    const auto chipValue = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            for (auto* b : top->findChildren<QAbstractButton*>()) {
                QAccessibleInterface* face = shownAndEnabled(b) ? QAccessible::queryAccessibleInterface(b) : nullptr;
                if (face && face->role() == QAccessible::ButtonMenu && face->text(QAccessible::Name) == "Project")
                    return face->text(QAccessible::Value);
            }
        }
        return QString();
    };
    EXPECT_TRUE(waitUntil([&] { return chipValue() == QStringLiteral("Pilot"); })) << chipValue().toStdString();

    // The review rail, with the decision, the action items and the summary
    // of a review asked for from it.
    const auto tab = [](const QString& name) {
        QAbstractButton* item = nullptr;
        if (!waitUntil([&] { return (item = findButton(name)) != nullptr; })) return false;
        // A tab that is already chosen is left alone, since a click could toggle it. The wait
        // after it confirms the choice before the caller goes on.
        if (!item->isChecked()) item->click();
        return waitUntil([&] { return item->isChecked(); });
    };
    ASSERT_TRUE(tab(QStringLiteral("Review")));
    settle();
    ASSERT_TRUE(pressButton(QStringLiteral("Just me")));
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->isVisible() && l->text().startsWith(QStringLiteral("The team agreed"))) return true;
        return false;
    })) << "the review showed no summary";
    settle();
    {
        auto* review = shownChild<workspace::ReviewPageView>(window);
        ASSERT_NE(review, nullptr);
        for (auto* area : review->findChildren<QScrollArea*>()) {
            if (!area->isVisible()) continue;
            // A maximum of 0 means there is nothing to scroll to sideways, so the content fits the
            // width.
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "the rail is wider than its panel";
            EXPECT_LE(area->widget()->width(), area->viewport()->width());
            for (auto* b : area->widget()->findChildren<QAbstractButton*>()) {
                if (!shownAndEnabled(b)) continue;
                // The button is measured in the viewport's coordinates. QRect::right is the last
                // column inside the rectangle: a button at x 200 and 100 wide ends at 299, which
                // is just inside a viewport 300 wide.
                const QRect at(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
                EXPECT_LE(at.right(), area->viewport()->width() - 1)
                    << (b->accessibleName().isEmpty() ? b->text() : b->accessibleName()).toStdString() << " is cut";
            }
        }
    }
    readsInBothLooks(QStringLiteral("review"));

    // The chat, asked a question and answered.
    ASSERT_TRUE(tab(QStringLiteral("Transcript")));
    workspace::MeetingChatDock* dock = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dock = shownChild<workspace::MeetingChatDock>(window)) != nullptr; }));
    dock->composer()->setFocus();
    QTest::keyClicks(dock->composer(), QStringLiteral("When do we launch?"));
    QTest::keyClick(dock->composer(), Qt::Key_Return);
    // answerView and copyButton give null until the first answer has them, so they are tested
    // before use. "4 March" is looked for in the plain text, without the asterisks of the Markdown
    // sent.
    ASSERT_TRUE(waitUntil([&] {
        return dock->answerView(0) && dock->answerView(0)->toPlainText().contains(QStringLiteral("4 March")) &&
               dock->copyButton(0) && dock->copyButton(0)->isVisible();
    }));
    // A blinking caret could be on in the screen's picture and off in the fresh drawing, and would
    // then count as stale.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    settle();
    readsInBothLooks(QStringLiteral("chat"));
    showsWhatItDraws(dock, "after the answer");
    // Scrolling can move pixels already painted instead of drawing them again, which is where
    // leftovers appear. With a maximum of 0 the strip has nothing to scroll and the step is
    // skipped.
    if (QScrollBar* bar = dock->turnList()->verticalScrollBar(); bar->maximum() > 0) {
        bar->setValue(0);
        settle();
        showsWhatItDraws(dock, "scrolled to the question");
        bar->setValue(bar->maximum());
        settle();
        showsWhatItDraws(dock, "scrolled back to the answer");
    }

    // An answer far taller than the chat's strip scrolls in the strip: the
    // page stays the window's height, and the transcript above keeps its room.
    {
        auto* room = window->findChild<QScrollArea*>(QStringLiteral("surfaceRoom"));
        ASSERT_NE(room, nullptr);
        QWidget* transcript = nullptr;
        // Climbs from the chat to the nearest ancestor that also contains a visible transcript,
        // and stops there.
        for (QWidget* w = dock->parentWidget(); w && !transcript; w = w->parentWidget())
            for (auto* list : w->findChildren<workspace::transcript::TranscriptTabView*>())
                if (list->isVisible()) transcript = list;
        ASSERT_NE(transcript, nullptr);
        // Measured before the long answer comes, to compare with the height after it.
        const int transcriptBefore = transcript->height();
        dock->composer()->setFocus();
        QTest::keyClicks(dock->composer(), QStringLiteral("What are the steps?"));
        QTest::keyClick(dock->composer(), Qt::Key_Return);
        // "Step 60" is the last line of the scripted answer, so finding it means the whole text
        // has arrived. Index 1 is the second question's answer.
        ASSERT_TRUE(waitUntil([&] {
            return dock->answerView(1) && dock->answerView(1)->toPlainText().contains(QStringLiteral("Step 60")) &&
                   dock->copyButton(1) && dock->copyButton(1)->isVisible();
        }));
        settle();
        // The checks after this one prove something only if the answer really is too tall for the
        // strip.
        EXPECT_GT(dock->answerView(1)->height(), dock->turnList()->height()) << "the answer is not taller than the strip";
        EXPECT_EQ(room->verticalScrollBar()->maximum(), 0)
            << "the page is " << room->widget()->height() << " px tall in a room of " << room->viewport()->height();
        EXPECT_LE(room->widget()->height(), room->viewport()->height());
        // The transcript may give up room down to 120 px: from 300 it may shrink to 120, while one
        // that began at 90 may not shrink at all.
        EXPECT_GE(transcript->height(), std::min(transcriptBefore, 120))
            << "the transcript was squeezed from " << transcriptBefore << " px";
        EXPECT_GE(dock->turnList()->height(), 120) << "the chat's strip shrank to nothing";
        // Both rectangles are mapped to the main window, since the chat and the room have
        // different parents.
        const QRect strip(dock->mapTo(window, QPoint(0, 0)), dock->size());
        EXPECT_LE(strip.bottom(), room->mapTo(window, QPoint(0, room->height())).y()) << "the chat runs past the room";
    }

    // The rename card, a contact of the project linked.
    ASSERT_TRUE(pressButton(QStringLiteral("Rename Speaker 1")));
    QLineEdit* name = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* f : top->findChildren<QLineEdit*>())
                if (f->isVisible() && f->accessibleName() == QStringLiteral("Speaker name")) name = f;
        return name != nullptr;
    }));
    QTest::keyClicks(name, QStringLiteral("Da"));
    // The card has to be the field's direct parent. With another widget in between the cast gives
    // null and the test stops here.
    auto* card = qobject_cast<workspace::transcript::SpeakerRenameCard*>(name->parentWidget());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        for (QAbstractButton* row : card->rows())
            if (row->accessibleName().contains(QStringLiteral("Dana Vendor"))) {
                // The loop is left right after the click, because linking a contact may change the
                // rows it is going over. A poll that finds no matching row yet simply tries again.
                row->click();
                break;
            }
        return card->linkedLabel()->isVisible();
    }));
    settle();
    {
        QWidget* holder = card->window();
        // Buttons and rows can have different parents, so both are brought into the coordinates of
        // the card's window before they are compared.
        const auto inHolder = [&](QWidget* w) { return QRect(w->mapTo(holder, QPoint(0, 0)), w->size()); };
        for (QWidget* b : {static_cast<QWidget*>(card->cancelButton()), static_cast<QWidget*>(card->saveButton())}) {
            EXPECT_LE(inHolder(b).bottom(), holder->height() - 1) << "a button of the card lies outside it";
            for (QAbstractButton* row : card->rows())
                EXPECT_FALSE(inHolder(b).intersects(inHolder(row))) << row->accessibleName().toStdString();
        }
    }
    readsInBothLooks(QStringLiteral("rename"));
    // Cancelling may hide the card or delete it. QPointer turns null on deletion, so the wait
    // below handles both, where the plain pointer could be left dangling.
    const QPointer<QWidget> openCard(card);
    QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !openCard || !openCard->isVisible(); }, 5000));

    // The trim sheet.
    ASSERT_TRUE(pressButton(QStringLiteral("More actions")));
    // The entry has to be a QAbstractButton to be found, and its name ends in the single ellipsis
    // character, which three dots would not match.
    ASSERT_TRUE(pressButton(QStringLiteral("Trim\u2026")));
    ASSERT_TRUE(waitUntil([] { return findButton(QStringLiteral("Keep selection")) != nullptr; }));
    settle();
    // Its buttons are the page's own, which draw in the look's tokens.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->windowTitle() != QStringLiteral("Trim recording")) continue;
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
            EXPECT_NE(qobject_cast<StudioButton*>(b), nullptr) << b->text().toStdString() << " is a native button";
        }
    }
    readsInBothLooks(QStringLiteral("trim"));
    ASSERT_TRUE(pressButton(QStringLiteral("Cancel")));
    // "Keep selection" stands for the sheet itself: its arrival above showed the sheet open, and
    // its absence here shows it closed.
    ASSERT_TRUE(waitUntil([] { return findButton(QStringLiteral("Keep selection")) == nullptr; }, 5000));

    // The look is a stored setting, so it is put back to the system's for whatever runs next.
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

}  // namespace
}  // namespace vd::app
