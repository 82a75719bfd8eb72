/*
 * Places the document's blocks, answers geometry questions and paints. relayout walks the blocks
 * from top to bottom, breaks their lines where needed and fills placed_, one entry per block
 * number, which the bounding rectangles, hit testing and drawing then read. Edits arrive through
 * documentChanged, which drops the lines of the changed blocks before relayout; queries call
 * ensureLaidOut first, which catches a new width or block count. Block positions are in document
 * coordinates and are stored in the QTextLayouts too, so draw passes no offset and hitTest
 * subtracts the position.
 */
#include "app/MeetingWorkspace/Notes/view/NotesLayout.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesLook.hpp"

namespace vd::app::notes {
namespace {

// Borders are a faint white line, as on the dark page the notes sit on.
const QColor kBorder = QColor::fromRgbF(1, 1, 1, 0.16);

// Where the lines of a block stand, relative to the block: the first line
// takes the text indent (a hanging prefix has a negative one), and a line
// distance adds its height below every line.
// Between a task or decision label and the line's text.
constexpr double kLabelGap = 6;

// The tab stops of BLOCK: a task or decision line's text starts just after
// its label as drawn, so the label's own width in its font decides where
// (a fixed stop left a wide label's text at the next default stop).
QList<QTextOption::Tab> tabsOf(const QTextBlock& block, const QTextBlockFormat& format) {
    QList<QTextOption::Tab> tabs = format.tabPositions();
    const Block kind = blockOf(block);
    if ((kind != Block::task && kind != Block::decision) || tabs.size() < 2) return tabs;
    const QFontMetricsF metrics(chipFont());
    const double label = metrics.horizontalAdvance(kind == Block::task ? QStringLiteral("TASK") : QStringLiteral("DECISION"));
    // Rounded up to a whole pixel before the gap: with the first stop at 0, a label 31.2 wide puts
    // the text at 32 + 6 = 38.
    tabs[1].position = tabs[0].position + std::ceil(label) + kLabelGap;
    return tabs;
}

double breakLines(QTextLayout& layout, const QTextBlock& block, const QTextBlockFormat& format,
                  const QTextOption& base, double width) {
    QTextOption option = base;
    option.setAlignment(format.alignment() ? format.alignment() : Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (const auto tabs = tabsOf(block, format); !tabs.isEmpty()) option.setTabs(tabs);
    layout.setTextOption(option);
    const double left = format.leftMargin();
    const double right = format.rightMargin();
    const double spacing = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? format.lineHeight() : 0.0;
    double y = format.topMargin();
    bool first = true;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        const double indent = first ? format.textIndent() : 0.0;
        // The width has to be set before height() is read, as that is what fills the line with
        // text. The floor of 1 keeps a narrow view or deep margins from giving a zero or negative
        // width.
        line.setLineWidth(std::max(1.0, width - left - right - indent));
        line.setPosition(QPointF(left + indent, y));
        y += line.height() + spacing;
        first = false;
    }
    layout.endLayout();
    return y + format.bottomMargin();
}

// The height of a block whose lines were broken before.
double brokenHeight(const QTextLayout& layout, const QTextBlockFormat& format) {
    const double spacing = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? format.lineHeight() : 0.0;
    // Must agree with what breakLines returned: in its example the last line gives 23 + 16 + 3 + 2
    // = 44 again. Needs at least one line, which relayout checks before it calls.
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    return last.y() + last.height() + spacing + format.bottomMargin();
}

}  // namespace

NotesLayout::NotesLayout(QTextDocument* document, std::function<std::optional<QColor>(const TableCellRef&)> fill)
    : QAbstractTextDocumentLayout(document), fill_(std::move(fill)) {}

NotesLayout::~NotesLayout() = default;

void NotesLayout::relayout() {
    const QTextDocument* doc = document();
    // textWidth is -1 while unset, so the page width and then 600 stand in. ensureLaidOut repeats
    // these steps and has to match them, or its width test would fail on every query and lay out
    // again.
    double width = doc->textWidth();
    if (width <= 0) width = doc->pageSize().width();
    if (width <= 0) width = 600;
    const double margin = doc->documentMargin();
    const double inner = std::max(1.0, width - 2 * margin);
    // Lines stay broken until their block changes or the width does.
    const bool widthChanged = width != laidOutWidth_;
    laidOutWidth_ = width;

    // Starts with empty rectangles: a block outside tables keeps its cell empty, and blockAt and
    // draw tell the two kinds apart by that.
    std::vector<Placed> placed(static_cast<size_t>(doc->blockCount()));
    double y = margin;
    QTextBlock b = doc->begin();
    while (b.isValid()) {
        const std::optional<TableCellRef> cell = cellOf(b);
        if (!cell) {
            const double h = widthChanged || b.layout()->lineCount() == 0
                                 ? breakLines(*b.layout(), b, b.blockFormat(), doc->defaultTextOption(), inner)
                                 : brokenHeight(*b.layout(), b.blockFormat());
            Placed& p = placed[static_cast<size_t>(b.blockNumber())];
            p.rect = QRectF(margin, y, inner, h);
            b.layout()->setPosition(p.rect.topLeft());
            y += h;
            b = b.next();
            continue;
        }
        // One table: its rows follow one another, each row's cells side by
        // side; the paragraphs of one cell stack inside it.
        const quint64 table = cell->table;
        // A count of 0 or less is taken as one column, which keeps the division valid. An inner
        // width of 600 in three columns gives 200 each, 188 of it for text.
        const int columns = std::max(1, cell->columns);
        const double columnWidth = inner / columns;
        // One pass per row. The row number is taken from b itself, so the inner loop consumes at
        // least that block and the walk moves on.
        while (b.isValid() && cellOf(b) && cellOf(b)->table == table) {
            const int row = cellOf(b)->row;
            const double top = y;
            double tallest = 0;
            struct Member {
                QTextBlock block;
                int column;
            };
            std::vector<Member> members;
            std::optional<TableCellRef> current;
            double within = 0;
            for (; b.isValid(); b = b.next()) {
                const std::optional<TableCellRef> c = cellOf(b);
                if (!c || c->table != table || c->row != row) break;
                if (!current || !current->sameCell(*c)) within = 0;
                current = c;
                const int column = std::clamp(c->column, 0, columns - 1);
                const double textWidth = std::max(1.0, columnWidth - 2 * kCellPadding);
                // Cell text is broken again on each relayout: its width also depends on the column
                // count, which widthChanged does not cover.
                const double h = breakLines(*b.layout(), b, b.blockFormat(), doc->defaultTextOption(), textWidth);
                Placed& p = placed[static_cast<size_t>(b.blockNumber())];
                p.rect =
                    QRectF(margin + column * columnWidth + kCellPadding, top + kCellPadding + within, textWidth, h);
                b.layout()->setPosition(p.rect.topLeft());
                within += h;
                tallest = std::max(tallest, within);
                members.push_back({b, column});
            }
            const double height = tallest + 2 * kCellPadding;
            // The row's height is known only once its tallest cell is, hence a second pass.
            // Paragraphs of one cell receive equal outlines, which draw relies on to paint the
            // cell once.
            for (const Member& m : members) {
                placed[static_cast<size_t>(m.block.blockNumber())].cell =
                    QRectF(margin + m.column * columnWidth, top, columnWidth, height);
            }
            y += height;
        }
    }
    // The new placement and size are stored before the signal goes out, so a listener that asks
    // for geometry gets the new one.
    placed_ = std::move(placed);
    const QSizeF size(width, y + margin);
    if (size != size_) {
        size_ = size;
        emit documentSizeChanged(size_);
    }
}

void NotesLayout::documentChanged(int from, int, int charsAdded) {
    const QTextDocument* doc = document();
    // When the range reaches past the last block, this is invalid and matches nothing, so the loop
    // runs to the end of the document.
    const QTextBlock last = doc->findBlock(from + std::max(charsAdded, 0));
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        // Having no lines is what makes relayout break a block again; untouched blocks outside
        // tables keep theirs while the width stays the same.
        b.layout()->clearLayout();
        if (b == last) break;
    }
    relayout();
    emit update();
}

QSizeF NotesLayout::documentSize() const {
    // A query may lay the text out, and so emit documentSizeChanged, although it is const: the
    // placement acts as a cache.
    const_cast<NotesLayout*>(this)->ensureLaidOut();
    return size_;
}

QRectF NotesLayout::frameBoundingRect(QTextFrame*) const { return QRectF(QPointF(0, 0), documentSize()); }

QRectF NotesLayout::blockBoundingRect(const QTextBlock& block) const {
    const_cast<NotesLayout*>(this)->ensureLaidOut();
    const int n = block.blockNumber();
    if (n < 0 || n >= static_cast<int>(placed_.size())) return {};
    return placed_[static_cast<size_t>(n)].rect;
}

QRectF NotesLayout::cellRect(const QTextBlock& block) const {
    const_cast<NotesLayout*>(this)->ensureLaidOut();
    const int n = block.blockNumber();
    if (n < 0 || n >= static_cast<int>(placed_.size())) return {};
    return placed_[static_cast<size_t>(n)].cell;
}

void NotesLayout::ensureLaidOut() {
    const QTextDocument* doc = document();
    double width = doc->textWidth();
    if (width <= 0) width = doc->pageSize().width();
    if (width <= 0) width = 600;
    if (static_cast<int>(placed_.size()) != doc->blockCount() || width != laidOutWidth_) relayout();
}

int NotesLayout::blockAt(const QPointF& point) const {
    int n = 0;
    int best = -1;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next(), ++n) {
        const Placed& p = placed_[static_cast<size_t>(n)];
        if (p.cell.isEmpty()) {
            // Outside tables height alone decides, so a point in the side margin still finds the
            // block beside it.
            if (point.y() >= p.rect.top() && point.y() < p.rect.bottom()) return n;
            continue;
        }
        if (point.x() < p.cell.left() || point.x() >= p.cell.right()) continue;
        if (point.y() < p.cell.top() || point.y() >= p.cell.bottom()) continue;
        // Within the cell: the paragraph at that height, else the nearest.
        if (point.y() < p.rect.bottom() || best < 0) best = n;
        if (point.y() < p.rect.bottom()) return n;
    }
    return best;
}

int NotesLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    const_cast<NotesLayout*>(this)->ensureLaidOut();
    const QTextDocument* doc = document();
    if (placed_.empty()) return accuracy == Qt::ExactHit ? -1 : 0;
    int n = blockAt(point);
    if (n < 0) {
        if (accuracy == Qt::ExactHit) return -1;
        if (point.y() < placed_.front().rect.top()) return 0;
        // characterCount includes the final paragraph separator, so one less is the last place a
        // cursor can stand.
        if (point.y() >= size_.height() - doc->documentMargin()) return doc->characterCount() - 1;
        // Beside a table's cells: the nearest block above the point.
        n = 0;
        // Tops at or above the point qualify, and the last such block in document order wins.
        for (int i = 0; i < static_cast<int>(placed_.size()); ++i) {
            if (placed_[static_cast<size_t>(i)].rect.top() <= point.y()) n = i;
        }
    }
    const QTextBlock block = doc->findBlockByNumber(n);
    const QTextLayout* layout = block.layout();
    const QPointF local = point - layout->position();
    QTextLine chosen;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // The first line is taken at once, so a point in the top margin lands on it. A later line
        // takes over once the point reaches its top, which leaves the gap below a line to that
        // line.
        if (!chosen.isValid() || local.y() >= line.y()) chosen = line;
        if (local.y() < line.y() + line.height()) break;
    }
    if (!chosen.isValid()) return accuracy == Qt::ExactHit ? -1 : block.position();
    if (accuracy == Qt::ExactHit && (local.x() < chosen.x() || local.x() > chosen.x() + chosen.naturalTextWidth()))
        return -1;
    // xToCursor counts within the block's text, so adding the block's position makes it a document
    // position.
    return block.position() + chosen.xToCursor(local.x());
}

void NotesLayout::draw(QPainter* painter, const PaintContext& context) {
    ensureLaidOut();
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(QPointF(0, 0), size_);
    painter->save();
    // Cells first, under their text: the fill, then the top and left edges
    // of each cell, the right edge on the last column and the bottom edge on
    // the last row, so shared borders are drawn once.
    const QTextDocument* doc = document();
    QRectF previous;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const Placed& p = placed_[static_cast<size_t>(b.blockNumber())];
        // Paragraphs of one cell follow each other with equal outlines, so the repeats are
        // skipped; a translucent fill painted twice would come out stronger.
        if (p.cell.isEmpty() || p.cell == previous) continue;
        previous = p.cell;
        if (!p.cell.intersects(clip)) continue;
        if (fill_) {
            if (const std::optional<QColor> fill = fill_(*cellOf(b))) painter->fillRect(p.cell, *fill);
        }
        painter->setPen(QPen(kBorder, 1));
        painter->drawLine(p.cell.topLeft(), p.cell.topRight());
        painter->drawLine(p.cell.topLeft(), p.cell.bottomLeft());
        // The half pixel absorbs rounding: with width 632 and margin 16, three columns end at 216,
        // 416 and 616, and 616 alone reaches 615.5.
        if (p.cell.right() >= size_.width() - doc->documentMargin() - 0.5)
            painter->drawLine(p.cell.topRight(), p.cell.bottomRight());
        // In the last row no cell of the same table starts lower.
        bool nothingBelow = true;
        for (QTextBlock c = b.next(); c.isValid() && cellOf(c) && cellOf(c)->table == cellOf(b)->table; c = c.next()) {
            if (placed_[static_cast<size_t>(c.blockNumber())].cell.top() > p.cell.top() + 0.5) {
                nothingBelow = false;
                break;
            }
        }
        if (nothingBelow) painter->drawLine(p.cell.bottomLeft(), p.cell.bottomRight());
    }

    const QColor text = context.palette.color(QPalette::Text);
    const int cursorWidth = property("cursorWidth").isValid() ? property("cursorWidth").toInt() : 1;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const Placed& p = placed_[static_cast<size_t>(b.blockNumber())];
        const QRectF area = p.cell.isEmpty() ? p.rect : p.cell;
        if (!area.intersects(clip)) continue;
        const int start = b.position();
        // Leaves out the paragraph separator: abc at position 10 has length 4 and end 13. A cursor
        // at 13 stands after the c and is drawn here; the next block starts at 14, so no second
        // block draws it. A selection from 5 to 12 becomes start 0, length 2.
        const int end = start + b.length() - 1;
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& s : context.selections) {
            const int from = std::max(s.cursor.selectionStart(), start);
            const int to = std::min(s.cursor.selectionEnd(), end);
            if (to <= from) continue;
            QTextLayout::FormatRange r;
            r.start = from - start;
            r.length = to - from;
            r.format = s.format;
            selections.push_back(r);
        }
        // Text with no foreground of its own takes the painter's pen, which may still be the
        // border's.
        painter->setPen(text);
        b.layout()->draw(painter, QPointF(), selections, clip);
        if (context.cursorPosition >= start && context.cursorPosition <= end) {
            painter->setPen(text);
            b.layout()->drawCursor(painter, QPointF(), context.cursorPosition - start, cursorWidth);
        }
    }
    painter->restore();
}

}  // namespace vd::app::notes
