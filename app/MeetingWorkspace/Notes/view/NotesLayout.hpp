#pragma once

// Lays the notes out line by line like any rich text, except that the
// paragraphs of a table's cells sit side by side in a grid: equal columns,
// each cell padded, rows as tall as their tallest cell, collapsed borders.
// The text stays as it is, one block per line, so every position in the
// editor is the same position in the notes; only where a block is drawn
// differs.

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

#include "app/MeetingWorkspace/Notes/NotesText.hpp"

namespace vd::app::notes {

class NotesLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    // Space between a cell's border and its text, in pixels.
    static constexpr double kCellPadding = 6;

    // FILL gives a cell's background, none for no fill.
    NotesLayout(QTextDocument* document, std::function<std::optional<QColor>(const TableCellRef&)> fill);
    ~NotesLayout() override;

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // The outline of the cell that BLOCK belongs to; empty outside tables.
    QRectF cellRect(const QTextBlock& block) const;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Placed {
        QRectF rect;  // the block, margins included; its lines are laid out inside
        QRectF cell;  // the cell it belongs to, empty outside tables
    };

    void relayout();
    // Lays the text out again when its blocks or its width changed since.
    void ensureLaidOut();
    int blockAt(const QPointF& point) const;

    std::function<std::optional<QColor>(const TableCellRef&)> fill_;
    std::vector<Placed> placed_;
    QSizeF size_;
    double laidOutWidth_ = -1;
};

}  // namespace vd::app::notes
