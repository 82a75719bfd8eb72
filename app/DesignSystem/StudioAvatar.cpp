/*
 * Draws a filled circle with centred initials, plus an optional border and ring. The setters store
 * a value and schedule a repaint; sizeHint and paintEvent both add 4 for a ring, so the reserved
 * and the painted size agree.
 */
#include "app/DesignSystem/StudioAvatar.hpp"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {
namespace {
// Counts characters as the user sees them, so a letter with a combining accent is one. Empty text
// gives 0.
int graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}
}  // namespace

StudioAvatar::StudioAvatar(const QString& initials, AdaptiveColor color, double size, QWidget* parent)
    : QWidget(parent), initials_(initials), color_(color), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioAvatar::setInitials(const QString& initials) {
    initials_ = initials;
    update();
}

void StudioAvatar::setBorder(std::optional<AdaptiveColor> border) {
    border_ = border;
    update();
}

void StudioAvatar::setRing(std::optional<AdaptiveColor> ring) {
    ring_ = ring;
    // The ring changes the size hint, for example from 28 to 32, so the layout must be told. The
    // border lies inside the circle and needs only a repaint.
    updateGeometry();
    update();
}

double StudioAvatar::initialsPointSize(const QString& initials, double size) {
    // At size 40, two characters get 15.6 and three get 12.
    return size * (graphemes(initials) < 3 ? 0.39 : 0.30);
}

double StudioAvatar::initialsPointSize() const { return initialsPointSize(initials_, size_); }

QSize StudioAvatar::sizeHint() const {
    const int s = int(std::ceil(size_ + (ring_ ? 4 : 0)));
    return {s, s};
}

void StudioAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double outer = size_ + (ring_ ? 4 : 0);
    // Centres the drawing when the widget is larger than its hint.
    const QPointF origin((width() - outer) / 2, (height() - outer) / 2);
    if (ring_) paint::strokeEllipseInside(p, QRectF(origin, QSizeF(outer, outer)), ring_->resolve(this), 2);
    // Moves the circle in by the ring's width, so the ring surrounds it without covering it.
    const QRectF circle(origin + QPointF(ring_ ? 2 : 0, ring_ ? 2 : 0), QSizeF(size_, size_));
    paint::fillEllipse(p, circle, color_.resolve(this));
    if (border_) paint::strokeEllipseInside(p, circle, border_->resolve(this), 2);
    paint::drawLine(p, circle, initials_, Studio::font(initialsPointSize(), Studio::Weight::semibold),
                    DadezTheme::avatarInk.resolve(this), Qt::AlignCenter);
}

}  // namespace vd::app
