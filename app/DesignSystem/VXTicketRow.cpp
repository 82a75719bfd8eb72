/*
 * Lays out one ticket as a horizontal strip of small widgets and paints the strip's own
 * background, edge bar and divider behind them. The constructor decides once, from the data it
 * takes over, which optional columns exist; later only the hover flag changes, and it feeds
 * backgroundColor() at each paint. The title column reads the row's data by reference, while the
 * other columns are built from individual fields.
 */
#include "app/DesignSystem/VXTicketRow.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/VXStatusViews.hpp"
#include "app/DesignSystem/VXTicketViews.hpp"

namespace vd::app {
namespace {

// Title (one line, cut at the tail) over an optional meta line; it takes the
// width left over and gives way first.
class TitleColumn : public QWidget {
public:
    // Keeps a reference, not a copy, so the data must belong to the row that owns this child
    // widget.
    TitleColumn(const VXTicketRow::Data& data, QWidget* parent) : QWidget(parent), data_(data) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        double w = paint::textWidth(titleFont(), data_.title);
        if (data_.meta) w = std::max(w, paint::textWidth(Studio::font(12), *data_.meta));
        return {int(std::ceil(w)), int(std::ceil(contentHeight()))};
    }
    // A minimum width of 0 lets the layout shrink this column to nothing before it has to squeeze
    // its neighbours.
    QSize minimumSizeHint() const override { return {0, int(std::ceil(contentHeight()))}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double th = paint::lineHeight(titleFont());
        // Centres the whole text block, so a title without meta sits in the middle of the row.
        const double top = (height() - contentHeight()) / 2;
        paint::drawLine(p, QRectF(0, top, width(), th), data_.title, titleFont(),
                        (data_.muted ? VXColors::mutedForeground : VXColors::foreground).resolve(this));
        if (data_.meta)
            paint::drawLine(p, QRectF(0, top + th + 2, width(), paint::lineHeight(Studio::font(12))), *data_.meta,
                            Studio::font(12), VXColors::mutedForeground.resolve(this));
    }

private:
    static QFont titleFont() { return Studio::font(14); }
    // The 2 is the space between the lines and must match the offset used in paintEvent.
    double contentHeight() const {
        double h = paint::lineHeight(titleFont());
        if (data_.meta) h += 2 + paint::lineHeight(Studio::font(12));
        return h;
    }
    const VXTicketRow::Data& data_;
};

}  // namespace

VXTicketRow::VXTicketRow(Data data, QWidget* accessory, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The edge bar is painted inside the left margin: it covers 3 of the 15, leaving 12 before the
    // chip.
    row->setContentsMargins(15, 14, 18, 14);
    row->setSpacing(14);
    row->addWidget(new VXIdChip(data_.code, data_.isNew, this), 0, Qt::AlignVCenter);
    titleColumn_ = new TitleColumn(data_, this);
    // The only column with a stretch factor, so it gets the surplus width.
    row->addWidget(titleColumn_, 1);
    row->addWidget(new VXTicketStatusPill(data_.status, this), 0, Qt::AlignVCenter);
    if (data_.sla) {
        sla_ = new VXSla(*data_.sla, data_.slaTone, this);
        // A fixed width keeps the column from varying with its wording, so it takes equal space in
        // every row that has one.
        sla_->setFixedWidth(96);
        row->addWidget(sla_, 0, Qt::AlignVCenter);
    }
    // A missing name and an empty one are treated alike: no avatar and no gap for it.
    if (data_.assigneeName && !data_.assigneeName->isEmpty())
        row->addWidget(new VXAvatar(*data_.assigneeName, VXAvatarSize::sm, data_.assigneeInitials, this), 0,
                       Qt::AlignVCenter);
    if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
    setAccessibleName(data_.title);
}

int VXTicketRow::titleColumnWidth() const { return titleColumn_->width(); }

QColor VXTicketRow::backgroundColor() const {
    // Transparent at rest, so whatever lies behind the row shows through.
    return hovering_ ? VXColors::surface2.resolve(this) : QColor(Qt::transparent);
}

void VXTicketRow::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void VXTicketRow::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void VXTicketRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::clipToRoundedAncestor(p, this);
    p.fillRect(rect(), backgroundColor());
    // Bar and divider come after the background fill, which would otherwise cover them while
    // hovering.
    p.fillRect(QRectF(0, 0, 3, height()), barToneColor(data_.barTone).resolve(this));
    if (!data_.isLast) p.fillRect(QRectF(0, height() - 1, width(), 1), VXColors::border.times(0.6).resolve(this));
}

}  // namespace vd::app
