/*
 * Runs the notes editor controller over a plain QTextDocument, with no window or widget. An Editor
 * loads markdown into the document, hands the surface to the controller and records the texts and
 * markers that the controller passes to its services. A test then places the selection, calls a
 * command and compares the shown text, the markdown read back, the caret or the recorded calls.
 * Positions count characters of the shown text, so a list prefix and its tab take up room, and a
 * line break counts one.
 */
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"
#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;
using test::lines;

// The controller's surface over a bare document: what a text view gives it.
class DocumentSurface : public NotesEditorSurface {
public:
    // The method is const but hands out a document that can be edited, which is why document_ is
    // mutable.
    QTextDocument* document() const override { return &document_; }
    QTextCursor textCursor() const override { return cursor_; }
    void setTextCursor(const QTextCursor& cursor) override { cursor_ = cursor; }
    QTextCharFormat typingFormat() const override { return typing_; }
    void setTypingFormat(const QTextCharFormat& format) override { typing_ = format; }
    void didChangeText() override { ++didChange; }

    int didChange = 0;

private:
    mutable QTextDocument document_;
    // Built from document_, so it has to be declared after it.
    QTextCursor cursor_{&document_};
    QTextCharFormat typing_;
};

struct Editor {
    // The callbacks capture this, so an Editor must stay where it was built. The latest block
    // given here is what insertQuote falls back on when it is passed none.
    explicit Editor(const QString& markdown, std::optional<TranscriptBlock> latest = std::nullopt)
        : controller(NotesEditorController::Services{[this](const QString& md) { changes.push_back(md); }, nullptr,
                                                     [this](MeetingMarker::Kind k, const QString& t) {
                                                         markers.push_back({k, t});
                                                     },
                                                     [latest] { return latest; }}) {
        loadDocument(*surface.document(), attributed(markdown));
        controller.setSurface(&surface);
    }
    // With no end given, both positions are the same and the selection is a bare caret. The
    // positions must lie inside the document.
    void select(int start, int end = -1) {
        QTextCursor c(surface.document());
        c.setPosition(start);
        c.setPosition(end < 0 ? start : end, QTextCursor::KeepAnchor);
        surface.setTextCursor(c);
    }
    int caret() const { return surface.textCursor().position(); }
    QString text() const { return readDocument(*surface.document()).text(); }
    QString markdown() const { return controller.markdown(); }

    // The callbacks write to changes and markers and the controller works on surface; declared
    // before the controller, they are built first and destroyed after it.
    DocumentSurface surface;
    std::vector<QString> changes;
    std::vector<std::pair<MeetingMarker::Kind, QString>> markers;
    NotesEditorController controller;
};

TEST(NotesEditorController, ADocumentReadsBackFromTheTextDocumentUnchanged) {
    // Mixes inline marks, lists, a task, code and a table with a coloured cell. Reading back
    // changes one thing: the numbered line starts its list, so its 3 is written as 1.
    QString doc = lines({u"# Plan"_s, u"- **a** [x](https://a.example)"_s, u"3. b"_s, u"- [ ] **TASK** t"_s, u""_s,
                         u"```"_s, u"code"_s, u"```"_s, u"| h |"_s, u"|---|"_s, u"| !!{bg}c<br>d |"_s, u"after"_s});
    Editor e(doc);
    EXPECT_EQ(e.markdown(), doc.replace(u"3. b"_s, u"1. b"_s));
}

TEST(NotesEditorController, ToggleWithoutSelectionChangesOnlyTheTypingStyle) {
    Editor e(u"plain"_s);
    e.select(2);
    e.controller.toggle(mark::bold);
    EXPECT_TRUE(e.changes.empty());
    EXPECT_EQ(e.controller.caret().style.marks, mark::bold);
    EXPECT_EQ(e.markdown(), u"plain"_s);
}

TEST(NotesEditorController, ToggleOnAMixedSelectionSetsThenClearsTheMarkEverywhere) {
    Editor e(u"a **b** c"_s);
    // The shown text is "a b c", so 0 to 5 covers it whole, with just b bold. A mixed selection is
    // set first and cleared by the next call; one undo takes back that whole second call.
    e.select(0, 5);
    e.controller.toggle(mark::bold);
    EXPECT_EQ(e.markdown(), u"**a b c**"_s);
    EXPECT_EQ(e.changes.back(), u"**a b c**"_s);
    e.controller.toggle(mark::bold);
    EXPECT_EQ(e.markdown(), u"a b c"_s);
    e.surface.document()->undo();
    EXPECT_EQ(e.markdown(), u"**a b c**"_s);
}

TEST(NotesEditorController, BlocksChangeWithTheirPrefixes) {
    Editor e(lines({u"one"_s, u"two"_s, u"three"_s}));
    e.select(0, e.text().size());
    e.controller.setBlock(Block::ordered);
    EXPECT_EQ(e.text(), u"1.\tone\n2.\ttwo\n3.\tthree"_s);
    EXPECT_EQ(e.markdown(), lines({u"1. one"_s, u"2. two"_s, u"3. three"_s}));

    Editor bullet(u"- **bold** item"_s);
    // Position 4 is inside the bold word, behind the two characters of bullet and tab. Turning the
    // line into body text keeps its words and drops the bold.
    bullet.select(4);
    bullet.controller.setBlock(Block::body);
    EXPECT_EQ(bullet.markdown(), u"bold item"_s);
    EXPECT_EQ(bullet.controller.caret().block, Block::body);
}

TEST(NotesEditorController, BlockChangesNeverReachIntoATable) {
    Editor e(lines({u"text"_s, u"| a |"_s}));
    // The line "text" ends at 4 and the cell starts at 5, so the selection reaches into the table.
    // The command then leaves the text line alone too, instead of changing a part of the
    // selection.
    e.select(0, 6);
    e.controller.setBlock(Block::h2);
    EXPECT_EQ(e.markdown(), lines({u"text"_s, u"|===|"_s, u"| a |"_s, u""_s}));
    EXPECT_TRUE(e.changes.empty());
}

TEST(NotesEditorController, RenumberingRestartsAfterAnyOtherLine) {
    Editor e(lines({u"1. a"_s, u"1. b"_s, u"gap"_s, u"5. c"_s, u"9. d"_s}));
    e.controller.renumberOrdered();
    EXPECT_EQ(e.text(), u"1.\ta\n2.\tb\ngap\n1.\tc\n2.\td"_s);
    // Two numbered lines of five characters come first, so "gap" and its line break are 10 to 14.
    // With that line gone the two lists touch and the count runs on to 4.
    e.select(10, 14);  // "gap\n"
    QTextCursor c = e.surface.textCursor();
    c.removeSelectedText();
    e.controller.renumberOrdered();
    EXPECT_EQ(e.text(), u"1.\ta\n2.\tb\n3.\tc\n4.\td"_s);
}

TEST(NotesEditorController, TheTaskChipTurnsALineIntoATaskAndBack) {
    Editor e(lines({u"1. a"_s, u"2. b"_s, u"3. 2*3*4 `x`"_s}));
    e.select(e.text().size());
    e.controller.toggleTaskChip();
    EXPECT_EQ(e.markdown(), lines({u"1. a"_s, u"2. b"_s, u"- [ ] **TASK** 2*3*4 `x`"_s}));
    ASSERT_EQ(e.markers.size(), 1u);
    // The marker gets the words without stars and backticks, while the note itself keeps them.
    EXPECT_EQ(e.markers[0], std::pair(MeetingMarker::Kind::task, u"234 x"_s));
    EXPECT_EQ(e.caret(), e.text().size());
    // Back to text through the prefix rule, which keeps the words, not the marks.
    e.controller.toggleTaskChip();
    EXPECT_EQ(e.markdown(), lines({u"1. a"_s, u"2. b"_s, u"234 x"_s}));

    Editor empty(u"- "_s);
    // The caret stands after the bullet prefix on a line with no words: it becomes a task, but
    // there is no marker to hand on.
    empty.select(2);
    empty.controller.toggleTaskChip();
    EXPECT_EQ(empty.markdown(), u"- [ ] **TASK** "_s);
    EXPECT_TRUE(empty.markers.empty());
}

TEST(NotesEditorController, AMarkerReplacesASlashLineAndLeavesTheCaretOnABodyLine) {
    Editor e(lines({u"above"_s, u"/"_s, u"below"_s}));
    // Position 7 is just after the slash, since "above" and its line break take 0 to 5. The empty
    // text passed below falls back to "New decision", and one undo brings the slash line back.
    e.select(7);
    e.controller.insertMarker(MeetingMarker::Kind::decision, {});
    EXPECT_EQ(e.markdown(), lines({u"above"_s, u"- [ ] **DECISION** New decision"_s, u""_s, u"below"_s}));
    ASSERT_EQ(e.markers.size(), 1u);
    EXPECT_EQ(e.markers[0], std::pair(MeetingMarker::Kind::decision, u"New decision"_s));
    EXPECT_EQ(e.controller.currentBlock(), Block::body);
    EXPECT_EQ(e.surface.textCursor().block().text(), u""_s);
    e.surface.document()->undo();
    EXPECT_EQ(e.markdown(), lines({u"above"_s, u"/"_s, u"below"_s}));
}

TEST(NotesEditorController, QuotesAreLiteralAndGoBelowALineOfText) {
    // 3,723,400 ms is 3,723 whole seconds, or 62 minutes and 3 seconds, so the quote ends in
    // 62:03.
    TranscriptBlock block{"s1", "Ana", "2*3*4 is **24**", 3'723'400, {}};
    Editor none(u"text"_s);
    none.select(4);
    none.controller.insertQuote(std::nullopt);
    EXPECT_EQ(none.markdown(), u"text"_s);
    EXPECT_TRUE(none.changes.empty());

    Editor e(u"text"_s, block);
    e.select(4);
    e.controller.insertQuote(std::nullopt);
    EXPECT_EQ(e.markdown(), lines({u"text"_s, u"> 2*3*4 is **24** \u2014 Ana, 62:03"_s, u""_s}));
    EXPECT_EQ(e.controller.currentBlock(), Block::body);
    EXPECT_EQ(e.caret(), e.text().size());
}

// A note from outside the editor (jotted in the floating panel) becomes a
// literal paragraph after the notes, while the user's caret stays put; it
// reaches the autosave like typing does.
TEST(NotesEditorController, AParagraphFromOutsideGoesAfterTheNotesAndLeavesTheCaret) {
    Editor e(lines({u"# Plan"_s, u"first point"_s}));
    e.select(2, 4);
    e.controller.appendParagraph(u"  Task: send the *budget*  "_s);
    EXPECT_EQ(e.text(), lines({u"Plan"_s, u"first point"_s, u"Task: send the *budget*"_s}));
    EXPECT_EQ(e.surface.textCursor().selectionStart(), 2);
    EXPECT_EQ(e.surface.textCursor().selectionEnd(), 4);
    ASSERT_EQ(e.changes.size(), 1u);
    EXPECT_EQ(e.changes.back(), e.markdown());
    EXPECT_TRUE(e.markers.empty());

    Editor empty(QString{});
    empty.controller.appendParagraph(u"Hello"_s);
    EXPECT_EQ(empty.text(), u"Hello"_s);
    // A text of blanks adds no line, and the count stays at the one change from before.
    empty.controller.appendParagraph(u"   "_s);
    EXPECT_EQ(empty.changes.size(), 1u);
}

// Empty means what the notes write is blank: a host says "No notes were
// taken" on it, so anything the user made (a list item, a table grid)
// counts as notes.
TEST(NotesEditorController, TheNotesAreEmptyExactlyWhenTheyWriteNothing) {
    const std::vector<std::pair<QString, bool>> cases = {
        {u""_s, true},
        {u"  \n\n \t"_s, true},
        {u"x"_s, false},
        {u"\n\n  ok"_s, false},
        {u"- "_s, false},
        {u"| |\n|---|\n| |"_s, false},
    };
    for (const auto& [notes, empty] : cases) {
        Editor e(notes);
        EXPECT_EQ(e.controller.isEmpty(), empty) << notes.toStdString();
        EXPECT_EQ(e.controller.isEmpty(), e.markdown().trimmed().isEmpty()) << notes.toStdString();
    }
}

// The empty state follows the document as it changes, whoever changes it
// (here the document itself, as the base editor's keys and undo do):
// nothing needs to be reported, handed on or saved first, and no event
// loop turn is needed.
TEST(NotesEditorController, TheEmptyStateFollowsTheTextAtOnce) {
    Editor e(QString{});
    int announced = 0;
    // Counts the signals: the first letter and its removal each flip the empty state and each
    // announce it once.
    QObject::connect(&e.controller, &ViewModel::changed, [&] { ++announced; });
    ASSERT_TRUE(e.controller.isEmpty());

    // A cursor of the test's own edits the document directly, so no command of the controller is
    // involved.
    QTextCursor typing(e.surface.document());
    typing.insertText(u"x"_s);
    EXPECT_FALSE(e.controller.isEmpty());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(e.changes.empty()) << "the state came from the notes handed on, not the text";

    typing.deletePreviousChar();
    EXPECT_TRUE(e.controller.isEmpty());
    EXPECT_EQ(announced, 2);

    e.surface.document()->undo();
    EXPECT_EQ(e.text(), u"x"_s);
    EXPECT_FALSE(e.controller.isEmpty());

    // The controller's own edits are followed the same way.
    e.select(0, 1);
    typing = e.surface.textCursor();
    typing.removeSelectedText();
    ASSERT_TRUE(e.controller.isEmpty());
    e.controller.insertMarker(MeetingMarker::Kind::task, u"call Ana"_s);
    EXPECT_FALSE(e.controller.isEmpty());
}

TEST(NotesEditorController, TabMovesBetweenCellsAndAppendsARowAfterTheLast) {
    Editor e(lines({u"| a | b |"_s, u"|---|---|"_s, u"| c | d |"_s, u"after"_s}));
    // "a\n" 0, "b\n" 2, "c\n" 4, "d\n" 6, "after" 8
    e.select(0);
    EXPECT_TRUE(e.controller.tableMoveCell(true));
    EXPECT_EQ(e.surface.textCursor().selectedText(), u"b"_s);
    // Going back from the first cell still returns true, but the caret stays where it is.
    e.select(0);
    EXPECT_TRUE(e.controller.tableMoveCell(false));
    EXPECT_EQ(e.caret(), 0);
    // From the last cell a row of two empty cells is added and the caret goes to the first of
    // them: "d" is at 6 and its break at 7, so that is 8. One undo removes the row.
    e.select(6);
    EXPECT_TRUE(e.controller.tableMoveCell(true));
    EXPECT_EQ(e.markdown(), lines({u"| a | b |"_s, u"|---|---|"_s, u"| c | d |"_s, u"|  |  |"_s, u"after"_s}));
    EXPECT_EQ(e.caret(), 8);
    EXPECT_EQ(e.controller.caret().inTable, true);
    e.surface.document()->undo();
    EXPECT_EQ(e.markdown(), lines({u"| a | b |"_s, u"|---|---|"_s, u"| c | d |"_s, u"after"_s}));
    e.select(9);
    EXPECT_FALSE(e.controller.tableMoveCell(true));
}

TEST(NotesEditorController, ArrowsLeaveTheTableFromItsEdgeRows) {
    Editor e(lines({u"before"_s, u"| a | b |"_s, u"| c | d |"_s, u"after"_s}));
    // "before\n" 0, "a\n" 7, "b\n" 9, "c\n" 11, "d\n" 13, "after" 15
    e.surface.document()->setTextWidth(400);
    // Up from the top row goes to 6, the end of "before".
    e.select(9);
    EXPECT_TRUE(e.controller.tableArrowVertical(true));
    EXPECT_EQ(e.caret(), 6);
    // From the end of b the caret goes down to d in the same column, and from there, the last row,
    // to the start of the line below the table.
    e.select(10);
    EXPECT_TRUE(e.controller.tableArrowVertical(false));
    EXPECT_EQ(e.caret(), 13);
    EXPECT_TRUE(e.controller.tableArrowVertical(false));
    EXPECT_EQ(e.caret(), 15);
    e.select(2);
    EXPECT_FALSE(e.controller.tableArrowVertical(true));
}

}  // namespace
}  // namespace vd::app::notes
