// The floating overlays on the offscreen platform: the dictation pill, the
// suggestion prompt, the to-do card and the recording reminder banner.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemView>
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

#include "app/DesignSystem/BuddyView.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/HUDPillView.hpp"
#include "app/dictation/view/overlays/DadezHUDController.hpp"
#include "app/Meetings/Session/view/RecordingReminderBannerView.hpp"
#include "app/dictation/view/overlays/SuggestionHUDController.hpp"
#include "app/dictation/view/overlays/TodoConfirmHUDController.hpp"
#include "app/shell/Modes.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {
namespace {

using Look = DictationOverlay::Look;

// Lets fades and queued deletions finish.
void settle(int ms = 300) { QTest::qWait(ms); }

// Fires a pending one-shot timer now.
void fireNow(QTimer* timer) {
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    timer->start(0);
    QTest::qWait(50);
}

TEST(DictationOverlay, LooksFollowTheState) {
    DadezHUDController hud;
    vd::test::LogCapture log;
    hud.show(Look::todo);
    EXPECT_TRUE(hud.panel()->isVisible());
    EXPECT_EQ(hud.panel()->size(), QSize(144, 34));
    EXPECT_EQ(hud.waveform()->barColor, HUDPalette::todo());
    EXPECT_TRUE(hud.waveform()->timerRunning());
    EXPECT_FALSE(hud.processing()->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(hud.panel()->geometry().bottom() + 1, screen.bottom() + 1 - 80);
    const QRect f = hud.panel()->frameGeometry();
    EXPECT_TRUE(log.contains("HUD show todo \u2014 visible=true frame=(" + std::to_string(f.x()) + ", " +
                             std::to_string(f.y()) + ", 144, 34)"));

    hud.show(Look::working);
    EXPECT_TRUE(hud.processing()->isVisible());
    EXPECT_FALSE(hud.waveform()->isVisible());
    EXPECT_FALSE(hud.waveform()->timerRunning());
    EXPECT_EQ(hud.waveform()->barColor, HUDPalette::todo()) << "working keeps the last bar colour";
    EXPECT_EQ(hud.buddy()->mode(), BuddyView::Mode::thinking);

    hud.update(3.0f);
    EXPECT_DOUBLE_EQ(hud.waveform()->targetLevel, 1.0);
    hud.waveform()->targetLevel = 0.4;
    hud.update(-0.2f);
    EXPECT_DOUBLE_EQ(hud.waveform()->targetLevel, 0.4) << "levels only raise the target";

    hud.hide();
    settle();
    EXPECT_FALSE(hud.panel()->isVisible());
    EXPECT_EQ(hud.waveform()->displayLevel, 0);
    EXPECT_FALSE(hud.waveform()->timerRunning());
    EXPECT_FALSE(hud.buddy()->isRunning());
}

TEST(DictationOverlay, MessagesTintShakeAndHideThemselves) {
    DadezHUDController hud;
    hud.flashMessage("");
    EXPECT_EQ(hud.pillWidth(), 144);
    EXPECT_TRUE(hud.pill()->errorTint());
    EXPECT_EQ(hud.pill()->fillColor(), HUDPalette::errorFill());
    hud.flashMessage(std::string(300, 'W'));
    EXPECT_EQ(hud.pillWidth(), 480);
    EXPECT_TRUE(hud.message()->text().endsWith(QChar(0x2026))) << "a long message is cut at the tail";
    EXPECT_TRUE(hud.hidePending());

    // Showing a look during the message removes it and its pending hide.
    hud.show(Look::dictate);
    EXPECT_FALSE(hud.pill()->errorTint());
    EXPECT_FALSE(hud.message()->isVisible());
    EXPECT_FALSE(hud.hidePending());
    EXPECT_EQ(hud.waveform()->barColor, HUDPalette::ink());
    EXPECT_EQ(hud.pillWidth(), 144);

    hud.flashMessage("Timed out \u2014 try again");
    QTest::qWait(DadezHUDController::messageMs + 400);
    EXPECT_FALSE(hud.panel()->isVisible()) << "the message did not hide itself";
}

TEST(DictationOverlay, ShortMessagesShowWholeInAnyFont) {
    // Fractional advances are where a rounded width used to cut the tail.
    const QStringList texts = {"No sound from the mic — opening Mic Check…", "Added ✓  Hello world (filed)",
                               "Timed out — try again"};
    for (const double size : {11.0, 12.0, 12.5, 13.3}) {
        QFont font = Studio::font(size, Studio::Weight::medium);
        font.setHintingPreference(QFont::PreferNoHinting);
        for (const QString& text : texts) {
            EXPECT_EQ(fittedText(font, text, textWidth(font, text)), text) << size << text.toStdString();
            EXPECT_TRUE(fittedText(font, text, textWidth(font, text) / 2).endsWith(QChar(0x2026)));
        }
    }
    DadezHUDController hud;
    hud.flashMessage("No sound from the mic — opening Mic Check…");
    EXPECT_EQ(hud.message()->text(), "No sound from the mic — opening Mic Check…");
    TodoConfirmHUDController card;
    card.flashAdded("Hello world (filed)");
    EXPECT_EQ(card.flashLabel()->text(), "Added ✓  Hello world (filed)");
}

TEST(SuggestionPrompt, OffersTheWordAndRunsAddOnce) {
    SuggestionHUDController prompt;
    int accepted = 0;
    prompt.present("Zorblat", std::nullopt, [&] { ++accepted; });
    EXPECT_EQ(prompt.label()->text(), QString("Add \u201CZorblat\u201D to dictionary?"));
    const int natural = textWidth(prompt.label()->font(), prompt.label()->text());
    EXPECT_EQ(prompt.panel()->width(), std::clamp(natural + 84, 200, 440));
    EXPECT_EQ(prompt.panel()->height(), 40);
    EXPECT_EQ(prompt.addButton()->size(), QSize(48, 22));
    EXPECT_EQ(prompt.panel()->input(), FloatingPanel::Input::clicks) << "the prompt must not take focus";
    QPointer<QTimer> firstTimer = prompt.hideTimer();

    prompt.present("x", std::string("Hi"), [&] { accepted += 1000; });
    EXPECT_EQ(prompt.panel()->width(), 200) << "a short message gives the narrowest prompt";
    prompt.present("x", std::string(200, 'y'), [&] { accepted += 10; });
    EXPECT_EQ(prompt.panel()->width(), 440);
    EXPECT_TRUE(prompt.label()->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(!firstTimer || !firstTimer->isActive()) << "the first prompt's timer can still close the second";

    prompt.addButton()->click();
    prompt.accept();  // a second click while fading does nothing
    settle();
    EXPECT_EQ(accepted, 10);
    EXPECT_FALSE(prompt.panel());

    prompt.present("Quix", std::nullopt, [&] { accepted += 100; });
    fireNow(prompt.hideTimer());
    settle();
    EXPECT_FALSE(prompt.panel());
    EXPECT_EQ(accepted, 10) << "letting the prompt expire ran its closure";
    prompt.dismiss(true);  // nothing shown: nothing happens
}

TodoDraft sampleDraft() { return sampleTodo(); }

TEST(TodoCard, TheSummaryLine) {
    const QDateTime now(QDate(2026, 12, 17), QTime(10, 0), QTimeZone::utc());
    EXPECT_EQ(TodoConfirmHUDController::metaLine(sampleDraft(), now),
              "Todo \u00B7 Due Fri, Jul 17 \u00B7 Remind Fri, Jul 17 7:00\u202FPM \u00B7 High priority \u00B7 Vellumox");
    TodoDraft plain;
    plain.title = "x";
    plain.priority = "medium";
    EXPECT_EQ(TodoConfirmHUDController::metaLine(plain, now), "Todo");
    plain.priority = "critical";
    plain.dueDate = "2026-07-17";  // a bare date does not read
    EXPECT_EQ(TodoConfirmHUDController::metaLine(plain, now), "Todo \u00B7 Critical priority");

    const QDateTime today(QDate(2026, 12, 17), QTime(19, 0), QTimeZone::utc());
    EXPECT_EQ(TodoConfirmHUDController::reminderDisplay(today, now), "7:00\u202FPM");
    EXPECT_EQ(TodoConfirmHUDController::reminderDisplay(today.addDays(1), now), "Tomorrow 7:00\u202FPM");
    for (const char* due : {"2026-07-17T00:00:00", "2026-07-17T00:00:00Z", "2026-07-17T00:00:00.250Z"}) {
        const auto read = TodoConfirmHUDController::parseDueDate(std::string(due));
        ASSERT_TRUE(read) << due;
        EXPECT_EQ(read->date(), QDate(2026, 7, 17));
        EXPECT_EQ(read->time(), QTime(0, 0));
    }
    EXPECT_TRUE(TodoConfirmHUDController::parseReminder(std::string("2026-07-17T19:00:00.5Z")));
    EXPECT_FALSE(TodoConfirmHUDController::parseReminder(std::string("2026-07-17T19:00:00")));
    EXPECT_EQ(TodoConfirmHUDController::reminderWireText(QDateTime(QDate(2026, 7, 17), QTime(9, 30), QTimeZone(7200))),
              "2026-07-17T07:30:00Z");
    EXPECT_EQ(TodoConfirmHUDController::defaultReminder(QDateTime(QDate(2026, 1, 1), QTime(10, 20, 30))).time(),
              QTime(12, 0));
    EXPECT_EQ(TodoConfirmHUDController::defaultReminder(QDateTime(QDate(2026, 1, 1), QTime(9, 0))).time(),
              QTime(10, 0));
}

// A reminder is set to the minute: the card says hours and minutes in the
// locale's own short style, never seconds (Qt's short style for the C
// locale has them), with the locale's words for the time of day.
TEST(TodoCard, TheReminderTimeIsHoursAndMinutesInTheLocalesStyle) {
    const QLocale before;
    struct Case {
        QLocale locale;
        QTime at;
        QString shown;
    };
    const std::vector<Case> cases{
        {QLocale::c(), QTime(19, 0), "19:00"},
        {QLocale::c(), QTime(7, 5, 30), "07:05"},
        {QLocale(QLocale::English, QLocale::UnitedStates), QTime(19, 0), "7:00\u202FPM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QTime(19, 0), "19:00"},
        {QLocale(QLocale::German, QLocale::Germany), QTime(19, 0, 59), "19:00"},
        {QLocale(QLocale::Finnish, QLocale::Finland), QTime(19, 0), "19.00"},
        {QLocale(QLocale::Bulgarian, QLocale::Bulgaria), QTime(19, 0), "19:00 \u0447."},
        {QLocale(QLocale::Korean, QLocale::SouthKorea), QTime(19, 0), "\uC624\uD6C4 7:00"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), QTime(19, 0),
         "\u665A\u4E0A7:00"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        const QDateTime now(QDate(2026, 12, 17), QTime(6, 0));
        const QDateTime reminder(QDate(2026, 12, 17), c.at);
        EXPECT_EQ(TodoConfirmHUDController::reminderDisplay(reminder, now), c.shown.toStdString())
            << c.locale.name().toStdString() << " at " << c.at.toString().toStdString();
        EXPECT_EQ(TodoConfirmHUDController::reminderDisplay(reminder.addDays(1), now),
                  "Tomorrow " + c.shown.toStdString())
            << c.locale.name().toStdString();
    }
    QLocale::setDefault(before);
}

TEST(TodoCard, ConfirmEditAndFlashFaces) {
    TodoConfirmHUDController card;
    int closed = 0;
    card.setHandlers({}, [&] { ++closed; });
    std::vector<TodoDraft> confirmed;
    card.present(sampleDraft(), [&](const TodoDraft& d) { confirmed.push_back(d); });
    EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::confirm);
    EXPECT_EQ(card.panel()->height(), 56);
    EXPECT_GE(card.panel()->width(), 340);
    EXPECT_LE(card.panel()->width(), 560);

    // The confirm face files the draft exactly as it came.
    card.confirmTapped();
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], sampleDraft());
    EXPECT_EQ(closed, 1);
    card.confirmTapped();
    EXPECT_EQ(confirmed.size(), 1u) << "a closed card filed again";

    card.present(sampleDraft(), [&](const TodoDraft& d) { confirmed.push_back(d); });
    card.beginEditing();
    EXPECT_EQ(closed, 1) << "switching faces is not closing";
    ASSERT_EQ(card.face(), TodoConfirmHUDController::Face::edit);
    EXPECT_EQ(card.panel()->size(), QSize(720, 104));
    EXPECT_EQ(card.priorityPopup()->currentText(), "High");
    EXPECT_TRUE(card.dueCheckbox()->isChecked());
    EXPECT_TRUE(card.remindCheckbox()->isChecked());
    EXPECT_EQ(card.datePicker()->date(), QDate(2026, 7, 17));
    EXPECT_EQ(card.remindPicker()->dateTime().time(), QTime(19, 0));
    EXPECT_FALSE(card.hideTimer()) << "the edit face never closes by itself";

    card.titleField()->setText("   ");
    card.priorityPopup()->setCurrentIndex(3);
    card.dueCheckbox()->setChecked(false);
    EXPECT_FALSE(card.datePicker()->isEnabled());
    card.confirmTapped();
    ASSERT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(confirmed[1].title, sampleDraft().title) << "an empty field keeps the draft's title";
    EXPECT_EQ(confirmed[1].priority, "urgent");
    EXPECT_FALSE(confirmed[1].dueDate);
    EXPECT_EQ(confirmed[1].reminderDate, "2026-07-17T19:00:00Z");
    EXPECT_EQ(confirmed[1].category, "Vellumox");

    // A priority outside the list shows as is but saves as medium from the edit face.
    TodoDraft odd = sampleDraft();
    odd.priority = "critical";
    card.present(odd, [&](const TodoDraft& d) { confirmed.push_back(d); });
    card.showEditContent();
    card.titleField()->setText("  Call the bank  ");
    card.confirmTapped();
    EXPECT_EQ(confirmed.back().priority, "medium");
    EXPECT_EQ(confirmed.back().title, "Call the bank");
    EXPECT_EQ(confirmed.back().dueDate, "2026-07-17T00:00:00");

    // A due date or reminder the card cannot read goes back as it came when
    // only the title is edited; a date the user sets, or ticks on, is sent.
    struct Case {
        std::optional<std::string> due, reminder;
        std::function<void(TodoConfirmHUDController&)> edit;
        std::optional<std::string> dueSent, reminderSent;
    };
    const std::vector<Case> cases = {
        {"2026-07-17", "2026-07-17T19:00:00", {}, "2026-07-17", "2026-07-17T19:00:00"},
        {"", "tomorrow", {}, "", "tomorrow"},
        {"2026-07-17", "2026-07-17T19:00:00",
         [](TodoConfirmHUDController& c) {
             c.datePicker()->setDate(QDate(2026, 8, 3));
             c.remindPicker()->setDateTime(QDateTime(QDate(2026, 8, 3), QTime(9, 0), QTimeZone::utc()));
         },
         "2026-08-03T00:00:00", "2026-08-03T09:00:00Z"},
        {std::nullopt, std::nullopt,
         [](TodoConfirmHUDController& c) {
             c.dueCheckbox()->setChecked(true);
             c.datePicker()->setDate(QDate(2026, 8, 3));
         },
         "2026-08-03T00:00:00", std::nullopt},
        {"2026-07-17", "2026-07-17T19:00:00", [](TodoConfirmHUDController& c) { c.dueCheckbox()->setChecked(false); },
         std::nullopt, "2026-07-17T19:00:00"},
    };
    for (const auto& c : cases) {
        TodoDraft loose = sampleDraft();
        loose.dueDate = c.due;
        loose.reminderDate = c.reminder;
        card.present(loose, [&](const TodoDraft& d) { confirmed.push_back(d); });
        card.beginEditing();
        card.titleField()->setText("Call the bank");
        if (c.edit) c.edit(card);
        card.confirmTapped();
        EXPECT_EQ(confirmed.back().title, "Call the bank");
        EXPECT_EQ(confirmed.back().dueDate, c.dueSent) << c.due.value_or("(none)");
        EXPECT_EQ(confirmed.back().reminderDate, c.reminderSent) << c.reminder.value_or("(none)");
    }

    // The confirm face times out without filing.
    card.present(sampleDraft(), [&](const TodoDraft& d) { confirmed.push_back(d); });
    const auto before = confirmed.size();
    fireNow(card.hideTimer());
    settle();
    EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::hidden);
    EXPECT_EQ(confirmed.size(), before);

    card.flashAdded(std::string(400, 'T'));
    EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::flash);
    EXPECT_EQ(card.panel()->size(), QSize(440, 36));
    EXPECT_TRUE(card.flashLabel()->text().startsWith(QString("Added \u2713  ")));
    card.flashAdded("ok");
    EXPECT_EQ(card.panel()->width(), 160);
    fireNow(card.hideTimer());
    settle();
    EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::hidden);
}

// Why an earlier filing failed, shown on the card that offers the to-do
// again: whole (the longest the filing's message gets: a service reply of
// 200 characters and the advice), below the row the buttons keep, and gone
// with the card.
TEST(TodoCard, ANoteShowsWholeBelowTheButtonsAndGoesWithTheCard) {
    TodoConfirmHUDController card;
    std::vector<TodoDraft> confirmed;
    card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, {});
    const std::string note = "Couldn't add todo: HTTP 502: " + std::string(200, 'x') +
                             ". The todo may already have been added: look in your to-dos before adding it again.";
    card.setDraft(sampleDraft());
    card.setNote(note);
    card.showConfirmContent();
    ASSERT_EQ(card.face(), TodoConfirmHUDController::Face::confirm);
    QLabel* shown = card.noteLabel();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text().toStdString(), note) << "the note is cut";
    const QRect at = shown->geometry();
    EXPECT_GE(at.height(), shown->heightForWidth(at.width())) << "lines of the note fall off";
    EXPECT_GT(at.height(), QFontMetrics(shown->font()).height() * 2) << "the note is on one line";
    EXPECT_LE(at.bottom() + 6, card.panel()->height()) << "the note runs off the card";
    EXPECT_GT(card.panel()->height(), 56);
    auto buttons = card.panel()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    for (auto* button : buttons) EXPECT_LT(button->geometry().bottom(), at.top()) << button->text().toStdString();
    EXPECT_TRUE(card.panel()->windowTitle().toStdString().ends_with(note)) << "a screen reader is not told";

    // "Add" files the draft as it came; the note is not part of it.
    auto add = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->text() == "Add"; });
    ASSERT_NE(add, buttons.end());
    QTest::mouseClick(*add, Qt::LeftButton);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], sampleDraft());
    settle();

    // The next to-do comes without it.
    card.setDraft(sampleDraft());
    card.showConfirmContent();
    EXPECT_EQ(card.noteLabel(), nullptr);
    EXPECT_EQ(card.panel()->height(), 56);
    EXPECT_EQ(card.panel()->windowTitle().toStdString(), "Spoken to-do: " + sampleDraft().title);
}

// A to-do that came back after its filing failed, opened in the edit face:
// the note stays in view, the title shows whole over the lines it needs,
// and what is saved is what the card shows. Long ones grow the card to a
// limit, past which they scroll; a fresh card's edit face is as it was.
TEST(TodoCard, TheEditFaceOfAReturnedToDoKeepsItsNoteAndShowsItWhole) {
    using Face = TodoConfirmHUDController::Face;
    const auto findButton = [](QWidget* panel, const QString& text) -> QPushButton* {
        for (auto* b : panel->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    };
    const std::string shortNote =
        "Couldn't add todo: Vellumox's reply was cut off. The todo may already have been added: look in your "
        "to-dos before adding it again.";
    std::string longNote = shortNote;
    for (int i = 0; i < 60; ++i) longNote += " The service said more about it.";
    const std::string longTitle =
        "Call Bob about the lunch on Friday, and ask him whether the room on the third floor is free for the "
        "review of the quarter's figures with the whole team";
    struct Case {
        const char* name;
        std::string title, note;
        bool titleScrolls, noteScrolls;
    };
    const Case cases[] = {
        {"a fresh card", sampleDraft().title, "", false, false},
        {"a returned card", sampleDraft().title, shortNote, false, false},
        {"a long title and a long note", longTitle, longNote, false, true},
        {"a title longer than the card shows", std::string(40, ' ') + longTitle + " " + longTitle + " " + longTitle +
                                                    " " + longTitle,
         shortNote, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TodoConfirmHUDController card;
        std::vector<TodoDraft> confirmed;
        card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, {});
        TodoDraft draft = sampleDraft();
        draft.title = c.title;
        card.setDraft(draft);
        card.setNote(c.note);
        card.showConfirmContent();
        ASSERT_EQ(card.face(), Face::confirm);
        QPushButton* edit = findButton(card.panel(), "Edit");
        ASSERT_NE(edit, nullptr);
        QTest::mouseClick(edit, Qt::LeftButton);
        ASSERT_EQ(card.face(), Face::edit);
        QWidget* panel = card.panel();
        VD_WAIT_TRUE(panel->isVisible(), 2000);
        QCoreApplication::processEvents();

        EXPECT_EQ(card.titleField()->toPlainText().toStdString(), c.title) << "the title is cut";
        const auto* titleBar = card.titleField()->verticalScrollBar();
        EXPECT_EQ(titleBar->maximum() > 0, c.titleScrolls);
        EXPECT_EQ(panel->width(), 720);
        if (c.note.empty()) {
            EXPECT_EQ(card.noteView(), nullptr);
            if (c.title == sampleDraft().title) { EXPECT_EQ(panel->size(), QSize(720, 104)); }
        } else {
            ASSERT_NE(card.noteView(), nullptr) << "the note is gone from the edit face";
            ASSERT_NE(card.noteLabel(), nullptr);
            EXPECT_TRUE(card.noteView()->isVisible());
            EXPECT_EQ(card.noteLabel()->text().toStdString(), c.note);
            EXPECT_EQ(panel->accessibleDescription().toStdString(), c.note) << "a screen reader is not told";
            const QRect view = card.noteView()->geometry();
            EXPECT_LE(view.bottom(), panel->height()) << "the note runs off the card";
            EXPECT_EQ(card.noteView()->verticalScrollBar()->maximum() > 0, c.noteScrolls)
                << "the note is cut instead of scrolled, or scrolls though it fits";
            for (auto* control : {static_cast<QWidget*>(card.priorityPopup()), static_cast<QWidget*>(card.remindPicker())})
                EXPECT_LT(control->mapTo(panel, QPoint(0, control->height())).y(), view.top() + 1);
            EXPECT_GT(panel->height(), 104);
        }
        // Grown to a limit: never taller than the lines it shows of each.
        const int titleLine = QFontMetrics(card.titleField()->font()).lineSpacing();
        const int noteLine = QFontMetrics(Studio::font(11, Studio::Weight::regular)).lineSpacing();
        EXPECT_LE(panel->height(), 104 + TodoConfirmHUDController::titleLinesShown * titleLine +
                                       TodoConfirmHUDController::noteLinesShown * noteLine + 10);
        if (c.titleScrolls || c.noteScrolls) { EXPECT_GE(panel->height(), 104 + 40); }
        EXPECT_EQ(QApplication::focusWidget(), card.titleField()) << "typing does not go to the title";

        // What the card shows is what it would hand on, and what Save hands on.
        card.titleField()->setPlainText(QString::fromStdString(c.title) + " soon");
        ASSERT_TRUE(card.shownDraft().has_value());
        const std::string edited = vd::unicode::trimWhitespace(c.title + " soon");
        EXPECT_EQ(card.shownDraft()->title, edited);
        QTest::keyClick(card.titleField(), Qt::Key_Return);
        ASSERT_EQ(confirmed.size(), 1u) << "Return in the title did not file it once";
        EXPECT_EQ(confirmed[0].title, edited);
        EXPECT_EQ(confirmed[0].priority, "high");
        EXPECT_EQ(card.face(), Face::hidden);
        EXPECT_FALSE(card.shownDraft());
        settle();
    }
}

// Out of the edit face without saving: Cancel and Escape close it and hand
// nothing on; a line break pasted into the title is not sent as one; the
// title grows the card as it is typed, its bottom edge staying where it is.
TEST(TodoCard, TheEditFaceGrowsAsTheTitleIsTypedAndClosesWithoutFilingOnCancel) {
    TodoConfirmHUDController card;
    std::vector<TodoDraft> confirmed;
    int closed = 0;
    card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, [&] { ++closed; });
    for (const auto key : {Qt::Key_Escape, Qt::Key_unknown}) {
        card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, [&] { ++closed; });
        card.setDraft(sampleDraft());
        card.setNote("Couldn't add todo: Vellumox didn't answer in time.");
        card.showConfirmContent();
        card.beginEditing();
        ASSERT_EQ(card.face(), TodoConfirmHUDController::Face::edit);
        VD_WAIT_TRUE(card.panel()->isVisible(), 2000);
        const QRect before = card.panel()->geometry();
        card.titleField()->setPlainText(QString::fromStdString(sampleDraft().title + " " + std::string(300, 'w')));
        const QRect after = card.panel()->geometry();
        EXPECT_GT(after.height(), before.height()) << "a longer title did not grow the card";
        EXPECT_EQ(after.bottom(), before.bottom());
        EXPECT_EQ(after.width(), 720);
        if (key == Qt::Key_Escape) {
            QTest::keyClick(card.titleField(), key);
        } else {
            QPushButton* cancel = nullptr;
            for (auto* b : card.panel()->findChildren<QPushButton*>())
                if (b->text() == "Cancel") cancel = b;
            ASSERT_NE(cancel, nullptr);
            VD_WAIT_TRUE(cancel->isVisible() && cancel->width() > 0, 2000);
            cancel->click();
        }
        EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::hidden);
        EXPECT_TRUE(confirmed.empty());
        settle();
    }
    EXPECT_EQ(closed, 2);

    card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, {});
    card.setDraft(sampleDraft());
    card.beginEditing();
    card.titleField()->setPlainText("  Call Bob\nabout lunch\r\n ");
    card.confirmTapped();
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].title, "Call Bob about lunch");
}

TEST(TodoCard, ShowsTheServicesWordsAsTheyAreNotAsMarkup) {
    // Text that looks like markup is shown as written, not rendered: what
    // the card shows is what it files.
    TodoConfirmHUDController card;
    TodoDraft draft = sampleDraft();
    draft.title = "Fix the <div> <b>alignment</b>";
    draft.category = "<i>Ops</i>";
    card.present(draft, [](const TodoDraft&) {});
    const auto shows = [](QLabel* label, const QString& text) {
        return label->sizeHint().width() >= QFontMetrics(label->font()).horizontalAdvance(text) &&
               label->sizeHint().height() <= QFontMetrics(label->font()).height() + 2;
    };
    EXPECT_TRUE(shows(card.titleLabel(), QString::fromStdString(draft.title))) << card.titleLabel()->sizeHint().width();
    EXPECT_TRUE(shows(card.summaryLabel(), QStringLiteral("<i>Ops</i>")));
    card.flashAdded("<br>x<br>y");
    EXPECT_TRUE(shows(card.flashLabel(), QStringLiteral("Added \u2713  <br>x<br>y")));
}

// A to-do the user already asked to file, back on the card after the filing
// failed, is theirs to add, edit or drop: it never closes by itself, so it
// shows no draining bar either. A fresh draft keeps its 15 s.
TEST(TodoCard, ACardThatCameBackWaitsForTheUserAFreshOneTimesOut) {
    struct Case {
        const char* what;
        std::string note;
        bool closesItself;
    };
    for (const Case& c : {Case{"a fresh draft", "", true},
                          Case{"a to-do whose filing failed", "Couldn't add todo: Vellumox is unavailable.", false}}) {
        SCOPED_TRACE(c.what);
        TodoConfirmHUDController card;
        std::vector<TodoDraft> confirmed;
        card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, {});
        card.setDraft(sampleDraft());
        card.setNote(c.note);
        card.showConfirmContent();
        ASSERT_EQ(card.face(), TodoConfirmHUDController::Face::confirm);
        const auto bars = card.panel()->findChildren<TimerBar*>();
        if (c.closesItself) {
            ASSERT_NE(card.hideTimer(), nullptr);
            EXPECT_EQ(card.hideTimer()->interval(), TodoConfirmHUDController::confirmLifetimeMs);
            EXPECT_EQ(bars.size(), 1);
            fireNow(card.hideTimer());
            settle();
            EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::hidden);
            EXPECT_TRUE(confirmed.empty());
            continue;
        }
        EXPECT_EQ(card.hideTimer(), nullptr) << "the card that came back closes by itself";
        EXPECT_TRUE(bars.isEmpty()) << "a bar drains on a card that does not close";
        // Edit and back out of it: the edit face never closed by itself
        // either; Add from a fresh showing files it.
        card.beginEditing();
        EXPECT_EQ(card.hideTimer(), nullptr);
        card.confirmTapped();
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_EQ(confirmed[0], sampleDraft());
    }
}

// The edit face's priority list opens in a window of its own: it must be as
// dark as the card it drops from, whatever the application's look.
TEST(TodoCard, ThePriorityListIsDarkLikeTheCardInTheLightLook) {
    DadezAppearance::store(QStringLiteral("light"));
    DadezAppearance::apply();
    TodoConfirmHUDController card;
    card.setHandlers([](const TodoDraft&) {}, {});
    card.setDraft(sampleDraft());
    card.beginEditing();
    VD_WAIT_TRUE(card.panel()->isVisible(), 2000);
    QComboBox* priority = card.priorityPopup();
    priority->showPopup();
    QWidget* list = priority->view()->window();
    VD_WAIT_TRUE(list->isVisible() && priority->view()->width() > 0, 2000);
    QTest::qWait(100);
    const QImage shot = priority->view()->grab().toImage();
    double lightness = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) lightness += shot.pixelColor(x, y).lightnessF();
    lightness /= std::max(1, shot.width() * shot.height());
    EXPECT_LT(lightness, 0.4) << "the list draws light on the dark card";
    // Its entries read light on it.
    const QColor text = priority->view()->palette().color(QPalette::Text);
    EXPECT_GT(text.lightnessF(), 0.6) << text.name().toStdString();
    priority->hidePopup();
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

// Return picks an entry of the open priority list and only that: the key
// that closes the list must not reach the title and file the to-do while
// the user is still choosing. Sent to the card's window, as an X server
// sends it when the list could not take the keyboard from the card (the
// toolkit hands it on to the open list).
TEST(TodoCard, ReturnInThePriorityListChoosesWithoutFiling) {
    std::vector<TodoDraft> confirmed;
    TodoConfirmHUDController card;
    card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, {});
    TodoDraft draft = sampleDraft();
    draft.priority = "medium";
    card.setDraft(draft);
    card.beginEditing();
    VD_WAIT_TRUE(card.panel()->isVisible(), 2000);
    card.titleField()->setFocus();
    QComboBox* priority = card.priorityPopup();
    priority->showPopup();
    QWidget* list = priority->view()->window();
    VD_WAIT_TRUE(list->isVisible(), 2000);
    QTest::keyClick(card.panel()->windowHandle(), Qt::Key_Down);
    QTest::keyClick(card.panel()->windowHandle(), Qt::Key_Return);
    settle(100);
    EXPECT_FALSE(list->isVisible()) << "Return did not close the list";
    EXPECT_EQ(priority->currentText(), "High");
    EXPECT_TRUE(confirmed.empty()) << "the Return that chose a priority filed the to-do";
    EXPECT_EQ(card.face(), TodoConfirmHUDController::Face::edit);
    // The next Return, in the title, files it with what was chosen.
    QTest::keyClick(card.panel()->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].priority, "high");
    settle();
}

// Escape closes the open priority list and only that: the card and the
// to-do on it stay, as the user asked to leave the list, not the card.
TEST(TodoCard, EscapeInThePriorityListClosesOnlyTheList) {
    std::vector<TodoDraft> confirmed;
    bool closed = false;
    TodoConfirmHUDController card;
    card.setHandlers([&](const TodoDraft& d) { confirmed.push_back(d); }, [&] { closed = true; });
    card.setDraft(sampleDraft());
    card.beginEditing();
    VD_WAIT_TRUE(card.panel()->isVisible(), 2000);
    card.titleField()->setFocus();
    QComboBox* priority = card.priorityPopup();
    priority->showPopup();
    QWidget* list = priority->view()->window();
    VD_WAIT_TRUE(list->isVisible(), 2000);
    QTest::keyClick(card.panel()->windowHandle(), Qt::Key_Escape);
    settle(100);
    EXPECT_FALSE(list->isVisible()) << "Escape did not close the list";
    EXPECT_FALSE(closed) << "the Escape that closed the list dropped the to-do";
    ASSERT_EQ(card.face(), TodoConfirmHUDController::Face::edit);
    // The next Escape leaves the card.
    QTest::keyClick(card.panel()->windowHandle(), Qt::Key_Escape);
    settle(100);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(confirmed.empty());
}

// Why the filing failed can be copied off the card: the note selects with
// the pointer on both faces, without the note taking the keyboard (the edit
// face's title keeps it), and its menu copies the selection, or the whole
// note when nothing is selected.
TEST(TodoCard, TheNoteSelectsAndCopiesWithoutTakingTheKeyboard) {
    const std::string note = "Couldn't add todo: HTTP 502: the gateway is down.";
    // Copies through the note's own menu, as a right click opens it.
    const auto copyFromMenu = [](QLabel* label) {
        QApplication::clipboard()->clear();
        const QPoint at(4, 4);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
        QApplication::sendEvent(label, &click);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return std::string("(no menu)");
        EXPECT_LT(menu->palette().color(QPalette::Window).lightnessF(), 0.3) << "the menu draws light on the dark card";
        QAction* copy = nullptr;
        for (auto* action : menu->actions())
            if (action->text() == "Copy") copy = action;
        if (!copy) return std::string("(no Copy)");
        copy->trigger();
        menu->close();
        return QApplication::clipboard()->text().toStdString();
    };
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edit face" : "confirm face");
        TodoConfirmHUDController card;
        card.setHandlers([](const TodoDraft&) {}, {});
        card.setDraft(sampleDraft());
        card.setNote(note);
        card.showConfirmContent();
        if (edit) card.beginEditing();
        VD_WAIT_TRUE(card.panel()->isVisible(), 2000);
        QLabel* shown = card.noteLabel();
        ASSERT_NE(shown, nullptr);
        VD_WAIT_TRUE(shown->isVisible() && shown->width() > 0, 2000);
        EXPECT_EQ(copyFromMenu(shown), note) << "nothing selected copies the whole note";
        QWidget* focusBefore = card.panel()->focusWidget();
        if (edit) { EXPECT_EQ(focusBefore, card.titleField()); }
        const int y = QFontMetrics(shown->font()).height() / 2;
        QTest::mousePress(shown, Qt::LeftButton, {}, QPoint(1, y));
        QTest::mouseMove(shown, QPoint(shown->width() / 3, y));
        QTest::mouseRelease(shown, Qt::LeftButton, {}, QPoint(shown->width() / 3, y));
        ASSERT_TRUE(shown->hasSelectedText()) << "the note does not select";
        const std::string selected = shown->selectedText().toStdString();
        EXPECT_TRUE(note.starts_with(selected) && selected.size() < note.size()) << selected;
        EXPECT_FALSE(shown->hasFocus()) << "selecting the note took the keyboard";
        EXPECT_EQ(card.panel()->focusWidget(), focusBefore) << "the keyboard moved to the note";
        EXPECT_EQ(copyFromMenu(shown), selected);
        card.dismiss(false);
        settle();
    }
}

TEST(ReminderBanner, AsksAndStopsOnce) {
    RecordingReminderBannerView banner;
    int stops = 0;
    banner.present(10, [&] { ++stops; });
    EXPECT_EQ(banner.subtitle()->text(), QString("Quiet for 10 min \u2014 did you forget to stop?"));
    EXPECT_EQ(banner.panel()->size(), QSize(470, 56));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(banner.panel()->y(), screen.y() + 16);

    banner.present(12, [&] { stops += 10; });  // the first closure can no longer run
    banner.keepTapped();
    EXPECT_EQ(stops, 0);
    banner.present(15, [&] { ++stops; });
    banner.stopTapped();
    banner.stopTapped();
    banner.dismiss(true);
    settle();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(banner.panel());
}

}  // namespace
}  // namespace vd::app
