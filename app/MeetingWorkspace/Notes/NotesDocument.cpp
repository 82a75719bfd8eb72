/*
 * Converts between AttributedText and a QTextDocument in which a text offset and a document
 * position are the same number. charFormat and blockFormat store attributes as format properties,
 * and runAttributes, blockOf and cellOf read them back, so an attribute added on one side needs
 * its twin on the other. Loading and replacing both go through insertText, which turns breaks into
 * blocks, while restyling changes formats alone. replaceRange and restyleRange work through the
 * caller's cursor and open no edit block of their own; loadDocument does.
 */
#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"

#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// The spacing, indents and tab stops of a line's block, in points.
void setLayout(QTextBlockFormat& f, Block block) {
    // These defaults come first and the cases below override them, so a case sets just what
    // differs. Body and lead keep them as they are.
    f.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    f.setBottomMargin(8);
    f.setTopMargin(0);
    // Shared by the list kinds: sets the tab stops and replaces the bottom margin of 8 with 4, so
    // list lines sit closer together.
    const auto listTabs = [&](std::initializer_list<double> stops) {
        QList<QTextOption::Tab> tabs;
        for (double s : stops) tabs.push_back(QTextOption::Tab(s, QTextOption::LeftTab));
        f.setTabPositions(tabs);
        f.setBottomMargin(4);
        // The prefix hangs: wrapped lines start at the first tab stop.
        f.setLeftMargin(22);
        // The first line thus starts at 22 - 22 = 0, which leaves those 22 points to the prefix.
        f.setTextIndent(-22);
    };
    switch (block) {
        case Block::h1:
        case Block::h3:
        case Block::h4:
        case Block::h5: f.setTopMargin(10); break;
        case Block::h2: f.setTopMargin(12); break;
        case Block::bullet:
        case Block::ordered: listTabs({22}); break;
        case Block::task: listTabs({22, 62}); break;
        case Block::decision: listTabs({22, 92}); break;
        case Block::codeBlock:
            f.setBottomMargin(2);
            f.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
            f.setLeftMargin(10);
            break;
        case Block::eyebrow: f.setBottomMargin(5); break;
        case Block::tableCell:
            f.setBottomMargin(0);
            f.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
            break;
        case Block::quote: f.setLeftMargin(14); break;
        case Block::center: f.setAlignment(Qt::AlignHCenter); break;
        case Block::right: f.setAlignment(Qt::AlignRight); break;
        case Block::justify: f.setAlignment(Qt::AlignJustify); break;
        case Block::body:
        case Block::lead: break;
    }
}

// TAIL is the format of the line the insertion point splits: what follows
// the last inserted break stays on a line of that kind.
void insertText(QTextCursor& cursor, const AttributedText& with, TextRange part, bool& atLineStart,
                const QTextBlockFormat& tail) {
    // Splits each run at its breaks: "a\nb" in one run inserts "a", opens a block and inserts "b".
    // The flag atLineStart outlives a run, so a line made of several runs takes its block from the
    // first of them.
    with.forEachRun(part, [&](TextRange r, const RunAttributes& a) {
        const QString piece = with.text().mid(r.start, r.length);
        qsizetype from = 0;
        // After a run that ends in a break, from equals the size: the pass finds no more text and
        // leaves at the check below.
        while (from <= piece.size()) {
            qsizetype nl = piece.indexOf(u'\n', from);
            if (nl < 0) nl = piece.size();
            if (nl > from) {
                if (atLineStart) {
                    cursor.setBlockFormat(blockFormat(a.block, a.cell));
                    atLineStart = false;
                }
                cursor.insertText(piece.mid(from, nl - from), charFormat(a));
            }
            if (nl == piece.size()) break;
            // The break carries its line's block; the new line takes the
            // block of what follows it, or keeps this one.
            if (atLineStart) cursor.setBlockFormat(blockFormat(a.block, a.cell));
            // An offset in the whole of WITH, not in the piece: for a run starting at 4 with its
            // break at index 2 it is 4 + 2 + 1 = 7. The character there may belong to a later run
            // with another block.
            const int next = r.start + static_cast<int>(nl) + 1;
            if (next < with.length()) {
                const RunAttributes& after = with.attributesAt(next);
                cursor.insertBlock(blockFormat(after.block, after.cell), charFormat(a));
            } else {
                // Nothing follows the break, so the new line holds what stood after the insertion
                // point and keeps that line's format.
                cursor.insertBlock(tail, charFormat(a));
            }
            atLineStart = true;
            from = nl + 1;
        }
    });
}

}  // namespace

// Attributes that are not set leave no property at all, which runAttributes reads back as 0, false
// or an empty optional.
QTextCharFormat charFormat(const RunAttributes& a) {
    QTextCharFormat f;
    if (a.style.marks) f.setProperty(property::marks, QVariant::fromValue<qulonglong>(a.style.marks));
    if (a.style.textColor) f.setProperty(property::textColor, *a.style.textColor);
    if (a.style.highlight) f.setProperty(property::highlight, *a.style.highlight);
    if (a.style.fontSize) f.setProperty(property::fontSize, *a.style.fontSize);
    if (a.linkLabel) f.setProperty(property::linkLabel, true);
    if (a.chip != Chip::none) f.setProperty(property::chip, static_cast<int>(a.chip));
    if (a.link) {
        f.setAnchor(true);
        f.setAnchorHref(*a.link);
    }
    return f;
}

// Builds a fresh format with layout and meaning together. Setting it on a block with
// setBlockFormat therefore drops whatever the block had before, an old cell's place included.
QTextBlockFormat blockFormat(Block block, const std::optional<TableCellRef>& cell) {
    QTextBlockFormat f;
    setLayout(f, block);
    f.setProperty(property::block, blockName(block));
    if (cell) {
        f.setProperty(property::cellTable, QVariant::fromValue<qulonglong>(cell->table));
        f.setProperty(property::cellRow, cell->row);
        f.setProperty(property::cellColumn, cell->column);
        f.setProperty(property::cellColumns, cell->columns);
        if (cell->background) f.setProperty(property::cellBackground, *cell->background);
        if (cell->headerRow) f.setProperty(property::headerRow, true);
        if (cell->headerColumn) f.setProperty(property::headerColumn, true);
        if (cell->headerCell) f.setProperty(property::headerCell, true);
    }
    return f;
}

// Falls back to body when the property is missing or holds a name that blockNamed does not know.
Block blockOf(const QTextBlock& block) {
    const QVariant v = block.blockFormat().property(property::block);
    if (v.typeId() != QMetaType::QString) return Block::body;
    return blockNamed(v.toString()).value_or(Block::body);
}

std::optional<TableCellRef> cellOf(const QTextBlock& block) {
    const QTextBlockFormat f = block.blockFormat();
    // Both must hold: cell properties left on a block of another kind do not make it a cell.
    if (!f.hasProperty(property::cellTable) || blockOf(block) != Block::tableCell) return std::nullopt;
    TableCellRef c;
    c.table = f.property(property::cellTable).toULongLong();
    c.row = f.intProperty(property::cellRow);
    c.column = f.intProperty(property::cellColumn);
    c.columns = f.intProperty(property::cellColumns);
    if (f.hasProperty(property::cellBackground)) c.background = f.stringProperty(property::cellBackground);
    c.headerRow = f.boolProperty(property::headerRow);
    c.headerColumn = f.boolProperty(property::headerColumn);
    c.headerCell = f.boolProperty(property::headerCell);
    return c;
}

RunAttributes runAttributes(const QTextCharFormat& f, Block block, const std::optional<TableCellRef>& cell) {
    RunAttributes a;
    a.block = block;
    a.cell = cell;
    a.style.marks = f.property(property::marks).toULongLong();
    // The type tells "not set" from "set": stringProperty gives an empty string for an absent
    // property, which would turn a missing value into a present but empty one.
    if (f.property(property::textColor).typeId() == QMetaType::QString)
        a.style.textColor = f.stringProperty(property::textColor);
    if (f.property(property::highlight).typeId() == QMetaType::QString)
        a.style.highlight = f.stringProperty(property::highlight);
    if (f.property(property::fontSize).typeId() == QMetaType::Double)
        a.style.fontSize = f.doubleProperty(property::fontSize);
    a.linkLabel = f.boolProperty(property::linkLabel);
    a.chip = static_cast<Chip>(f.intProperty(property::chip));
    // An anchor with an empty address counts as no link.
    if (f.isAnchor() && !f.anchorHref().isEmpty()) a.link = f.anchorHref();
    return a;
}

void loadDocument(QTextDocument& document, const AttributedText& text) {
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // With an empty text this is what gives the block its format, as insertText then has no run to
    // take one from. Otherwise insertText sets the same format again at the first character.
    cursor.setBlockFormat(blockFormat(text.isEmpty() ? Block::body : text.attributesAt(0).block,
                                      text.isEmpty() ? std::nullopt : text.attributesAt(0).cell));
    bool atLineStart = true;
    // The body tail is what a text ending in a break gets for its last, empty line.
    insertText(cursor, text, {0, text.length()}, atLineStart, blockFormat(Block::body, std::nullopt));
    cursor.endEditBlock();
}

bool holdsNoNotes(const QTextDocument& document) {
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        // An empty table is still a grid the user made, and is written.
        if (cellOf(b)) return false;
        const QString text = b.text();
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); })) return false;
    }
    return true;
}

// Walks the blocks and their fragments, each a stretch of one character format. A document of one
// empty block reads as an empty text.
AttributedText readDocument(const QTextDocument& document) {
    AttributedText out;
    // Formats repeat: read each format's properties once per block kind.
    QHash<qint64, RunAttributes> byFormat;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        const Block kind = blockOf(b);
        const std::optional<TableCellRef> cell = cellOf(b);
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            // A cell's place is not part of the cache key, so cell text goes round the cache.
            // Otherwise cells sharing a character format would all get the attributes of the first
            // one read.
            if (cell) {
                out.append(fragment.text(), runAttributes(fragment.charFormat(), kind, cell));
                continue;
            }
            // Joins the format index and the block kind into one number: index 3 and kind 5 give 3
            // * 32 + 5 = 101. Pairs stay distinct as long as the values of Block are below 32.
            const qint64 key = qint64(fragment.charFormatIndex()) * 32 + static_cast<int>(kind);
            auto found = byFormat.constFind(key);
            if (found == byFormat.constEnd())
                found = byFormat.insert(key, runAttributes(fragment.charFormat(), kind, cell));
            out.append(fragment.text(), *found);
        }
        if (b.next().isValid()) {
            // The break carries its line's block and cell, which is how an empty line keeps its
            // kind. The last line has no break, so when it is empty no kind is read for it.
            RunAttributes br = attributes(kind, {});
            br.cell = cell;
            out.append(u"\n"_s, br);
        }
    }
    return out;
}

void replaceRange(QTextCursor& cursor, TextRange range, const AttributedText& with) {
    // What follows the range stays on a line of the kind it was on.
    const QTextDocument* document = cursor.document();
    const QTextBlock endBlock = document->findBlock(range.end());
    // Taken before the removal, which merges the lines of the range into one.
    const QTextBlockFormat tail = endBlock.blockFormat();
    const bool crossesLines = document->findBlock(range.start).blockNumber() != endBlock.blockNumber();
    cursor.setPosition(range.start);
    cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    bool atLineStart = cursor.atBlockStart();
    // What is left is the rest of the end line, so the merged line becomes that kind. With a
    // bullet "ab" above a body line "cd", removing offsets 0 to 3 leaves "cd", which has to be
    // body. Text inserted next sets its own block over this.
    if (crossesLines && atLineStart) cursor.setBlockFormat(tail);
    insertText(cursor, with, {0, with.length()}, atLineStart, tail);
}

void restyleRange(QTextCursor& cursor, TextRange range, const AttributedText& with) {
    with.forEachRun({0, with.length()}, [&](TextRange r, const RunAttributes& a) {
        cursor.setPosition(range.start + r.start);
        cursor.setPosition(range.start + r.end(), QTextCursor::KeepAnchor);
        // setCharFormat replaces the whole format, so properties that WITH lacks go away; a merge
        // would keep them.
        cursor.setCharFormat(charFormat(a));
    });
    QTextDocument* document = cursor.document();
    for (QTextBlock b = document->findBlock(range.start); b.isValid() && b.position() <= range.end(); b = b.next()) {
        const int offset = b.position() - range.start;
        // findBlock may return a line that began before the range, giving a negative offset, and a
        // line may start right at the range's end, where WITH has no character. Such lines keep
        // their block.
        if (offset < 0 || offset >= with.length()) continue;
        const RunAttributes& a = with.attributesAt(offset);
        cursor.setPosition(b.position());
        cursor.setBlockFormat(blockFormat(a.block, a.cell));
    }
}

}  // namespace vd::app::notes
