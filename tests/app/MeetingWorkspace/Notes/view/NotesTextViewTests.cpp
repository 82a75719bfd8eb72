#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <tuple>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesSlashMenu.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;
using test::lines;

TranscriptBlock said(const char* text, const char* speaker, double atMs) {
    TranscriptBlock block;
    block.text = text;
    block.speaker = speaker;
    block.atMs = atMs;
    return block;
}

// The editor in a plain window, as a host would show it.
struct Window {
    explicit Window(const QString& markdown)
        : controller({[this](const QString& md) { changes.push_back(md); },
                      [this](const QString& md) { flushes.push_back(md); },
                      [this](MeetingMarker::Kind k, const QString& t) {
                          markers.push_back({k, t});
                      },
                      [this] { return latest; }}),
          view(&controller, markdown) {
        view.resize(500, 400);
        view.show();
        view.activateWindow();
        view.setFocus();
    }
    void caretAt(int position) {
        QTextCursor c = view.textCursor();
        c.setPosition(position);
        view.setTextCursor(c);
    }
    void caretAtEnd() { caretAt(view.document()->characterCount() - 1); }
    void selectAll() { select(0, view.document()->characterCount() - 1); }
    void select(int start, int end) {
        QTextCursor c = view.textCursor();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        view.setTextCursor(c);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&view, k, m); }
    void type(const QString& s) { QTest::keyClicks(&view, s); }
    QString markdown() const { return controller.markdown(); }
    QString text() const { return view.document()->toPlainText(); }
    int caret() const { return view.textCursor().position(); }

    std::vector<QString> changes;
    std::vector<QString> flushes;
    std::vector<std::pair<MeetingMarker::Kind, QString>> markers;
    // The meeting's latest transcript block; none: nothing to quote.
    std::optional<TranscriptBlock> latest = said("We ship on Friday", "Ana", 75000);
    NotesEditorController controller;
    NotesTextView view;
};

std::vector<QString> titles(const NotesSlashMenu& menu) {
    std::vector<QString> out;
    for (const auto& item : menu.shown()) out.push_back(item.title);
    return out;
}

// A screen reader names the notes editor, empty or not, rather than
// reading a bare "text" where the notes are.
TEST(NotesTextView, AScreenReaderNamesTheNotes) {
    for (const QString& notes : {QString(), u"# Plans"_s}) {
        Window w(notes);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&w.view);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::EditableText);
        EXPECT_EQ(face->text(QAccessible::Name), u"Meeting notes"_s);
    }
}

// The editor lies in its card as the web editor does: no frame of its own
// is drawn along its edges, in either look, only the notes' ground.
TEST(NotesTextView, NoFrameIsDrawnAroundTheNotes) {
    for (const char* look : {"light", "dark"}) {
        SCOPED_TRACE(look);
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        Window w(u"Plans"_s);
        QCoreApplication::processEvents();
        const QImage face = w.view.grab().toImage();
        const int y = face.height() * 3 / 4;
        const QColor ground = face.pixelColor(face.width() / 2, y);
        EXPECT_EQ(face.pixelColor(0, y), ground) << "left edge";
        EXPECT_EQ(face.pixelColor(face.width() - 1, y), ground) << "right edge";
        EXPECT_EQ(face.pixelColor(face.width() / 2, 0), ground) << "top edge";
        EXPECT_EQ(face.pixelColor(face.width() / 2, face.height() - 1), ground) << "bottom edge";
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

TEST(NotesTextView, ReturnOnASlashTaskLineFilesATask) {
    Window w(u"/task Ship it"_s);
    w.caretAtEnd();
    w.key(Qt::Key_Return);
    ASSERT_EQ(w.markers.size(), 1u);
    EXPECT_EQ(w.markers[0], std::pair(MeetingMarker::Kind::task, u"Ship it"_s));
    EXPECT_EQ(w.markdown(), lines({u"- [ ] **TASK** Ship it"_s, u""_s}));
    EXPECT_EQ(w.changes.back(), w.markdown());
    EXPECT_EQ(w.view.textCursor().block().text(), u""_s);
    EXPECT_EQ(w.controller.currentBlock(), Block::body);

    // Without a title it is a new task, as when chosen from the menu.
    Window bare(u"/task"_s);
    bare.caretAtEnd();
    bare.key(Qt::Key_Return);
    ASSERT_EQ(bare.markers.size(), 1u);
    EXPECT_EQ(bare.markers[0], std::pair(MeetingMarker::Kind::task, u"New task"_s));
    EXPECT_EQ(bare.markdown(), lines({u"- [ ] **TASK** New task"_s, u""_s}));

    // A quote takes no text: "/quote" alone stays a line.
    Window quote(u"/quote"_s);
    quote.caretAtEnd();
    quote.key(Qt::Key_Return);
    EXPECT_EQ(quote.markdown(), lines({u"/quote"_s, u""_s}));
}

// A line typed as "Task: …" or "Decision: …" and finished with Return is
// filed as the web editor files it and becomes that task or decision line;
// a mark without text, or in the middle of a line, stays text.
TEST(NotesTextView, ReturnOnATypedTaskOrDecisionLineFilesIt) {
    const struct {
        QString typed;
        std::optional<std::pair<MeetingMarker::Kind, QString>> marker;
        QString firstLine;
    } cases[] = {
        {u"Task: Bruno sends the budget"_s, std::pair(MeetingMarker::Kind::task, u"Bruno sends the budget"_s),
         u"- [ ] **TASK** Bruno sends the budget"_s},
        {u"  todo:   book the room"_s, std::pair(MeetingMarker::Kind::task, u"book the room"_s),
         u"- [ ] **TASK** book the room"_s},
        {u"[ ] call legal"_s, std::pair(MeetingMarker::Kind::task, u"call legal"_s), u"- [ ] **TASK** call legal"_s},
        {u"Decision: ship on Friday"_s, std::pair(MeetingMarker::Kind::decision, u"ship on Friday"_s),
         u"- [ ] **DECISION** ship on Friday"_s},
        {u"Task:"_s, std::nullopt, u"Task:"_s},
        {u"The task: none"_s, std::nullopt, u"The task: none"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Window w(QString{});
        w.type(c.typed);
        w.key(Qt::Key_Return);
        if (c.marker) {
            ASSERT_EQ(w.markers.size(), 1u);
            EXPECT_EQ(w.markers[0], *c.marker);
        } else {
            EXPECT_TRUE(w.markers.empty());
        }
        EXPECT_EQ(w.markdown().split(u'\n').front(), c.firstLine);
    }
}

// "#" to "#####" and a space typed at the start of a body line make it that
// heading, as the web editor does: the line reads as a heading in the notes'
// Markdown and is a heading, so an agenda topic, in the HTML the agenda
// gets. Anything else typed so stays text.
TEST(NotesTextView, TypedMarkdownHeadingsBecomeHeadings) {
    const struct {
        QString typed;
        Block block;
        QString shown;  // the line as the editor shows it
        QString firstLine;
    } cases[] = {
        {u"# Budget"_s, Block::h1, u"Budget"_s, u"# Budget"_s},
        {u"### Risks and dates"_s, Block::h3, u"Risks and dates"_s, u"### Risks and dates"_s},
        {u"##### Small print"_s, Block::h5, u"Small print"_s, u"##### Small print"_s},
        {u"###### Six"_s, Block::body, u"###### Six"_s, u"###### Six"_s},
        {u"#Budget"_s, Block::body, u"#Budget"_s, u"#Budget"_s},
        {u"Costs # Budget"_s, Block::body, u"Costs # Budget"_s, u"Costs # Budget"_s},
        // The other prefixes the Markdown reads as a block: the line shows
        // as the list item or quote it is saved as, not as text with a dash
        // that opens again as a bullet.
        {u"- alpha item"_s, Block::bullet, u"\u2022\talpha item"_s, u"- alpha item"_s},
        {u"1. first"_s, Block::ordered, u"1.\tfirst"_s, u"1. first"_s},
        {u"> said so"_s, Block::quote, u"said so"_s, u"> said so"_s},
        {u"-alpha"_s, Block::body, u"-alpha"_s, u"-alpha"_s},
        {u"1.5 days"_s, Block::body, u"1.5 days"_s, u"1.5 days"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Window w(QString{});
        w.type(c.typed);
        EXPECT_EQ(w.controller.currentBlock(), c.block);
        EXPECT_EQ(w.view.textCursor().block().text(), c.shown);
        EXPECT_EQ(w.markdown().split(u'\n').front(), c.firstLine);
        EXPECT_EQ(w.changes.back(), w.markdown());
    }
    Window w(u"Intro"_s);
    w.caretAtEnd();
    w.key(Qt::Key_Return);
    w.type(u"## Budget"_s);
    w.key(Qt::Key_Return);
    w.type(u"Numbers"_s);
    EXPECT_EQ(w.markdown(), lines({u"Intro"_s, u"## Budget"_s, u"Numbers"_s}));
    EXPECT_TRUE(agendaHtml(w.markdown(), {}).contains(u"<h2>Budget</h2>"_s))
        << agendaHtml(w.markdown(), {}).toStdString();
}

TEST(NotesTextView, ReturnContinuesAndEndsLists) {
    Window w(u"- one"_s);
    w.caretAtEnd();
    w.key(Qt::Key_Return);
    w.type(u"two"_s);
    EXPECT_EQ(w.markdown(), lines({u"- one"_s, u"- two"_s}));
    w.key(Qt::Key_Return);
    w.key(Qt::Key_Return);
    EXPECT_EQ(w.markdown(), lines({u"- one"_s, u"- two"_s, u""_s}));
    EXPECT_EQ(w.controller.currentBlock(), Block::body);

    Window numbered(lines({u"1. alpha"_s, u"2. beta"_s}));
    numbered.caretAt(5);  // "1.\tal|pha"
    numbered.key(Qt::Key_Return);
    EXPECT_EQ(numbered.text(), u"1.\tal\n2.\tpha\n3.\tbeta"_s);
    EXPECT_EQ(numbered.markdown(), lines({u"1. al"_s, u"2. pha"_s, u"3. beta"_s}));
}

TEST(NotesTextView, ReturnOnHeadingsAndDocStyles) {
    Window end(u"# Title"_s);
    end.caretAtEnd();
    end.key(Qt::Key_Return);
    end.type(u"x"_s);
    EXPECT_EQ(end.markdown(), lines({u"# Title"_s, u"x"_s}));

    Window middle(u"# Title"_s);
    middle.caretAt(2);
    middle.key(Qt::Key_Return);
    EXPECT_EQ(middle.markdown(), lines({u"# Ti"_s, u"# tle"_s}));

    Window eyebrow(u"^^ Week"_s);
    eyebrow.caretAt(2);
    eyebrow.key(Qt::Key_Return);
    EXPECT_EQ(eyebrow.markdown(), lines({u"^^ We"_s, u"ek"_s}));
}

TEST(NotesTextView, BackspaceDropsAPrefixBeforeAnyCharacter) {
    Window w(u"- item"_s);
    w.caretAt(2);
    w.key(Qt::Key_Backspace);
    EXPECT_EQ(w.markdown(), u"item"_s);

    Window join(lines({u"a"_s, u"b"_s}));
    join.caretAt(2);
    join.key(Qt::Key_Backspace);
    EXPECT_EQ(join.markdown(), u"ab"_s);
}

TEST(NotesTextView, ASlashAtALineStartOpensTheMenu) {
    Window w(u""_s);
    w.type(u"/"_s);
    ASSERT_TRUE(w.view.slashMenu());
    EXPECT_EQ(titles(*w.view.slashMenu()),
              (std::vector<QString>{u"Task"_s, u"Decision"_s, u"Quote from transcript"_s}));
    // A click on an item chooses it.
    QPushButton* decision = nullptr;
    for (auto* b : w.view.slashMenu()->findChildren<QPushButton*>())
        if (b->text() == u"Decision"_s) decision = b;
    ASSERT_NE(decision, nullptr);
    QTest::mouseClick(decision, Qt::LeftButton);
    EXPECT_FALSE(w.view.slashMenu());
    // The decision waits for its title, typed next.
    EXPECT_TRUE(w.markers.empty());
    w.type(u"Venue booked"_s);
    w.key(Qt::Key_Return);
    EXPECT_EQ(w.markdown(), lines({u"- [ ] **DECISION** Venue booked"_s, u""_s}));
    ASSERT_EQ(w.markers.size(), 1u);
    EXPECT_EQ(w.markers[0], std::pair(MeetingMarker::Kind::decision, u"Venue booked"_s));

    Window inside(u"a"_s);
    inside.caretAtEnd();
    inside.type(u"/"_s);
    EXPECT_FALSE(inside.view.slashMenu());

    Window cell(u"| a |"_s);
    cell.caretAt(0);
    cell.type(u"/"_s);
    EXPECT_FALSE(cell.view.slashMenu());
}

// The menu follows what is typed after the "/", and the keys stay the
// editor's: they go where the window system sends them (a menu that takes
// the keyboard would get them). A task or decision chosen there takes the
// title typed after the choice, filed when Return ends the line; with none
// typed it is a new task or decision.
TEST(NotesTextView, TheSlashMenuNarrowsToWhatIsTypedAndTheTitleTypedNextIsTheTasks) {
    using Kind = MeetingMarker::Kind;
    using Marker = std::pair<Kind, QString>;
    struct Case {
        const char* typed;
        std::vector<Qt::Key> keys;
        QString title;
        QString markdown;
        std::vector<Marker> markers;
    };
    const QString title = u"We ship on Friday"_s;
    const std::vector<Case> cases = {
        {"/decision",
         {Qt::Key_Return},
         title,
         lines({u"- [ ] **DECISION** We ship on Friday"_s, u""_s}),
         {{Kind::decision, title}}},
        {"/d",
         {Qt::Key_Return},
         title,
         lines({u"- [ ] **DECISION** We ship on Friday"_s, u""_s}),
         {{Kind::decision, title}}},
        {"/TA", {Qt::Key_Tab}, title, lines({u"- [ ] **TASK** We ship on Friday"_s, u""_s}), {{Kind::task, title}}},
        {"/",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return},
         title,
         lines({u"- [ ] **DECISION** We ship on Friday"_s, u""_s}),
         {{Kind::decision, title}}},
        // Chosen, and Return at once: a task with the stand-in title.
        {"/ta",
         {Qt::Key_Return},
         QString(),
         lines({u"- [ ] **TASK** New task"_s, u""_s}),
         {{Kind::task, u"New task"_s}}},
        // Closed, Return is a line break and the "/" line stays.
        {"/dec", {Qt::Key_Escape, Qt::Key_Return}, title, lines({u"/dec"_s, title, u""_s}), {}},
        // Nothing matches: no menu, no insertion.
        {"/x", {Qt::Key_Return}, title, lines({u"/x"_s, title, u""_s}), {}},
        // A command with its text is Return's own rule.
        {"/decision go",
         {Qt::Key_Return},
         title,
         lines({u"- [ ] **DECISION** go"_s, title, u""_s}),
         {{Kind::decision, u"go"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Window w(u""_s);
        const auto keyboard = [&] {
            QWidget* popup = QApplication::activePopupWidget();
            return popup ? popup : static_cast<QWidget*>(&w.view);
        };
        for (const QChar ch : QString::fromLatin1(c.typed)) QTest::keyClicks(keyboard(), QString(ch));
        const auto expected = NotesSlashMenu::matching(QString::fromLatin1(c.typed).mid(1));
        if (QString::fromLatin1(c.typed).contains(u' ') || expected.empty()) {
            EXPECT_FALSE(w.view.slashMenu());
        } else {
            ASSERT_TRUE(w.view.slashMenu());
            EXPECT_EQ(w.view.slashMenu()->shown().size(), expected.size());
        }
        for (Qt::Key k : c.keys) QTest::keyClick(keyboard(), k);
        EXPECT_FALSE(w.view.slashMenu());
        QTest::keyClicks(keyboard(), c.title);
        QTest::keyClick(keyboard(), Qt::Key_Return);
        EXPECT_EQ(w.markdown(), c.markdown);
        EXPECT_EQ(w.markers, c.markers);
    }
}

TEST(NotesTextView, CellsKeepTheirEdges) {
    Window w(lines({u"before"_s, u"| ab | cd |"_s, u"after"_s}));
    // "before\n" 0-6, "ab\n" 7-9, "cd\n" 10-12, "after" 13-
    const QString original = w.markdown();
    w.caretAt(7);
    w.key(Qt::Key_Backspace);
    w.caretAt(9);
    w.key(Qt::Key_Delete);
    w.caretAt(13);
    w.key(Qt::Key_Backspace);  // would pull "after" into the last cell
    w.caretAt(6);
    w.key(Qt::Key_Delete);  // would pull the first cell into "before"
    w.select(8, 11);
    w.type(u"x"_s);
    w.key(Qt::Key_X, Qt::ControlModifier);
    QInputMethodEvent im;
    im.setCommitString(u"p\u2029q"_s);
    w.caretAt(8);
    QApplication::sendEvent(&w.view, &im);
    EXPECT_EQ(w.markdown(), original);

    w.caretAt(8);
    w.key(Qt::Key_Return);
    w.type(u"z"_s);
    EXPECT_EQ(w.markdown(), lines({u"before"_s, u"|===|===|"_s, u"| a<br>zb | cd |"_s, u"after"_s}));
}

TEST(NotesTextView, PasteIntoACellIsPlainTextOnOneCellsLines) {
    Window w(u"| ab |"_s);
    w.caretAt(1);
    QApplication::clipboard()->setText(u"x\r\ny\tz"_s);
    w.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.markdown(), lines({u"|===|"_s, u"| ax<br>y zb |"_s, u""_s}));
}

TEST(NotesTextView, CopiedNotesPasteBackWithTheirMarks) {
    Window w(lines({u"**bold** - x"_s, u""_s}));
    w.select(0, 4);
    w.key(Qt::Key_C, Qt::ControlModifier);
    w.caretAtEnd();
    w.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.markdown(), lines({u"**bold** - x"_s, u"**bold**"_s}));
}

TEST(NotesTextView, ShortcutsMatchThePhysicalKey) {
    Window w(lines({u"one"_s, u"two"_s}));
    w.select(0, 7);
    w.key(Qt::Key_7, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.markdown(), lines({u"1. one"_s, u"2. two"_s}));
    // Shift+7 gives "&" on a US layout; the key's place still says 7.
    Window us(u"one"_s);
    us.caretAt(1);
    QKeyEvent ampersand(QEvent::KeyPress, Qt::Key_Ampersand, Qt::ControlModifier | Qt::ShiftModifier, 16, 0, 0, u"&"_s);
    QApplication::sendEvent(&us.view, &ampersand);
    EXPECT_EQ(us.markdown(), u"1. one"_s);

    Window heading(u"x"_s);
    heading.key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(heading.markdown(), u"## x"_s);
    heading.key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(heading.markdown(), u"x"_s);

    Window bold(u""_s);
    bold.key(Qt::Key_B, Qt::ControlModifier);
    bold.type(u"b"_s);
    EXPECT_EQ(bold.markdown(), u"**b**"_s);
}

TEST(NotesTextView, TabAddsARowAsOneUndoStep) {
    Window w(lines({u"| a | b |"_s, u"after"_s}));
    w.caretAt(3);
    w.key(Qt::Key_Tab);
    EXPECT_EQ(w.markdown(), lines({u"|===|===|"_s, u"| a | b |"_s, u"|  |  |"_s, u"after"_s}));
    w.type(u"c"_s);
    EXPECT_EQ(w.markdown(), lines({u"|===|===|"_s, u"| a | b |"_s, u"| c |  |"_s, u"after"_s}));
    w.key(Qt::Key_Z, Qt::ControlModifier);
    w.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.markdown(), lines({u"|===|===|"_s, u"| a | b |"_s, u"after"_s}));
}

TEST(NotesTextView, TheHintShowsBelowATrailingBreakOnly) {
    EXPECT_TRUE(Window(u""_s).view.showsGhostHint());
    EXPECT_TRUE(Window(u"a\n"_s).view.showsGhostHint());
    EXPECT_FALSE(Window(u"a"_s).view.showsGhostHint());
}

// A meeting with no transcript (recorded without a speech model, or silent)
// has nothing to quote: neither the hint, the slash menu nor "/quote" offers
// or makes a quote. With one, "/quote" quotes its latest block.
TEST(NotesTextView, AQuoteIsOfferedOnlyWithATranscriptToQuote) {
    Window none(u""_s);
    none.latest.reset();
    EXPECT_EQ(none.view.ghostHintText(), u"Keep typing \u00b7 /task \u00b7 /decision"_s);
    none.type(u"/"_s);
    ASSERT_TRUE(none.view.slashMenu());
    EXPECT_EQ(titles(*none.view.slashMenu()), (std::vector<QString>{u"Task"_s, u"Decision"_s}));
    none.type(u"q"_s);
    EXPECT_FALSE(none.view.slashMenu());
    none.type(u"uote it"_s);
    none.key(Qt::Key_Return);
    EXPECT_EQ(none.markdown(), lines({u"/quote it"_s, u""_s}));

    Window some(u""_s);
    EXPECT_EQ(some.view.ghostHintText(),
              u"Keep typing \u00b7 /task \u00b7 /decision \u00b7 /quote from transcript"_s);
    some.type(u"/q"_s);
    ASSERT_TRUE(some.view.slashMenu());
    EXPECT_EQ(titles(*some.view.slashMenu()), (std::vector<QString>{u"Quote from transcript"_s}));
    some.key(Qt::Key_Return);
    EXPECT_EQ(some.markdown(), lines({u"> We ship on Friday \u2014 Ana, 1:15"_s, u""_s}));
}

// A host's "No notes were taken" over the editor follows the controller's
// empty state: the first key typed clears it before the key returns (no
// event loop turn, no save), it stays through leaving the editor and what
// the flush's save answers, and it comes back only once the user has
// emptied the notes.
TEST(NotesTextView, TheNotesStopBeingEmptyWithTheFirstKey) {
    Window w(u""_s);
    int announced = 0;
    QObject::connect(&w.controller, &ViewModel::changed, [&] { ++announced; });
    ASSERT_TRUE(w.controller.isEmpty());

    w.type(u"a"_s);
    EXPECT_FALSE(w.controller.isEmpty());
    EXPECT_GE(announced, 1);

    w.view.clearFocus();
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&w.view, &out);
    ASSERT_EQ(w.flushes.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.controller.isEmpty());

    w.view.setFocus();
    w.caretAtEnd();
    w.key(Qt::Key_Backspace);
    EXPECT_TRUE(w.controller.isEmpty());
    w.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.text(), u"a"_s);
    EXPECT_FALSE(w.controller.isEmpty());

    // A character composed by an input method counts as one typed.
    w.selectAll();
    w.key(Qt::Key_Delete);
    ASSERT_TRUE(w.controller.isEmpty());
    QInputMethodEvent composed;
    composed.setCommitString(u"\u00e9"_s);
    QApplication::sendEvent(&w.view, &composed);
    EXPECT_EQ(w.text(), u"\u00e9"_s);
    EXPECT_FALSE(w.controller.isEmpty());
}

TEST(NotesTextView, LeavingTheEditorFlushesTheNote) {
    Window w(u"a"_s);
    w.view.clearFocus();
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&w.view, &out);
    ASSERT_FALSE(w.flushes.empty());
    EXPECT_EQ(w.flushes.back(), u"a"_s);
}

// Every text of the notes reads in both looks: the task and decision
// labels, a link, an eyebrow and a lead line beside the body. Each label's
// line goes on just after the label as drawn, and the text keeps off the
// frame's left edge.
TEST(NotesTextView, LabelsReadInBothLooksAndTheirLinesStartRightAfterThem) {
    Window w(lines({u"- [ ] **TASK** Call Ada about the pilot"_s, u"- [ ] **DECISION** Ship the pilot on Friday"_s,
                    u"A plain line with a [link](https://example.com)"_s}));
    for (const char* look : {"light", "dark"}) {
        SCOPED_TRACE(look);
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        QCoreApplication::processEvents();
        const auto texts = vd::test::paintedTexts(&w.view);
        for (const QString& label : {u"TASK"_s, u"DECISION"_s, u"link"_s, u"Call Ada"_s}) {
            const auto drawn = std::find_if(texts.begin(), texts.end(),
                                            [&](const vd::test::PaintedText& t) { return t.text.contains(label); });
            ASSERT_NE(drawn, texts.end()) << label.toStdString() << " is not drawn";
        }
        const auto faults = vd::test::contrastFaults(&w.view);
        EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();

    // Where a line's label ends and its text starts, as laid out.
    const auto gap = [&](int blockNumber, int labelLength) {
        const QTextBlock block = w.view.document()->findBlockByNumber(blockNumber);
        const QTextLine line = block.layout()->lineAt(0);
        const int labelEnd = 2 + labelLength;  // after "☐\t" and the label
        return line.cursorToX(labelEnd + 1) - line.cursorToX(labelEnd);
    };
    const auto labelX = [&](int blockNumber) {
        return w.view.document()->findBlockByNumber(blockNumber).layout()->lineAt(0).cursorToX(2);
    };
    ASSERT_EQ(w.view.document()->findBlockByNumber(0).text().mid(2, 4), u"TASK"_s);
    ASSERT_EQ(w.view.document()->findBlockByNumber(1).text().mid(2, 8), u"DECISION"_s);
    for (const auto& [name, block, length] : {std::tuple{"task", 0, 4}, std::tuple{"decision", 1, 8}}) {
        SCOPED_TRACE(name);
        EXPECT_GE(gap(block, length), 3);
        EXPECT_LE(gap(block, length), 12) << "the text starts far from its label";
    }
    EXPECT_EQ(labelX(0), labelX(1));
    // The first line's first character, in the editor's own coordinates.
    const QRectF first = w.view.document()->documentLayout()->blockBoundingRect(w.view.document()->firstBlock());
    EXPECT_GE(first.left() + w.view.document()->findBlockByNumber(0).layout()->lineAt(0).cursorToX(0), 12)
        << "the text stands against the frame's left edge";
}

}  // namespace
}  // namespace vd::app::notes
