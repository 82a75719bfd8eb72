// The transcript room's widgets on the offscreen platform: the tab's
// footer, search, lazily built rows and row controls; the speaker name's
// rename card; the attendee list with its add form.

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/view/MeetingAttendeesView.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptRowView.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"
#include "app/MeetingWorkspace/Transcript/view/VoicesSection.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/app/MeetingWorkspace/Transcript/TranscriptFakes.hpp"
#include "tests/support/AccessibleTree.hpp"

namespace vd::app::workspace::transcript {
namespace {

using vd::test::transcript::segmentAt;

QString accessibleName(QWidget* widget) {
    auto* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

struct TabViewFixture {
    TabViewFixture() {
        naming = vd::test::transcript::signedInNaming();
        TranscriptTabModel::Services s;
        s.naming = naming.get();
        s.copyText = [this](const QString& t) {
            copied = t;
            return true;
        };
        model = std::make_unique<TranscriptTabModel>(s);
    }
    std::unique_ptr<SpeakerNamingModel> naming;
    std::unique_ptr<TranscriptTabModel> model;
    QString copied;
};

StoredMeeting storedOne() {
    StoredMeeting m;
    m.id = "M1";
    m.title = "Weekly";
    m.speakerKeys = {"mic", "s2"};
    return m;
}

TEST(TranscriptTabViewTest, FooterSearchAndRowsFollowTheModel) {
    TabViewFixture f;
    TranscriptTabView view(*f.model);
    view.resize(420, 600);
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("No transcript for this meeting."));
    EXPECT_FALSE(view.copyButton()->isEnabled());
    EXPECT_TRUE(view.mediaButton()->isHidden());

    f.model->showStored(storedOne(), {segmentAt(1'000, "mic", "Hello all"), segmentAt(30'000, "s2", "Hi Ana")});
    view.show();
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("2 voices"));
    EXPECT_FALSE(view.mediaButton()->isHidden());
    EXPECT_EQ(view.mediaButton()->text(), QStringLiteral("Save audio…"));
    EXPECT_EQ(view.builtIndices(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(view.nameButton(0), nullptr);
    ASSERT_NE(view.nameButton(1), nullptr);
    EXPECT_EQ(accessibleName(view.nameButton(1)), QStringLiteral("Name Speaker 2"));
    EXPECT_EQ(accessibleName(view.nameControl(1)), QStringLiteral("Rename Speaker 2"));
    EXPECT_EQ(view.searchField()->placeholderText(), QStringLiteral("Search this call"));

    view.searchField()->setText(QStringLiteral("HI "));
    EXPECT_EQ(view.builtIndices(), (std::vector<std::size_t>{1}));
    view.searchField()->setText(QStringLiteral("zz"));
    EXPECT_TRUE(view.builtIndices().empty());
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("No matches for “zz”."));
    view.searchField()->clear();

    // A click on a row selects it and offers the quote.
    EXPECT_EQ(view.quoteButton(0), nullptr);
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(view.rows()[0]->width() - 4, 4));
    EXPECT_EQ(f.model->selectedBlock(), 0u);
    ASSERT_NE(view.quoteButton(0), nullptr);
    EXPECT_EQ(view.quoteButton(0)->text(), QStringLiteral("Quote in notes"));

    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(view.copyButton()->text(), QStringLiteral("Copied"));
    EXPECT_EQ(f.copied, QStringLiteral("[0:01] Ana Lee: Hello all\n[0:30] Speaker 2: Hi Ana"));
}

// The footer's buttons show their whole labels in the page's side panel
// (400 points wide live, 420 after the meeting), "Save video…" too: none is
// squeezed below what its label needs, and all of them stay inside the tab.
// Where the row has room, as in a wider window, they keep their symbols.
TEST(TranscriptTabViewTest, TheFootersButtonsKeepTheirWholeLabelsInTheSidePanel) {
    for (const int width : {400, 420, 640}) {
        for (const bool video : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (video ? " with video" : " audio only"));
            TabViewFixture f;
            QWidget panel;
            panel.setFixedWidth(width);
            panel.resize(width, 600);
            auto* column = new QVBoxLayout(&panel);
            column->setContentsMargins(0, 0, 0, 0);
            auto* view = new TranscriptTabView(*f.model, {}, &panel);
            column->addWidget(view);
            StoredMeeting meeting = storedOne();
            if (video) meeting.screenClips = std::vector<ScreenCaptureClip>{ScreenCaptureClip{}};
            f.model->showStored(meeting, {segmentAt(1'000, "mic", "Hello all"), segmentAt(30'000, "s2", "Hi Ana")});
            panel.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
            QApplication::processEvents();
            for (StudioButton* button : {view->copyButton(), view->saveButton(), view->mediaButton()}) {
                const std::string label = button->text().toStdString();
                ASSERT_FALSE(button->isHidden()) << label;
                EXPECT_GE(button->width(), button->sizeHint().width()) << label;
                EXPECT_LE(button->mapTo(view, QPoint(button->width(), 0)).x(), view->width()) << label;
                if (width == 640) { EXPECT_FALSE(button->symbol().isEmpty()) << label; }
            }
        }
    }
}

// A live meeting's first rows are laid out before the page has coloured
// their speakers, and a new voice can move another's colour: the rows
// already shown take the page's colours when it gives them.
TEST(TranscriptTabViewTest, RowsTakeAColourGivenAfterThem) {
    TabViewFixture f;
    std::map<std::string, std::uint32_t> colours{{"mic", 0x7EB4F9u}, {"s2", 0x7EB4F9u}};
    TranscriptTabView view(*f.model, [&colours](const std::string& key) { return fixedColor(colours[key]); });
    view.resize(420, 600);
    f.model->showStored(storedOne(), {segmentAt(1'000, "mic", "Hello all"), segmentAt(30'000, "s2", "Hi Ana")});
    view.show();
    ASSERT_NE(view.nameControl(1), nullptr);
    EXPECT_EQ(view.nameControl(1)->color(), fixedColor(0x7EB4F9u));
    colours["s2"] = 0xF1998Fu;
    view.followColors();
    EXPECT_EQ(view.nameControl(0)->color(), fixedColor(0x7EB4F9u));
    EXPECT_EQ(view.nameControl(1)->color(), fixedColor(0xF1998Fu));
}

TEST(TranscriptTabViewTest, ALongTranscriptBuildsOnlyTheFirstRows) {
    TabViewFixture f;
    std::vector<LiveSegment> segments;
    for (int i = 0; i < 600; ++i) segments.push_back(segmentAt(i * 2'000, i % 2 ? "s1" : "mic", "Line"));
    f.model->showStored(storedOne(), segments);
    TranscriptTabView view(*f.model);
    view.resize(420, 600);
    view.show();
    EXPECT_EQ(f.model->visibleRows().size(), 600u);
    EXPECT_LE(view.builtIndices().size(), 24u);
    // Revealing a late row builds up to it.
    f.model->setPendingScrollMs(1'000'000);
    f.model->listAppeared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.readAlong(500) != nullptr; }, 2000));
}

TEST(TranscriptTabViewTest, ASearchAfterScrollingFarRefillsOnlyTheFirstRows) {
    TabViewFixture f;
    std::vector<LiveSegment> segments;
    for (int i = 0; i < 600; ++i)
        segments.push_back(segmentAt(i * 2'000, i % 2 ? "s1" : "mic", "Line " + std::to_string(i)));
    f.model->showStored(storedOne(), segments);
    TranscriptTabView view(*f.model);
    view.resize(420, 600);
    view.show();
    f.model->setPendingScrollMs(1'000'000);
    f.model->listAppeared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.readAlong(500) != nullptr; }, 2000));
    ASSERT_GT(view.builtIndices().size(), 500u);
    // Each keystroke lays out the rows it keeps: the matches start at the
    // top, not as deep as the list had been built.
    f.model->setSearchQuery(QStringLiteral("line 1"));  // 1, 10–19, 100–199
    QApplication::processEvents();
    EXPECT_LE(view.builtIndices().size(), 48u);
    ASSERT_FALSE(view.builtIndices().empty());
    EXPECT_EQ(view.builtIndices().front(), 1u);
}

TEST(TranscriptTabViewTest, AGrowingTranscriptKeepsTheRowsWhoseLookStays) {
    TabViewFixture f;
    f.model->showLive(true, false);
    std::vector<LiveSegment> segments{segmentAt(0, "s1", "First")};
    f.model->setSegments(segments);
    TranscriptTabView view(*f.model);
    view.resize(420, 600);
    view.show();
    SpeakerNameControl* control = view.nameControl(0);
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_NE(control->card(), nullptr);
    segments.push_back(segmentAt(1'000, "s2", "Second"));
    f.model->setSegments(segments);
    EXPECT_EQ(view.builtIndices(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(view.nameControl(0), control);
    EXPECT_NE(control->card(), nullptr);
    EXPECT_EQ(f.naming->renamingAnchor(), QStringLiteral("row-0"));
}

// A live transcript that stopped: its note stands under the last row, and a
// list that follows its end shows it.
TEST(TranscriptTabViewTest, TheStoppedNoteSitsUnderTheLastRowInView) {
    TabViewFixture f;
    f.model->showLive(true, false);
    TranscriptTabView view(*f.model);
    view.resize(420, 600);
    view.show();
    std::vector<LiveSegment> segments;
    const auto inView = [&](QWidget* widget) {
        const QRect onScreen(widget->mapTo(view.list()->viewport(), QPoint(0, 0)), widget->size());
        return view.list()->viewport()->rect().contains(onScreen);
    };
    // Lines arrive one by one, past the list's height: the newest stays in view.
    for (int i = 0; i < 40; ++i) {
        segments.push_back(segmentAt(i * 30'000, i % 2 ? "s1" : "mic", "Line"));
        f.model->setSegments(segments);
        QApplication::processEvents();
    }
    ASSERT_EQ(view.builtIndices().size(), 40u);
    EXPECT_TRUE(inView(view.rows().back()));
    EXPECT_GT(view.list()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(view.endNoteLabel()->isHidden());

    f.model->setLiveTranscriptOff(true);
    QApplication::processEvents();
    QLabel* note = view.endNoteLabel();
    ASSERT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("Live transcription unavailable — recording audio only."));
    EXPECT_TRUE(view.emptyLabel()->isHidden());
    EXPECT_GE(note->y(), view.rows().back()->geometry().bottom());
    EXPECT_TRUE(inView(note));
    EXPECT_TRUE(f.model->followTail());

    // Scrolled back to the top, the reader stays there when it stops.
    f.model->setLiveTranscriptOff(false);
    view.list()->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    f.model->setLiveTranscriptOff(true);
    QApplication::processEvents();
    EXPECT_EQ(view.list()->verticalScrollBar()->value(), 0);
}

// A search shows the blocks that come into view in the row widgets the list
// has: each shows its new block's speaker, time and words, and acts on it.
TEST(TranscriptTabViewTest, ASearchShowsNewBlocksInTheRowsItAlreadyHas) {
    TabViewFixture f;
    StoredMeeting meeting = storedOne();
    meeting.speakerKeys = {"s1", "s2"};
    f.model->showStored(meeting, {segmentAt(1'000, "s1", "Alpha plan"), segmentAt(5'000, "s2", "Beta budget"),
                                  segmentAt(9'000, "s1", "Gamma launch")});
    TranscriptTabView view(*f.model);
    view.resize(420, 600);
    view.show();
    ASSERT_EQ(view.rows().size(), 3u);
    const std::vector<QWidget*> first = view.rows();
    // The words a row shows: painted, or in the editor that took their place.
    const auto words = [&](std::size_t block) {
        QWidget* along = view.readAlong(block);
        if (auto* painted = qobject_cast<TranscriptWords*>(along)) return painted->text();
        const auto labels = along ? along->findChildren<QTextEdit*>() : QList<QTextEdit*>();
        return labels.isEmpty() ? QString() : labels.front()->toPlainText();
    };

    view.searchField()->setText(QStringLiteral("beta"));
    EXPECT_EQ(view.rows(), std::vector<QWidget*>{first[1]});
    view.searchField()->setText(QStringLiteral("gamma"));
    ASSERT_EQ(view.builtIndices(), std::vector<std::size_t>{2});
    EXPECT_EQ(view.rows()[0], first[1]) << "the row that showed Beta now shows Gamma";
    EXPECT_EQ(words(2), QStringLiteral("Gamma launch"));
    EXPECT_EQ(accessibleName(view.nameControl(2)), QStringLiteral("Rename ") + f.model->speakerName("s1"));
    EXPECT_EQ(accessibleName(view.rows()[0]), f.model->speakerName("s1") + QStringLiteral(", ") + f.model->rowStamp(2));
    view.nameControl(2)->click();
    EXPECT_EQ(f.naming->renamingAnchor(), QStringLiteral("row-2"));
    f.naming->cancel();
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(view.rows()[0]->width() - 4, 4));
    EXPECT_EQ(f.model->selectedBlock(), 2u);

    // Everything again: the rows put aside come back, each with its block.
    view.searchField()->clear();
    QApplication::processEvents();  // a layout shows a new widget on the next turn
    ASSERT_EQ(view.builtIndices(), (std::vector<std::size_t>{0, 1, 2}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(view.rows()[i]->isVisibleTo(&view)) << i;
        EXPECT_EQ(accessibleName(view.rows()[i]).section(QStringLiteral(", "), 1), f.model->rowStamp(i)) << i;
    }
    EXPECT_EQ(words(0), QStringLiteral("Alpha plan"));
    EXPECT_EQ(words(1), QStringLiteral("Beta budget"));
}

// The painted words stand where the editor stands once the user reaches
// into them: the same pixels and the same height, whatever the text wraps,
// breaks or runs right to left.
TEST(TranscriptWordsTest, ThePaintedWordsAreTheEditorsPixels) {
    const char* texts[] = {"Hello all, this is a long line that will surely wrap onto a second and a third line",
                           "",
                           "e\u0301😀 ab — unicode, with spaces   and more words",
                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                           "عربي mixed עברית text that goes on for a while here",
                           "one\ntwo\r\nthree\rfour\u2029five\u2028six",
                           "tab\there\tand there, trailing  "};
    for (const char* text : texts) {
        for (const int width : {90, 250, 480}) {
            for (const bool emphasized : {false, true}) {
                panel::TranscriptBlock block;
                block.speakerKey = "s1";
                block.text = text;
                TranscriptTextView editor;
                editor.setStyled(TranscriptTextView::attributed(block, std::nullopt, emphasized));
                TranscriptWords painted;
                painted.setWords(QString::fromUtf8(text), emphasized);
                const int height = editor.heightForWidth(width);
                ASSERT_EQ(painted.heightForWidth(width), height) << text << " at " << width;
                editor.resize(width, height);
                painted.resize(width, height);
                QImage a(width, height, QImage::Format_ARGB32_Premultiplied), b = a;
                a.fill(Qt::white);
                b.fill(Qt::white);
                editor.render(&a, QPoint(), QRegion(), QWidget::DrawChildren);
                painted.render(&b, QPoint(), QRegion(), QWidget::DrawChildren);
                EXPECT_TRUE(a == b) << text << " at " << width << (emphasized ? ", emphasized" : "");
            }
        }
    }
}

// A row paints its words until the user reaches into them: a click there
// lands in the editor, which seeks to the word; a drag there selects and
// copies; the keyboard's focus passes to the editor; the played row reads
// along in the editor.
TEST(TranscriptTabViewTest, ReachingIntoTheWordsHandsThemToTheEditor) {
    testing::FakePlayback playback;
    playback.duration = 200;
    auto naming = vd::test::transcript::signedInNaming();
    TranscriptTabModel::Services s;
    s.naming = naming.get();
    s.playback = playback.controller.get();
    TranscriptTabModel model(s);
    StoredMeeting meeting = storedOne();
    meeting.durationSeconds = 200;
    ASSERT_TRUE(playback.load(meeting));
    model.showStored(meeting, {segmentAt(75'400, "mic", "Hello there"), segmentAt(90'000, "s2", "Budget is tight"),
                               segmentAt(130'000, "mic", "Agreed on budget")});
    TranscriptTabView view(model);
    view.resize(420, 600);
    view.show();
    // The player stands at the start: the first row plays.
    ASSERT_EQ(model.playingBlock(), 0u);
    ASSERT_NE(dynamic_cast<ReadAlongText*>(view.readAlong(0)), nullptr);
    for (std::size_t i = 1; i < 3; ++i) ASSERT_NE(qobject_cast<TranscriptWords*>(view.readAlong(i)), nullptr) << i;

    // "Budget is tight": a click on "is" seeks into the span by its share.
    auto* budget = static_cast<TranscriptWords*>(view.readAlong(1));
    const QFontMetrics metrics(Studio::font(14.5));
    QTest::mouseClick(budget, Qt::LeftButton, {}, QPoint(metrics.horizontalAdvance(QStringLiteral("Budget i")), 9));
    EXPECT_NEAR(playback.player->position, 90 + 7.0 / 15.0, 1e-6);
    EXPECT_EQ(model.playingBlock(), 1u);
    auto* played = dynamic_cast<ReadAlongText*>(view.readAlong(1));
    ASSERT_NE(played, nullptr) << "the played row reads along in the editor";
    EXPECT_TRUE(played->following());
    EXPECT_FALSE(played->text()->styled().background.empty());
    EXPECT_EQ(played->geometry(), budget->geometry());
    EXPECT_TRUE(budget->covered());
    auto* hello = qobject_cast<TranscriptWords*>(view.readAlong(0));
    ASSERT_NE(hello, nullptr) << "the row played before paints its words again";
    EXPECT_FALSE(hello->covered());

    // A drag over "Hello" selects it in the editor; the copy holds it.
    QTest::mousePress(hello, Qt::LeftButton, {}, QPoint(1, 9));
    QTest::mouseMove(hello, QPoint(metrics.horizontalAdvance(QStringLiteral("Hello")) - 1, 9));
    QTest::mouseRelease(hello, Qt::LeftButton, {}, QPoint(metrics.horizontalAdvance(QStringLiteral("Hello")), 9));
    auto* editor = dynamic_cast<ReadAlongText*>(view.readAlong(0));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text()->textCursor().selectedText(), QStringLiteral("Hello"));
    editor->text()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hello"));
    EXPECT_EQ(model.selectedBlock(), 1u) << "a drag is no click";

    // The keyboard reaches the words of the third row through the editor.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* agreed = static_cast<TranscriptWords*>(view.readAlong(2));
    agreed->setFocus(Qt::TabFocusReason);
    auto* third = dynamic_cast<ReadAlongText*>(view.readAlong(2));
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->text()->hasFocus());
    EXPECT_EQ(agreed->focusPolicy(), Qt::NoFocus) << "covered, the painted words are out of the focus chain";
}

TEST(TranscriptTabViewTest, CopyAllReachesTheSystemClipboard) {
    auto naming = vd::test::transcript::signedInNaming();
    TranscriptTabModel::Services s;
    s.naming = naming.get();
    TranscriptTabModel model(s);
    model.showStored(storedOne(), {segmentAt(75'400, "mic", "Hello")});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model.copyAll();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("[1:15] Ana Lee: Hello"));
}

TEST(SpeakerNameViewsTest, TheControlOpensTheCardAndTheCardFiltersPeople) {
    SpeakerNamingModel::Services ns;
    SpeakerNamingModel naming(ns);
    SpeakerNameControl control(naming, "s2", QStringLiteral("dadez-s2"));
    control.setSpeaker(QStringLiteral("Speaker 2"), Studio::accent);
    control.show();
    EXPECT_EQ(control.toolTip(), QStringLiteral("Rename this voice, or link it to someone in the project"));
    QTest::mouseClick(&control, Qt::LeftButton);
    ASSERT_NE(control.card(), nullptr);
    auto* card = control.card();
    EXPECT_EQ(card->title()->text(), QStringLiteral("Rename speaker"));
    EXPECT_EQ(card->nameField()->placeholderText(), QStringLiteral("Name"));
    EXPECT_FALSE(card->saveButton()->isEnabled());

    naming.setCardPeople({std::string("P"),
                          std::string("Roadmap"),
                          {{"u1", "Ana Lee", std::nullopt}},
                          {{"c9", "Dana", std::nullopt, std::nullopt}, {"c2", "Bo", std::nullopt, std::string("Acme")}},
                          false,
                          std::nullopt});
    EXPECT_EQ(card->title()->text(), QStringLiteral("Who is this?"));
    EXPECT_TRUE(card->explanation()->text().contains(QStringLiteral("Pick someone from Roadmap")));
    EXPECT_EQ(card->rows().size(), 3u);
    QTest::keyClicks(card->nameField(), QStringLiteral("an"));
    ASSERT_EQ(card->rows().size(), 2u);  // Ana Lee, Dana
    EXPECT_TRUE(card->saveButton()->isEnabled());
    card->rows()[1]->click();
    EXPECT_EQ(card->nameField()->text(), QStringLiteral("Dana"));
    EXPECT_TRUE(card->linkedLabel()->isVisibleTo(card));
    EXPECT_EQ(card->rows().size(), 3u);  // the linked name shows everyone
    EXPECT_TRUE(card->rows()[1]->isChecked());

    naming.setCardPeople({std::string("P"),
                          std::nullopt,
                          {},
                          {},
                          false,
                          std::string("Couldn't load this space’s boards and people. boom")});
    ASSERT_NE(card->listNote(), nullptr);
    EXPECT_TRUE(card->listNote()->text().startsWith(QStringLiteral("Couldn't load")));
    ASSERT_NE(card->retryButton(), nullptr);

    QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(naming.renamingAnchor(), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.card() == nullptr; }, 1000));
}

// The card grows as the people arrive and a contact is linked: its window
// grows with it, and Cancel and Save stay clear of the list.
TEST(SpeakerNameViewsTest, TheCardsButtonsStayClearOfALinkedPerson) {
    SpeakerNamingModel::Services ns;
    SpeakerNamingModel naming(ns);
    SpeakerNameControl control(naming, "s2", QStringLiteral("dadez-s2"));
    control.setSpeaker(QStringLiteral("Speaker 2"), Studio::accent);
    control.show();
    QTest::mouseClick(&control, Qt::LeftButton);
    ASSERT_NE(control.card(), nullptr);
    auto* card = control.card();
    naming.setCardPeople({std::string("P"),
                          std::string("Roadmap"),
                          {{"u1", "Ana Lee", std::nullopt}},
                          {{"c9", "Dana Vendor", std::nullopt, std::string("Acme Kiosks")}},
                          false,
                          std::nullopt});
    ASSERT_EQ(card->rows().size(), 2u);
    card->rows()[1]->click();
    ASSERT_TRUE(card->linkedLabel()->isVisibleTo(card));
    QWidget* popup = card->window();
    QCoreApplication::processEvents();
    const auto inPopup = [&](QWidget* w) { return QRect(w->mapTo(popup, QPoint(0, 0)), w->size()); };
    for (QWidget* button : {static_cast<QWidget*>(card->cancelButton()), static_cast<QWidget*>(card->saveButton())}) {
        EXPECT_LE(inPopup(button).bottom(), popup->height() - 1);
        for (QAbstractButton* row : card->rows())
            EXPECT_FALSE(inPopup(button).intersects(inPopup(row))) << row->accessibleName().toStdString();
    }
    EXPECT_GE(popup->height(), popup->sizeHint().height());
}

// A name near the window's foot and right edge (the last voice of the
// agenda tab) opens its card where it fits: above the name, moved in from
// the right edge, inside the window; still inside once the project's
// people arrive and the card grows.
TEST(SpeakerNameViewsTest, TheCardOpensInsideTheWindowByANameAtItsFoot) {
    SpeakerNamingModel::Services ns;
    SpeakerNamingModel naming(ns);
    QWidget window;
    window.setGeometry(100, 100, 520, 560);
    auto* control = new SpeakerNameControl(naming, "s2", QStringLiteral("dadez-s2"), &window);
    control->setSpeaker(QStringLiteral("Speaker 2"), Studio::accent);
    control->resize(control->sizeHint());
    control->move(400, 560 - control->height() - 8);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect inWindow(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect name(control->mapToGlobal(QPoint(0, 0)), control->size());

    naming.beginRename("s2", QStringLiteral("dadez-s2"));
    ASSERT_NE(control->card(), nullptr);
    QWidget* popup = control->card()->window();
    EXPECT_TRUE(inWindow.contains(popup->geometry()))
        << popup->geometry().x() << "," << popup->geometry().y() << " " << popup->width() << "×" << popup->height();
    EXPECT_LE(popup->geometry().bottom(), name.top());  // above the name, not over it

    naming.setCardPeople({std::string("P"),
                          std::string("Roadmap"),
                          {{"u1", "Ana Lee", std::nullopt}, {"u2", "Bo Chen", std::nullopt}},
                          {{"c9", "Dana Vendor", std::nullopt, std::string("Acme Kiosks")}},
                          false,
                          std::nullopt});
    QCoreApplication::processEvents();
    EXPECT_GE(popup->height(), popup->sizeHint().height());
    EXPECT_TRUE(inWindow.contains(popup->geometry()))
        << popup->geometry().x() << "," << popup->geometry().y() << " " << popup->width() << "×" << popup->height();
}

TEST(VoicesSectionTest, OneRowPerVoiceWithItsLines) {
    TabViewFixture f;
    VoicesSection section(*f.model);
    EXPECT_TRUE(section.isHidden());
    section.show();
    f.model->showStored(storedOne(),
                        {segmentAt(0, "mic", "a"), segmentAt(30'000, "s2", "b"), segmentAt(60'000, "mic", "c")});
    EXPECT_FALSE(section.isHidden());
    EXPECT_EQ(section.lineCounts(), (std::vector<QString>{QStringLiteral("2 lines"), QStringLiteral("1 line")}));
    section.renameButtons()[1]->click();
    EXPECT_EQ(f.naming->renamingAnchor(), QStringLiteral("dadez-s2"));
}

// Return in a voice's card saves the name, and the rows are laid out again
// with it, their controls and so the card's own popup replaced: the field
// whose key press that was must outlive the press, which goes on using it.
TEST(VoicesSectionTest, SavingANameWithReturnOutlivesTheRowsItReplaces) {
    TabViewFixture f;
    VoicesSection section(*f.model);
    section.show();
    f.model->showStored(storedOne(), {segmentAt(0, "mic", "a"), segmentAt(30'000, "s2", "b")});
    const auto open = [&] {
        section.renameButtons()[1]->click();
        SpeakerNameControl* control = section.controls()[1];
        return control->card() ? QPointer<QLineEdit>(control->card()->nameField()) : QPointer<QLineEdit>();
    };
    QPointer<QLineEdit> field = open();
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("Dana"));
    f.naming->commit();
    EXPECT_TRUE(field) << "the card's field went inside the commit that replaced its row";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(field) << "the closed card was kept";
    EXPECT_EQ(section.controls()[1]->text(), QStringLiteral("Dana"));

    // The same through the key itself.
    field = open();
    ASSERT_TRUE(field);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("Bruno"));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(section.controls()[1]->text(), QStringLiteral("Bruno"));
}

// While a meeting records, every line heard adds to a voice's count: a
// rename card open on that voice, and the name half typed in it, stay.
TEST(VoicesSectionTest, ANameBeingTypedOutlivesTheLinesThatKeepComing) {
    TabViewFixture f;
    VoicesSection section(*f.model);
    section.show();
    f.model->showLive(true, false);
    std::vector<LiveSegment> heard{segmentAt(0, "mic", "a"), segmentAt(30'000, "s2", "b")};
    f.model->setSegments(heard);
    ASSERT_EQ(section.renameButtons().size(), 2u);
    section.renameButtons()[1]->click();
    ASSERT_NE(section.controls()[1]->card(), nullptr);
    QPointer<QLineEdit> field = section.controls()[1]->card()->nameField();
    QTest::keyClicks(field, QStringLiteral("Da"));

    heard.push_back(segmentAt(60'000, "s2", "c"));
    heard.push_back(segmentAt(90'000, "mic", "d"));
    f.model->setSegments(heard);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(section.lineCounts(), (std::vector<QString>{QStringLiteral("2 lines"), QStringLiteral("2 lines")}));
    ASSERT_TRUE(field) << "the card went with the row a new line replaced";
    EXPECT_TRUE(field->isVisible());
    QTest::keyClicks(field, QStringLiteral("na"));
    EXPECT_EQ(field->text(), QStringLiteral("Dana"));
    EXPECT_EQ(f.naming->renamingAnchor(), QStringLiteral("dadez-s2"));

    // A new voice lays the rows out again: the voice's card opens again
    // with what was typed, and the keys go on into it.
    heard.push_back(segmentAt(120'000, "s3", "e"));
    f.model->setSegments(heard);
    ASSERT_EQ(section.controls().size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.controls()[1]->card() != nullptr; }, 1000))
        << "the card went with the rows a new voice laid out again";
    QLineEdit* again = section.controls()[1]->card()->nameField();
    EXPECT_EQ(again->text(), QStringLiteral("Dana"));
    EXPECT_TRUE(again->hasFocus());
}

// The page gives a voice its colour once it knows the lanes, after the rows
// were laid out (as a stopped meeting's page does): the rows take it then.
TEST(VoicesSectionTest, RowsTakeAColourGivenAfterThem) {
    TabViewFixture f;
    QColor given(QStringLiteral("#7EB4F9"));
    VoicesSection section(*f.model, [&given](const std::string&) { return fixedColor(given.rgb() & 0xFFFFFFu); });
    section.show();
    f.model->showStored(storedOne(), {segmentAt(0, "mic", "a"), segmentAt(30'000, "s2", "b")});
    const auto avatarColour = [&section] {
        // The rows of a section on screen are shown as their layout is.
        QCoreApplication::processEvents();
        const auto avatars = section.findChildren<StudioAvatar*>();
        if (avatars.empty()) return QColor();
        StudioAvatar* avatar = avatars.front();
        avatar->resize(avatar->sizeHint());
        const QImage image = avatar->grab().toImage();
        return image.pixelColor(image.width() / 2, 4);
    };
    EXPECT_EQ(avatarColour().name(), given.name());
    given = QColor(QStringLiteral("#F1998F"));
    section.followColors();
    EXPECT_EQ(avatarColour().name(), given.name());
}

// 200,000 voices: the first few hundred get their rows, each with its own
// count of lines, and the rest are counted under them; behind another tab
// the section lays out none of them (opening the meeting, or a tick of the
// player, would pay for hundreds of rows no one sees) until it is shown.
TEST(VoicesSectionTest, VoicesBeyondTheListAreCounted) {
    TabViewFixture f;
    QWidget otherTab;
    VoicesSection section(*f.model, {}, &otherTab);
    std::vector<LiveSegment> segments;
    for (std::int64_t i = 0; i < 200000; ++i)
        segments.push_back(segmentAt(i * 30'000, "final_" + std::to_string(i), "x"));
    segments.push_back(segmentAt(std::int64_t{200000} * 30'000, "final_0", "again"));
    StoredMeeting meeting = storedOne();
    meeting.speakerKeys.clear();
    f.model->showStored(meeting, segments);
    EXPECT_TRUE(section.renameButtons().empty());
    EXPECT_TRUE(section.findChildren<StudioAvatar*>().empty());
    otherTab.show();
    ASSERT_EQ(section.renameButtons().size(), kListedPeople);
    EXPECT_EQ(section.lineCounts().front(), QStringLiteral("2 lines"));
    EXPECT_EQ(section.lineCounts().back(), QStringLiteral("1 line"));
    EXPECT_EQ(section.moreText(), QStringLiteral("and 199,500 more"));
}

// Attendee calls answered at once from lists the test holds.
struct InstantAttendees {
    std::vector<meetings::AgendaAttendee> list;
    std::vector<MeetingAttendeesController::Body> added;
    bool failAdd = false;
    MeetingAttendeesController::Services services() {
        MeetingAttendeesController::Services s;
        s.attendees = [this](const MeetingAttendeesController::Target&) { return list; };
        s.roles = [](const std::string&) {
            return std::vector<meetings::RefOption>{{"r1", "Owner", std::nullopt, false}};
        };
        s.members = [](const std::string&) { return std::vector<meetings::MemberInfo>{{"u1", "Ana", std::nullopt}}; };
        s.contacts = [](const std::string&) {
            return std::vector<meetings::ContactInfo>{{"c1", "Dana", std::nullopt, std::nullopt}};
        };
        s.add = [this](const MeetingAttendeesController::Target&, const MeetingAttendeesController::Body& body) {
            if (failAdd) throw std::runtime_error("HTTP 500: boom");
            added.push_back(body);
        };
        s.updateRole = [](const MeetingAttendeesController::Target&, const std::string&, const std::string&) {};
        s.remove = [](const MeetingAttendeesController::Target&, const std::string&) {};
        return s;
    }
};

TEST(MeetingAttendeesViewTest, WithoutAnAgendaOnlyTheMessageShows) {
    InstantAttendees scripted;
    MeetingAttendeesView view(scripted.services(), QStringLiteral("Choose an agenda first."), true);
    view.setTarget(std::nullopt);
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Attendees (0)"));
    EXPECT_TRUE(view.refreshButton()->isHidden());
    EXPECT_TRUE(view.addButton()->isHidden());
    EXPECT_EQ(view.messages(), std::vector<QString>{QStringLiteral("Choose an agenda first.")});
}

TEST(MeetingAttendeesViewTest, CardsAndTheAddForm) {
    InstantAttendees scripted;
    scripted.list = {{"t1", std::string(""), std::string("b@x.io"), std::string("r1")},
                     {"t2", std::nullopt, std::nullopt, std::nullopt}};
    MeetingAttendeesView view(scripted.services(), QString(), false);
    view.show();
    view.setTarget(MeetingAttendeesController::Target{"P", "A"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.controller().loading(); }, 5000));
    ASSERT_EQ(view.cards().size(), 2u);
    EXPECT_EQ(view.cards()[0].name->text(), QStringLiteral("b@x.io"));
    ASSERT_NE(view.cards()[0].email, nullptr);
    EXPECT_EQ(view.cards()[0].role->text(), QStringLiteral("Owner"));
    EXPECT_EQ(view.cards()[1].name->text(), QStringLiteral("Attendee"));
    EXPECT_EQ(view.cards()[1].role->text(), QStringLiteral("No role"));
    EXPECT_EQ(accessibleName(view.cards()[1].remove), QStringLiteral("Remove Attendee from agenda"));
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Attendees (2)"));
    // Each card's role pull-down is named by what it chooses, for whom.
    QCoreApplication::processEvents();
    for (const auto& [name, value] :
         {std::pair{"Role of b@x.io", "Owner"}, std::pair{"Role of Attendee", "No role"}}) {
        QAccessibleInterface* role = vd::test::findControl(&view, QString::fromUtf8(name), QAccessible::ButtonMenu);
        EXPECT_NE(role, nullptr) << "no pull-down is named " << name;
        if (role) {
            EXPECT_EQ(role->text(QAccessible::Value), QString::fromUtf8(value));
        }
    }

    QTest::mouseClick(view.addButton(), Qt::LeftButton);
    EXPECT_TRUE(view.form()->isVisibleTo(&view));
    EXPECT_FALSE(view.submitButton()->isEnabled());
    view.personPicker()->setCurrentIndex(1);
    EXPECT_TRUE(view.submitButton()->isEnabled());
    view.sourcePicker()->setCurrentIndex(1);  // contacts: back to "Choose a person"
    EXPECT_EQ(view.personPicker()->currentIndex(), 0);
    EXPECT_EQ(view.personPicker()->itemText(1), QStringLiteral("Dana"));
    view.sourcePicker()->setCurrentIndex(2);  // email
    view.emailField()->setText(QStringLiteral(" new.x.io "));
    EXPECT_FALSE(view.submitButton()->isEnabled());
    view.emailField()->setText(QStringLiteral(" new@x.io "));
    view.nameField()->setText(QStringLiteral(" Neo "));
    EXPECT_TRUE(view.submitButton()->isEnabled());

    // The form's lists are named by what they choose, the choice apart.
    view.sourcePicker()->setCurrentIndex(1);
    view.personPicker()->setCurrentIndex(1);
    for (const auto& [name, value] : {std::pair{"Add from", "Contacts"}, std::pair{"Person", "Dana"}}) {
        QAccessibleInterface* list = vd::test::findControl(&view, QString::fromUtf8(name), QAccessible::ComboBox);
        EXPECT_NE(list, nullptr) << "no list is named " << name;
        if (list) {
            EXPECT_EQ(list->text(QAccessible::Value), QString::fromUtf8(value));
        }
    }
    {
        const auto byValue = vd::test::namedByValue(&view);
        EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
    }
    view.sourcePicker()->setCurrentIndex(2);

    scripted.failAdd = true;
    QTest::mouseClick(view.submitButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.controller().busy(); }, 5000));
    EXPECT_TRUE(view.form()->isVisibleTo(&view));
    EXPECT_EQ(view.controller().error(), QStringLiteral("Couldn't save attendee changes: HTTP 500: boom"));

    scripted.failAdd = false;
    QTest::mouseClick(view.submitButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.form()->isVisibleTo(&view); }, 5000));
    ASSERT_EQ(scripted.added.size(), 1u);
    EXPECT_EQ(scripted.added[0], (MeetingAttendeesController::Body{{"email", "new@x.io"}, {"name", "Neo"}}));
    EXPECT_TRUE(view.emailField()->text().isEmpty());
}

}  // namespace
}  // namespace vd::app::workspace::transcript
