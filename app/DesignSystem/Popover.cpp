#include "app/DesignSystem/Popover.hpp"

#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

Popover::Popover(QWidget* anchor) : QFrame(anchor, Qt::Popup), anchor_(anchor) {
    setFrameShape(QFrame::NoFrame);
    // The frame is drawn inside the edge; the content keeps clear of it.
    setContentsMargins(1, 1, 1, 1);
}

QRect Popover::placement(QSize size, const QRect& anchor, const QRect& bounds, Align align, int gap) {
    const int w = std::min(size.width(), bounds.width());
    const int h = std::min(size.height(), bounds.height());
    int x = align == Align::leading  ? anchor.left()
            : align == Align::centre ? anchor.center().x() - w / 2
                                     : anchor.right() + 1 - w;
    x = std::clamp(x, bounds.left(), bounds.right() + 1 - w);
    const int below = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - h;
    int y = below;
    if (below + h > bounds.bottom() + 1)
        y = above >= bounds.top() ? above : std::max(bounds.top(), bounds.bottom() + 1 - h);
    return {x, y, w, h};
}

QRect Popover::boundsFor(const QWidget* anchor, QSize size) {
    const QWidget* window = anchor->window();
    const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QScreen* screen = anchor->screen();
    const QRect free = screen ? screen->availableGeometry() : inWindow;
    const QRect both = inWindow & free;
    if (both.width() >= size.width() && both.height() >= size.height()) return both;
    return free;
}

void Popover::open(Align align, int gap) {
    align_ = align;
    gap_ = gap;
    adjustSize();
    place();
    show();
}

void Popover::place() {
    if (!anchor_) return;
    const QSize wanted = sizeHint().expandedTo(minimumSizeHint()).expandedTo(size());
    const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    const QRect at = placement(wanted, anchor, boundsFor(anchor_, wanted), align_, gap_);
    if (at.height() < wanted.height()) setMaximumHeight(at.height());
    setGeometry(at);
}

void Popover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DadezTheme::card.resolve(this));
    // The control-edge tone: the frame shows against the window behind.
    p.setPen(QPen(Studio::dashed.resolve(this), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace vd::app
