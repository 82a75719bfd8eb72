/*
 * Draws a separator one unit thick that stretches along its orientation and is fixed across it.
 * The colour is resolved at each paint, so a repaint is enough to take up a changed look.
 */
#include "app/DesignSystem/Hairline.hpp"

#include <QPainter>

#include "app/DesignSystem/DadezTheme.hpp"

namespace vd::app {

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

QColor Hairline::color() const { return DadezTheme::hairline.resolve(this); }

void Hairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color());
}

}  // namespace vd::app
