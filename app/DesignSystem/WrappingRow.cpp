/*
 * Lays out a lead widget with a group of trailing controls, on one line while the lead keeps its
 * minimum width, otherwise with the controls on a second line. The size queries and place() share
 * the same measuring helpers and fitsOneLine(), so the height reported to a parent layout matches
 * the placement. Nothing is cached; each call measures the controls afresh.
 */
#include "app/DesignSystem/WrappingRow.hpp"

#include <QEvent>

#include <algorithm>

namespace vd::app {
namespace {

// What a control asks for: its hint, held to its own bounds (a fixed-size
// box's hint is only its layout's).
QSize wanted(const QWidget* w) { return w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize()); }

}  // namespace

WrappingRow::WrappingRow(QWidget* lead, std::vector<QWidget*> trailing, int leadMinimum, int spacing, QWidget* parent)
    : QWidget(parent), lead_(lead), trailing_(std::move(trailing)), leadMinimum_(leadMinimum), spacing_(spacing) {
    lead_->setParent(this);
    for (QWidget* w : trailing_) w->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth() and could leave no room for
    // the second line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingRow::trailingWidth() const {
    int width = 0;
    int shown = 0;
    for (const QWidget* w : trailing_) {
        // isHidden() reports explicit hiding only, so controls already count before the window is
        // on screen.
        if (w->isHidden()) continue;
        width += wanted(w).width();
        ++shown;
    }
    return width + std::max(0, shown - 1) * spacing_;
}

int WrappingRow::trailingHeight() const {
    int height = 0;
    for (const QWidget* w : trailing_)
        if (!w->isHidden()) height = std::max(height, wanted(w).height());
    return height;
}

int WrappingRow::leadHeight(int width) const {
    return lead_->hasHeightForWidth() ? lead_->heightForWidth(width) : lead_->sizeHint().height();
}

// With controls 60 and 40 wide and spacing 8, trailing is 108. At width 300 the lead gets 184,
// enough for a minimum of 180; at 295 it gets 179 and the row wraps.
bool WrappingRow::fitsOneLine(int width) const {
    const int trailing = trailingWidth();
    return trailing == 0 || width - trailing - spacing_ >= leadMinimum_;
}

QSize WrappingRow::sizeHint() const {
    const int trailing = trailingWidth();
    const int width = lead_->sizeHint().width() + (trailing ? spacing_ + trailing : 0);
    return {width, heightForWidth(width)};
}

// Once wrapped, the lead and the controls each have a line to themselves, so the wider of the two
// sets the limit.
QSize WrappingRow::minimumSizeHint() const {
    const int width = std::max(leadMinimum_, trailingWidth());
    return {width, heightForWidth(width)};
}

int WrappingRow::heightForWidth(int width) const {
    const int trailing = trailingWidth();
    if (trailing == 0) return leadHeight(width);
    if (fitsOneLine(width)) return std::max(leadHeight(width - trailing - spacing_), trailingHeight());
    return leadHeight(width) + spacing_ + trailingHeight();
}

void WrappingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool WrappingRow::event(QEvent* event) {
    // A control shown, hidden or resized changes what fits.
    if (event->type() == QEvent::LayoutRequest) {
        // The parent must learn of the new size, and place() runs directly because an unchanged
        // size brings no resize event.
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void WrappingRow::place() {
    const int width = this->width();
    const int trailing = trailingWidth();
    const bool oneLine = fitsOneLine(width);
    const int leadWidth = oneLine && trailing ? width - trailing - spacing_ : width;
    // Needs the final lead width, as a lead with wrapping text grows taller when narrower.
    const int leadH = leadHeight(leadWidth);
    const int rowH = oneLine ? std::max(leadH, trailingHeight()) : leadH;
    lead_->setGeometry(0, oneLine ? (rowH - leadH) / 2 : 0, leadWidth, leadH);
    // The controls from the trailing edge, on the lead's line or under it.
    int x = width - trailing;
    const int top = oneLine ? 0 : leadH + spacing_;
    const int lineH = oneLine ? rowH : trailingHeight();
    for (QWidget* w : trailing_) {
        if (w->isHidden()) continue;
        const QSize hint = wanted(w);
        // The line is at least as high as its tallest control, so the centring offset is never
        // negative.
        w->setGeometry(x, top + (lineH - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + spacing_;
    }
}

}  // namespace vd::app
