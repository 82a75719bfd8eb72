/*
 * Fills the whole widget with a rounded box and, when a border token was given, strokes it
 * afterwards so that the fill does not cover it.
 */
#include "app/DesignSystem/TokenBox.hpp"

#include <QPainter>

#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

TokenBox::TokenBox(AdaptiveColor fill, double radius, std::optional<AdaptiveColor> border, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), border_(border) {}

void TokenBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, QRectF(rect()), radius_, fill_.resolve(this));
    if (border_) paint::strokeInside(p, QRectF(rect()), radius_, border_->resolve(this));
}

}  // namespace vd::app
