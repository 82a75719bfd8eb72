#include "app/DesignSystem/StudioSegmented.hpp"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {
namespace {
constexpr double kInset = 4;
constexpr double kSegmentSpacing = 4;
constexpr double kTitleGap = 5;
}  // namespace

StudioSegmented::StudioSegmented(QList<Item> items, bool inCard, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), inCard_(inCard) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    paint::markOwnsCursor(this);
}

void StudioSegmented::setItems(QList<Item> items) {
    items_ = std::move(items);
    updateGeometry();
    update();
}

void StudioSegmented::setSelection(const QVariant& tab) {
    selection_ = tab;
    update();
}

bool StudioSegmented::isSelected(int index) const {
    return index >= 0 && index < items_.size() && selection_.isValid() && items_[index].tab == selection_;
}

QRectF StudioSegmented::segmentRect(int index) const {
    const int n = int(items_.size());
    if (n == 0) return {};
    const double inner = width() - 2 * kInset - kSegmentSpacing * (n - 1);
    const double w = inner / n;
    return {kInset + index * (w + kSegmentSpacing), kInset, w, segmentHeight()};
}

QSize StudioSegmented::sizeHint() const {
    double widest = 0;
    for (const Item& item : items_) {
        const QFont f = Studio::font(13.5, Studio::Weight::semibold);
        double w = paint::textWidth(f, item.title);
        if (item.count) w += kTitleGap + paint::textWidth(f, *item.count);
        widest = std::max(widest, w + 24);
    }
    const int n = int(items_.size());
    return {int(std::ceil(2 * kInset + n * widest + kSegmentSpacing * std::max(0, n - 1))),
            int(std::lround(segmentHeight() + 2 * kInset))};
}

QSize StudioSegmented::minimumSizeHint() const { return {0, sizeHint().height()}; }

int StudioSegmented::indexAt(const QPointF& pos) const {
    for (int i = 0; i < items_.size(); ++i)
        if (segmentRect(i).contains(pos)) return i;
    return -1;
}

void StudioSegmented::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
}

void StudioSegmented::mouseReleaseEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    if (event->button() == Qt::LeftButton && index >= 0 && index == pressed_) {
        selection_ = items_[index].tab;
        update();
        emit selectionWritten(selection_);
    }
    pressed_ = -1;
}

void StudioSegmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, rect(), inCard_ ? 12 : 14, (inCard_ ? Studio::trackInCard : Studio::track).resolve(this));
    const double radius = inCard_ ? 9 : 10;
    for (int i = 0; i < items_.size(); ++i) {
        const QRectF r = segmentRect(i);
        const bool on = isSelected(i);
        if (on) {
            // A soft one-point shadow under the selected segment.
            paint::fillRounded(p, r.translated(0, 1), radius, QColor(0, 0, 0, int(0.08 * 255)));
            paint::fillRounded(p, r, radius, Studio::segmentOn.resolve(this));
        }
        const QFont f = Studio::font(13.5, on ? Studio::Weight::semibold : Studio::Weight::medium);
        const Item& item = items_[i];
        const double titleW = paint::textWidth(f, item.title);
        const double countW = item.count ? kTitleGap + paint::textWidth(f, *item.count) : 0;
        const double total = std::min(r.width(), titleW + countW);
        const double x = r.center().x() - total / 2;
        paint::drawLine(p, QRectF(x, r.top(), std::min(titleW, total - countW) + 1, r.height()), item.title, f,
                        (on ? Studio::ink : Studio::ink2).resolve(this));
        if (item.count)
            paint::drawLine(p, QRectF(x + total - countW + kTitleGap, r.top(), countW, r.height()), *item.count, f,
                            Studio::accent.resolve(this));
    }
}

}  // namespace vd::app
