/*
 * Paints a ring of spokes whose brightest one moves a step on each timer tick. The timer is
 * started by the show event and stopped by the hide event, so a hidden spinner asks for no
 * repaints.
 */
#include "app/DesignSystem/Spinner.hpp"

#include <QPainter>
#include <QTimer>

#include <cmath>

#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

Spinner::Spinner(QWidget* parent, int side) : QWidget(parent), color_(Studio::muted), timer_(new QTimer(this)) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Busy"));
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &Spinner::advance);
}

void Spinner::setColor(AdaptiveColor color) {
    color_ = color;
    update();
}

bool Spinner::isSpinning() const { return timer_->isActive(); }

void Spinner::advance() {
    // Wraps to spoke 0, so a full turn takes spokes × 100 ms.
    phase_ = (phase_ + 1) % spokes;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double outer = side / 2.0 - 0.5;
    const double inner = outer * 0.45;
    // A side of 18 gives outer 8.5, inner 3.825 and stroke 2; below 13.5 the stroke stays at 1.5.
    const double stroke = std::max(1.5, side / 9.0);
    p.translate(width() / 2.0, height() / 2.0);
    QColor base = color_.resolve(this);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the phase is opaque; the ones behind it fade out.
        const int behind = (phase_ - i + spokes) % spokes;
        QColor c = base;
        // Alpha falls evenly from full at behind 0 to a quarter at behind spokes - 1. With phase_
        // 0, spoke 1 is the faintest.
        c.setAlphaF(base.alphaF() * (1.0 - 0.75 * behind / (spokes - 1.0)));
        QPen pen(c, stroke, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // The quarter turn puts spoke 0 at the top; y grows downwards, so the spokes run
        // clockwise.
        const double angle = 2.0 * M_PI * i / spokes - M_PI / 2.0;
        // A round cap reaches half the stroke past the end point, so the line stops that much
        // short of outer.
        const double inset = stroke / 2.0;
        p.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                   QPointF(std::cos(angle) * (outer - inset), std::sin(angle) * (outer - inset)));
    }
}

}  // namespace vd::app
