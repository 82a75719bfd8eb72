/*
 * Follows a notes table through its forms: Markdown lines, a NotesTable of rows and header flags,
 * and rendered text in which each cell is one or more paragraphs. tablesFromRun and tableLines
 * convert between the first two, while renderTable, tableSpans and tablesIn go to the rendered
 * text and back. caretCell and editPermitted work on that text by offset, and depend on every cell
 * ending in its own line break. A range is a start and a length throughout.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/NotesTables.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;
using Cell = NotesTable::Cell;
using Rows = std::vector<std::vector<Cell>>;

// No background and an empty background are different values: "!!{}a" reads as an empty one, plain
// "a" as none.
Cell c(const QString& text, std::optional<QString> background = std::nullopt) { return {text, background}; }

TEST(NotesTables, RunsReadIntoTables) {
    // The run is a list of consecutive table lines, and one run may hold several tables or none.
    // In the expected tables the first flag is the header row and the second the header column.
    struct Case {
        const char* name;
        QStringList run;
        std::vector<NotesTable> tables;
    };
    // A dash separator makes the row just above it a header, so a, b, separator, c splits into a
    // table of a and a table with header b over c. An equals separator starts a new table without
    // a header. The exclamation mark counts in the first separator cell alone, and a row that is
    // not purely one separator form is read as data.
    const std::vector<Case> cases = {
        {"rows without separator",
         {u"|a|b|"_s, u"|1|2|"_s},
         {{false, false, Rows{{c(u"a"_s), c(u"b"_s)}, {c(u"1"_s), c(u"2"_s)}}}}},
        {"header row", {u"| h |"_s, u"|---|"_s, u"| x |"_s}, {{true, false, Rows{{c(u"h"_s)}, {c(u"x"_s)}}}}},
        {"header column only from the first cell",
         {u"|a|b|"_s, u"|!---|!---|"_s},
         {{true, true, Rows{{c(u"a"_s), c(u"b"_s)}}}}},
        {"no header column from a later cell",
         {u"|a|b|"_s, u"|---|!---|"_s},
         {{true, false, Rows{{c(u"a"_s), c(u"b"_s)}}}}},
        {"colon makes an ordinary row", {u"|:---|"_s}, {{false, false, Rows{{c(u":---"_s)}}}}},
        {"mixed marks make an ordinary row", {u"|---|===|"_s}, {{false, false, Rows{{c(u"---"_s), c(u"==="_s)}}}}},
        {"separator takes the last row as header",
         {u"|a|"_s, u"|b|"_s, u"|-|"_s, u"|c|"_s},
         {{false, false, Rows{{c(u"a"_s)}}}, {true, false, Rows{{c(u"b"_s)}, {c(u"c"_s)}}}}},
        {"separator alone", {u"|---|"_s}, {}},
        {"ragged rows padded",
         {u"|a|b|c|"_s, u"|d|"_s},
         {{false, false, Rows{{c(u"a"_s), c(u"b"_s), c(u"c"_s)}, {c(u"d"_s), c(u""_s), c(u""_s)}}}}},
        {"escaped pipe and line break",
         {u"| one \\| two<br>second |"_s},
         {{false, false, Rows{{c(u"one | two\nsecond"_s)}}}}},
        {"backgrounds",
         {u"|!!{}a|!!{x}b|!!{c|"_s},
         {{false, false, Rows{{c(u"a"_s, u""_s), c(u"b"_s, u"x"_s), c(u"!!{c"_s)}}}}},
        {"empty cell", {u"||"_s}, {{false, false, Rows{{c(u""_s)}}}}},
        {"two tables by the = separator",
         {u"|a|"_s, u"|===|"_s, u"|b|"_s},
         {{false, false, Rows{{c(u"a"_s)}}}, {false, false, Rows{{c(u"b"_s)}}}}},
    };
    for (const Case& k : cases) EXPECT_EQ(tablesFromRun(k.run), k.tables) << k.name;
}

TEST(NotesTables, TablesWriteTheirSeparatorForms) {
    const Rows rows{{c(u"a"_s), c(u"b"_s)}};
    // With a header row the separator follows the first row; without one it comes first, in equals
    // signs. The header column is marked once, on the first separator cell, and an empty table
    // writes no lines at all.
    EXPECT_EQ(tableLines({true, false, rows}), QStringList({u"| a | b |"_s, u"|---|---|"_s}));
    EXPECT_EQ(tableLines({true, true, rows}), QStringList({u"| a | b |"_s, u"|!---|---|"_s}));
    EXPECT_EQ(tableLines({false, false, rows}), QStringList({u"|===|===|"_s, u"| a | b |"_s}));
    EXPECT_EQ(tableLines({false, true, rows}), QStringList({u"|!===|===|"_s, u"| a | b |"_s}));
    EXPECT_EQ(tableLines({false, false, Rows{{c(u"x|y\nz"_s, u"bg"_s)}}}),
              QStringList({u"|===|"_s, u"| !!{bg}x\\|y<br>z |"_s}));
    EXPECT_TRUE(tableLines({}).isEmpty());
}

TEST(NotesTables, RenderedTablesRebuildFromTheirText) {
    const NotesTable table{
        true, true,
        Rows{{c(u"**Topic**"_s), c(u"Owner"_s)}, {c(u"two\nlines"_s, u"bg-blue-100 dark:bg-blue-900/80"_s), c(u""_s)}}};
    const RenderedTable r = renderTable(table);
    // Each cell ends in one break, and a break inside a cell looks the same in the plain text:
    // "two\nlines" fills 12-20 with its ending break at 21, and the empty last cell is just the
    // break at 22. Cell attributes, not the characters, tell where a cell ends.
    EXPECT_EQ(r.text.text(), u"Topic\nOwner\ntwo\nlines\n\n"_s);
    EXPECT_EQ(r.cellStarts, (std::vector<std::vector<int>>{{0, 6}, {12, 22}}));
    EXPECT_TRUE(r.text.attributesAt(0).cell->headerCell);
    EXPECT_FALSE(r.text.attributesAt(22).cell->headerCell);

    const std::vector<TableSpan> spans = tableSpans(r.text);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].range, (TextRange{0, 23}));
    // Content ranges leave out the break that ends the cell, so the empty cell has length 0 at 22
    // while the table's own range covers all 23 characters.
    EXPECT_EQ(spans[0].cellContentRanges, (std::vector<TextRange>{{0, 5}, {6, 5}, {12, 9}, {22, 0}}));
    // Rebuilding restores the bold marks, the background and both header flags, so the rendered
    // text must carry all of them as attributes.
    EXPECT_EQ(tablesIn(r.text, spans[0].cellContentRanges), std::vector<NotesTable>{table});
}

TEST(NotesTables, CaretCellCoversEveryParagraphOfTheCell) {
    AttributedText t(u"before\n"_s, attributes(Block::body, {}));
    t.append(renderTable({false, false, Rows{{c(u"a\nb"_s), c(u""_s)}}}).text);
    t.append(u"after"_s, attributes(Block::body, {}));
    // "before\n" 0-6, "a\n" 7-8, "b\n" 9-10, "\n" 11, "after" 12-
    const auto cell = caretCell(9, t);
    ASSERT_TRUE(cell);
    // The caret is in the second paragraph, yet the range starts at the first one and covers
    // "a\nb".
    EXPECT_EQ(cell->contentRange, (TextRange{7, 3}));
    EXPECT_EQ(cell->column, 0);
    const auto empty = caretCell(11, t);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->contentRange, (TextRange{11, 0}));
    EXPECT_EQ(empty->column, 1);
    EXPECT_FALSE(caretCell(3, t));
    EXPECT_FALSE(caretCell(14, t));
}

TEST(NotesTables, TheGuardKeepsCellsWhole) {
    AttributedText t(u"before\n"_s, attributes(Block::body, {}));
    t.append(renderTable({false, false, Rows{{c(u"ab"_s), c(u"cd"_s)}}}).text);
    t.append(u"after"_s, attributes(Block::body, {}));
    // "before\n" 0-6, "ab\n" 7-9, "cd\n" 10-12, "after" 13-17
    struct Case {
        const char* name;
        TextRange range;
        QString replacement;
        bool permitted;
    };
    // An edit passes if it stays inside one cell's content or takes in the table whole. Range 8
    // with length 3 covers "b", its break and "c", joining two cells, so it is refused; 3 with
    // length 12 reaches offset 14 and swallows the table at 7-12. A plain line break may be typed
    // in a cell, but U+2029 and a carriage return may not. Deleting the break at 6 would pull the
    // text before the table into its first cell.
    const std::vector<Case> cases = {
        {"typing in a cell", {8, 0}, u"x"_s, true},
        {"return in a cell", {9, 0}, u"\n"_s, true},
        {"paragraph separator in a cell", {8, 0}, u"\u2029"_s, false},
        {"carriage return in a cell", {8, 0}, u"\r"_s, false},
        {"deleting a cell's break", {9, 1}, u""_s, false},
        {"deleting the break before the table", {6, 1}, u""_s, false},
        {"selection across two cells", {8, 3}, u""_s, false},
        {"whole table with text around", {3, 12}, u""_s, true},
        {"typing after the table", {13, 0}, u"x"_s, true},
        {"typing before the table", {3, 0}, u"x"_s, true},
    };
    for (const Case& k : cases) EXPECT_EQ(editPermitted(t, k.range, k.replacement), k.permitted) << k.name;
}

TEST(NotesTables, InsertingARowKeepsTheWidth) {
    const NotesTable t{true, false, Rows{{c(u"a"_s), c(u"b"_s)}}};
    // An index equal to the row count appends. One past that changes nothing, and an empty table
    // stays empty because it has no width to copy.
    EXPECT_EQ(t.insertingRow(1).rows, (Rows{{c(u"a"_s), c(u"b"_s)}, {c(u""_s), c(u""_s)}}));
    EXPECT_EQ(t.insertingRow(3), t);
    EXPECT_EQ(NotesTable{}.insertingRow(0), NotesTable{});
}

TEST(NotesTables, ADocumentsTablesSurviveRoundTrips) {
    const QString doc =
        u"| Topic | Owner | Notes |\n|!---|---|---|\n"
        u"| Budget | !!{bg-blue-100 dark:bg-blue-900/80}Ops | one \\| two<br>second line |\n"
        u"|===|===|\n| left | right |"_s;
    const QString once = markdown(attributed(doc));
    // The document ends in a table, which leaves an empty line after it, so the first pass adds a
    // final break. The second pass must then add nothing, or notes would grow with each save.
    EXPECT_EQ(once, doc + u'\n');
    EXPECT_EQ(markdown(attributed(once)), once);
}

}  // namespace
}  // namespace vd::app::notes
