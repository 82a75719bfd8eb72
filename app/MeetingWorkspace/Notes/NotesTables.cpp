/*
 * Moves tables between three forms: pipe lines, NotesTable, and rich text in which every character
 * carries a reference to its cell. tablesFromRun and tableLines convert between the first two,
 * renderTable and tablesIn between the last two. In rich text a table has no object of its own:
 * the functions that locate cells or judge edits work it out afresh from the reference on each
 * line's first character. That reference must therefore survive every edit and restyling, line
 * breaks included.
 */
#include "app/MeetingWorkspace/Notes/NotesTables.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// Takes in the no-break space and other Unicode spaces, but not line breaks.
bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedCell(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isHorizontalSpace(s[b])) ++b;
    while (e > b && isHorizontalSpace(s[e - 1])) --e;
    return s.mid(b, e - b).toString();
}

// The cells of a table line: split at every "|" not after a backslash.
QStringList splitCells(QStringView line) {
    // Drops the outer bars, so LINE must have passed isTableLine; "||" gives one empty cell.
    const QStringView inner = line.mid(1, line.size() - 2);
    QStringList cells;
    qsizetype start = 0;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == u'|' && (i == 0 || inner[i - 1] != u'\\')) {
            // The backslash stays in the piece, and readCell removes it later: "|a\|b|c|" splits
            // into "a\|b" and "c".
            cells.push_back(trimmedCell(inner.mid(start, i - start)));
            start = i + 1;
        }
    }
    cells.push_back(trimmedCell(inner.mid(start)));
    return cells;
}

struct Separator {
    bool headerRow = false;
    bool headerColumn = false;
};

// Recognises a separator row: each cell is a run of one character, "-" or "=", the same in all
// cells. Dashes mean the row above is a header, equals signs mean there is none. "|!---|---|" sets
// both flags, and "|===|===|" neither. Anything else, such as "|---|===|" or "|:--|", gives none
// and is read as an ordinary row.
std::optional<Separator> separatorInfo(const QStringList& cells) {
    QChar used;
    Separator info;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        QStringView cell = cells[i];
        // A leading "!" is accepted in any cell but marks a header column only in the first.
        if (cell.startsWith(u'!')) {
            cell = cell.mid(1);
            if (i == 0) info.headerColumn = true;
        }
        if (cell.isEmpty() || (cell.front() != u'-' && cell.front() != u'=')) return std::nullopt;
        if (std::any_of(cell.begin(), cell.end(), [&](QChar c) { return c != cell.front(); })) return std::nullopt;
        if (!used.isNull() && used != cell.front()) return std::nullopt;
        used = cell.front();
    }
    info.headerRow = used == u'-';
    return info;
}

// Splits an optional "!!{class}" off the front as the background. Without a closing brace the
// piece is kept whole as text.
NotesTable::Cell readCell(const QString& piece) {
    NotesTable::Cell cell;
    QString content = piece;
    if (piece.startsWith(u"!!{"_s)) {
        const qsizetype close = piece.indexOf(u'}', 3);
        if (close >= 0) {
            cell.background = piece.mid(3, close - 3);
            content = piece.mid(close + 1);
        }
    }
    cell.markdown = content.replace(u"\\|"_s, u"|"_s).replace(u"<br>"_s, u"\n"_s);
    return cell;
}

// The reverse of readCell. A row must fit on one line and splitCells cuts at bare bars, so bars
// are escaped and line breaks become "<br>".
QString writeCell(const NotesTable::Cell& cell) {
    QString s = cell.markdown;
    s.replace(u"|"_s, u"\\|"_s).replace(u"\n"_s, u"<br>"_s);
    return cell.background ? u"!!{"_s + *cell.background + u'}' + s : s;
}

struct OpenTable {
    Separator flags;
    std::vector<std::vector<NotesTable::Cell>> rows;
};

// Closes the open table, if there is one, and leaves OPEN empty in every case. A table that got no
// rows, such as a lone separator, is dropped. Short rows are padded with empty cells to the
// widest, so the tables passed on are rectangular.
void finish(std::optional<OpenTable>& open, std::vector<NotesTable>& out) {
    if (!open) return;
    OpenTable t = std::move(*open);
    open.reset();
    std::size_t width = 0;
    for (const auto& row : t.rows) width = std::max(width, row.size());
    if (t.rows.empty() || width < 1) return;
    for (auto& row : t.rows) row.resize(width);
    out.push_back({t.flags.headerRow, t.flags.headerColumn, std::move(t.rows)});
}

// Counts from 1, so the 0 that CellInfo and TableSpan start with is never a rendered table.
// Relaxed order is enough because only uniqueness matters.
std::uint64_t newTableIdentity() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The first character speaks for the whole line. An empty cell line still has its break to carry
// the cell, but the empty line at the very end of the text has no character and gives none.
std::optional<TableCellRef> cellAtLineStart(const AttributedText& text, int start) {
    if (start >= text.length()) return std::nullopt;
    const RunAttributes& a = text.attributesAt(start);
    if (a.block != Block::tableCell) return std::nullopt;
    return a.cell;
}

// Paragraphs: each line with the length of its break (0 for the last).
template <typename Visit>
void forEachParagraph(const AttributedText& text, Visit visit) {
    // A final break does not add an empty paragraph: "a\nb" visits {0, 1} with break 1 and {2, 1}
    // with break 0, and "a\n" only the first.
    const QString& s = text.text();
    int start = 0;
    while (start < text.length()) {
        int nl = static_cast<int>(s.indexOf(u'\n', start));
        const int end = nl < 0 ? text.length() : nl;
        visit(TextRange{start, end - start}, nl < 0 ? 0 : 1);
        start = end + 1;
    }
}

}  // namespace

NotesTable NotesTable::insertingRow(int index) const {
    if (index < 0 || index > static_cast<int>(rows.size()) || rows.empty() || rows.front().empty()) return *this;
    NotesTable copy = *this;
    copy.rows.insert(copy.rows.begin() + index, std::vector<Cell>(rows.front().size()));
    return copy;
}

// Reads row by row and starts a new table at each separator. The lines "|a|", "|b|", "|---|",
// "|c|" give two tables: one with the row a and no header, then one with the header b and the row
// c. With "|===|" in place of the dashes, a and b stay together and c starts the second table.
// Rows met before any separator open a table without headers.
std::vector<NotesTable> tablesFromRun(const QStringList& lines) {
    std::vector<NotesTable> out;
    std::optional<OpenTable> open;
    for (const QString& line : lines) {
        if (!isTableLine(line)) continue;
        const QStringList cells = splitCells(line);
        if (const std::optional<Separator> sep = separatorInfo(cells)) {
            if (sep->headerRow && open && !open->rows.empty()) {
                // The header is taken out first, because finish moves the open table away and
                // would otherwise leave this row in the earlier one.
                auto header = std::move(open->rows.back());
                open->rows.pop_back();
                finish(open, out);
                open = OpenTable{*sep, {}};
                open->rows.push_back(std::move(header));
            } else {
                finish(open, out);
                open = OpenTable{*sep, {}};
            }
            continue;
        }
        if (!open) open = OpenTable{};
        std::vector<NotesTable::Cell> row;
        for (const QString& piece : cells) row.push_back(readCell(piece));
        open->rows.push_back(std::move(row));
    }
    finish(open, out);
    return out;
}

// Writes what tablesFromRun reads back. The first row sets the number of separator cells, so a
// table whose first row is empty gives no lines.
QStringList tableLines(const NotesTable& table) {
    QStringList out;
    if (table.rows.empty() || table.rows.front().empty()) return out;
    const auto row = [](const std::vector<NotesTable::Cell>& cells) {
        QStringList written;
        for (const auto& c : cells) written.push_back(writeCell(c));
        return u"| "_s + written.join(u" | "_s) + u" |"_s;
    };
    QStringList pieces;
    for (std::size_t c = 0; c < table.rows.front().size(); ++c) {
        const QString dash = table.headerRow ? u"---"_s : u"==="_s;
        pieces.push_back(c == 0 && table.headerColumn ? u'!' + dash : dash);
    }
    const QString separator = u'|' + pieces.join(u'|') + u'|';
    std::size_t first = 0;
    if (table.headerRow) {
        out.push_back(row(table.rows.front()));
        first = 1;
    }
    // With a header row the separator is the second line, otherwise the first. Writing it even
    // without a header keeps two adjoining tables apart when they are read again.
    out.push_back(separator);
    for (std::size_t r = first; r < table.rows.size(); ++r) out.push_back(row(table.rows[r]));
    return out;
}

// Lays the cells out row by row, each cell line followed by a break. A cell "a\nb" becomes
// "a\nb\n", so the next cell starts four characters on. The fresh identity keeps two renderings of
// the same table distinct in one text.
RenderedTable renderTable(const NotesTable& table) {
    RenderedTable out;
    const std::uint64_t identity = newTableIdentity();
    const int columns = table.rows.empty() ? 1 : std::max<int>(1, static_cast<int>(table.rows.front().size()));
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        out.cellStarts.emplace_back();
        for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
            out.cellStarts.back().push_back(out.text.length());
            const NotesTable::Cell& cell = table.rows[r][c];
            TableCellRef ref;
            ref.table = identity;
            ref.row = static_cast<int>(r);
            ref.column = static_cast<int>(c);
            ref.columns = columns;
            ref.background = cell.background;
            ref.headerRow = table.headerRow;
            ref.headerColumn = table.headerColumn;
            ref.headerCell = (table.headerRow && r == 0) || (table.headerColumn && c == 0);
            AttributedText cellText;
            // The split yields one empty piece for an empty cell, which still gets a break and so
            // a character to hold its reference.
            for (const QStringView piece : QStringView(cell.markdown).split(u'\n')) {
                cellText.append(inlineParsed(piece, Block::tableCell, {}));
                cellText.append(u"\n"_s, attributes(Block::tableCell, {}));
            }
            // Stamped after the breaks are appended, so that they carry the cell too;
            // cellAtLineStart relies on this for empty lines.
            cellText.editAttributes({0, cellText.length()}, [&](RunAttributes& a) { a.cell = ref; });
            out.text.append(cellText);
        }
    }
    return out;
}

// Groups the ranges by table identity and places each by its row and column. Ranges of the same
// cell are joined with a line break. Cells that were not passed come back empty: a range from row
// 2 alone gives three rows, the first two blank.
std::vector<NotesTable> tablesIn(const AttributedText& text, const std::vector<TextRange>& cellLines) {
    struct Builder {
        bool headerRow = false;
        bool headerColumn = false;
        int columnHint = 0;
        std::map<int, std::map<int, NotesTable::Cell>> cells;
    };
    // A vector rather than a map, to keep the order of first appearance.
    std::vector<std::pair<std::uint64_t, Builder>> builders;
    for (const TextRange& range : cellLines) {
        const std::optional<TableCellRef> ref = cellAtLineStart(text, range.start);
        if (!ref) continue;
        auto it = std::find_if(builders.begin(), builders.end(), [&](const auto& b) { return b.first == ref->table; });
        if (it == builders.end()) it = builders.insert(builders.end(), {ref->table, Builder{}});
        Builder& b = it->second;
        b.headerRow = b.headerRow || ref->headerRow;
        b.headerColumn = b.headerColumn || ref->headerColumn;
        // Cells carry their table's full column count, so columns to the right of the last one
        // passed are not lost.
        b.columnHint = std::max({b.columnHint, ref->columns, ref->column + 1});
        QStringList pieces;
        int start = range.start;
        const int end = std::min(range.end(), text.length());
        // The test includes END so that an empty range still gives one empty piece. For the same
        // reason a range should stop before the cell's last break, or the cell gains an empty
        // line.
        while (start <= end) {
            int nl = static_cast<int>(text.text().indexOf(u'\n', start));
            if (nl < 0 || nl > end) nl = end;
            pieces.push_back(inlineMarkdown(text.mid({start, nl - start}), Block::tableCell));
            start = nl + 1;
        }
        const QString markdown = pieces.join(u'\n');
        auto& row = b.cells[ref->row];
        if (auto found = row.find(ref->column); found != row.end()) {
            found->second.markdown += u'\n' + markdown;
        } else {
            row[ref->column] = {markdown, ref->background};
        }
    }
    std::vector<NotesTable> out;
    for (auto& [identity, b] : builders) {
        if (b.cells.empty()) continue;
        const int rows = b.cells.rbegin()->first + 1;
        int columns = b.columnHint;
        for (const auto& [r, row] : b.cells) {
            if (!row.empty()) columns = std::max(columns, row.rbegin()->first + 1);
        }
        if (rows <= 0 || columns <= 0) continue;
        NotesTable table{b.headerRow, b.headerColumn, {}};
        table.rows.assign(rows, std::vector<NotesTable::Cell>(columns));
        for (const auto& [r, row] : b.cells) {
            for (const auto& [c, cell] : row) {
                if (r >= 0 && c >= 0) table.rows[r][c] = cell;
            }
        }
        out.push_back(std::move(table));
    }
    return out;
}

// Finds the caret's line, then widens it in both directions while the neighbouring lines belong to
// the same cell. A position outside the text is clamped; a caret on an ordinary line gives none.
std::optional<CellInfo> caretCell(int position, const AttributedText& text) {
    if (text.isEmpty()) return std::nullopt;
    const TextRange line = text.lineAt(std::clamp(position, 0, text.length()));
    const std::optional<TableCellRef> ref = cellAtLineStart(text, line.start);
    if (!ref) return std::nullopt;
    int first = line.start;
    while (first > 0) {
        // first - 1 is the break that ends the previous line, and lineAt counts a break as part of
        // the line it ends.
        const TextRange previous = text.lineAt(first - 1);
        const std::optional<TableCellRef> p = cellAtLineStart(text, previous.start);
        if (!p || !p->sameCell(*ref)) break;
        first = previous.start;
    }
    int last = line.end();  // the end of the last paragraph's text
    while (last + 1 < text.length()) {
        const std::optional<TableCellRef> n = cellAtLineStart(text, last + 1);
        if (!n || !n->sameCell(*ref)) break;
        last = text.lineAt(last + 1).end();
    }
    // The cell can be dereferenced because FIRST begins a line that cellAtLineStart has accepted.
    return CellInfo{
        {first, last - first}, ref->row, ref->column, text.attributesAt(first).cell->background, ref->table};
}

// Collects adjoining paragraphs of one table into a span. Cells "a\nb" and "c" are stored as
// "a\nb\nc\n" and give the range {0, 6} with the contents {0, 3} and {4, 1}: breaks inside a cell
// count as content, its last one does not. A line outside any table ends the span, even if the
// same table goes on after it.
std::vector<TableSpan> tableSpans(const AttributedText& text) {
    std::vector<TableSpan> spans;
    std::optional<TableCellRef> previous;
    forEachParagraph(text, [&](TextRange line, int breakLength) {
        const std::optional<TableCellRef> ref = cellAtLineStart(text, line.start);
        if (!ref) {
            previous.reset();
            return;
        }
        if (!spans.empty() && spans.back().table == ref->table && line.start == spans.back().range.end()) {
            TableSpan& span = spans.back();
            span.range.length += line.length + breakLength;
            if (previous && previous->sameCell(*ref)) {
                // Measured from the cell's start rather than added up, which takes in the break
                // between its lines.
                span.cellContentRanges.back().length = line.end() - span.cellContentRanges.back().start;
            } else {
                span.cellContentRanges.push_back(line);
            }
        } else {
            spans.push_back({{line.start, line.length + breakLength}, {line}, ref->table});
        }
        previous = ref;
    });
    return spans;
}

// Checks the edit against each table. In "a\nb\nc\n", with cells "a\nb" and "c", deleting {1, 1}
// is allowed because that break is inside the first cell; deleting {3, 1} is refused because it
// would join the two cells.
bool editPermitted(const AttributedText& text, TextRange range, QStringView replacement) {
    const std::vector<TableSpan> spans = tableSpans(text);
    const int end = range.end();
    for (const TableSpan& span : spans) {
        if (span.range.start >= range.start && span.range.end() <= end) continue;
        // An edit that starts before the table may not even reach its first character: removing
        // the break in front would run the preceding line into the first cell.
        if (span.range.start > 0 && range.start < span.range.start && end >= span.range.start) return false;
        if (range.length > 0) {
            // An insertion at the table's first position counts as inside it, one at its end as
            // outside.
            if (range.start >= span.range.end() || end <= span.range.start) continue;
        } else if (range.start < span.range.start || range.start >= span.range.end()) {
            continue;
        }
        const bool inOneCell =
            std::any_of(span.cellContentRanges.begin(), span.cellContentRanges.end(),
                        [&](const TextRange& c) { return c.start <= range.start && c.end() >= end; });
        if (!inOneCell) return false;
        // A plain "\n" is let through, as it only adds a line to the cell.
        if (std::any_of(replacement.begin(), replacement.end(),
                        [](QChar c) { return c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); })) {
            return false;
        }
    }
    return true;
}

// Only the cell is carried over; the block and style are those of NEXT. When OLD has no cell, NEXT
// keeps whatever it has.
RunAttributes preservingCellAttributes(RunAttributes next, const RunAttributes& old) {
    if (old.cell) next.cell = old.cell;
    return next;
}

}  // namespace vd::app::notes
