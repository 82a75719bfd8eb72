#pragma once

// Pipe tables in the notes: reading runs of "|…|" lines into tables and
// writing them back, the tables' rich-text form (one paragraph per cell
// line, every character carrying its cell), rebuilding tables from that
// form, the cell and table under a position, and the guard that keeps
// edits from breaking a table's cells apart.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/MeetingWorkspace/Notes/NotesText.hpp"

namespace vd::app::notes {

struct NotesTable {
    struct Cell {
        QString markdown;                   // inline Markdown; "\n" between the cell's lines
        std::optional<QString> background;  // a table-cell class
        bool operator==(const Cell&) const = default;
    };
    bool headerRow = false;
    bool headerColumn = false;
    std::vector<std::vector<Cell>> rows;
    bool operator==(const NotesTable&) const = default;

    // A copy with a row of empty cells at INDEX, as wide as the first row;
    // unchanged when INDEX is out of 0…rows or the table has no columns.
    NotesTable insertingRow(int index) const;
};

// The tables of a run of pipe lines, in order.
std::vector<NotesTable> tablesFromRun(const QStringList& lines);
// A table written as pipe lines.
QStringList tableLines(const NotesTable& table);

struct RenderedTable {
    AttributedText text;                       // every cell line ends with a break
    std::vector<std::vector<int>> cellStarts;  // by row, then column
};
// A table's rich-text form; each rendering is a table of its own.
RenderedTable renderTable(const NotesTable& table);

// The tables met in the given cell lines (or cells), rebuilt from their
// text, one per rendered table in order of first appearance.
std::vector<NotesTable> tablesIn(const AttributedText& text, const std::vector<TextRange>& cellLines);

struct CellInfo {
    TextRange contentRange;  // the cell's text without its final break
    int row = 0;
    int column = 0;
    std::optional<QString> background;
    std::uint64_t table = 0;
};
std::optional<CellInfo> caretCell(int position, const AttributedText& text);

struct TableSpan {
    TextRange range;                           // all the table's paragraphs with their breaks
    std::vector<TextRange> cellContentRanges;  // one per cell, in text order
    std::uint64_t table = 0;
};
std::vector<TableSpan> tableSpans(const AttributedText& text);

// Whether replacing RANGE with REPLACEMENT keeps every table whole: an edit
// stays inside one cell and brings no carriage return or line or paragraph
// separator, or takes in whole tables.
bool editPermitted(const AttributedText& text, TextRange range, QStringView replacement);

// NEW keeping the cell of OLD, so restyling a cell's text leaves it there.
RunAttributes preservingCellAttributes(RunAttributes next, const RunAttributes& old);

}  // namespace vd::app::notes
