/*
 * Draws a pill whose colours come from a callback asked at each paint, and passes clicks on while
 * the pill is active. A border flash runs on an animation that only supplies a progress from 0 to
 * 1. paintEvent() mixes the colours from it, so a hover change during a flash shows at once.
 */
#include "app/MeetingPanel/view/PickerPill.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "app/DesignSystem/Paint.hpp"

namespace vd::app::panel {

PickerPill::PickerPill(double radius, std::function<Look(bool)> look, QWidget* parent)
    : ClickableView(parent), radius_(radius), look_(std::move(look)) {
    setFixedHeight(26);
}

void PickerPill::setActive(bool active) {
    active_ = active;
    // active_ is already false here, so takesHover() refuses hover by the time the current one is
    // cleared.
    if (!active) clearHover();
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

bool PickerPill::flashing() const { return flash_ && flash_->state() == QAbstractAnimation::Running; }

void PickerPill::flashBorder(const QColor& color, int ms) {
    if (!flash_) {
        flash_ = new QVariantAnimation(this);
        flash_->setStartValue(0.0);
        flash_->setEndValue(1.0);
        flash_->setEasingCurve(QEasingCurve::OutCubic);
        connect(flash_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    flashColor_ = color;
    // start() does nothing on a running animation, so stopping first makes a second flash begin
    // again at full colour.
    flash_->stop();
    flash_->setDuration(ms);
    flash_->start();
}

void PickerPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!active_) p.setOpacity(0.4);
    const Look l = look_(hovering());
    const QRectF r(rect());
    const double radius = radius_ < 0 ? height() / 2.0 : radius_;
    paint::fillRounded(p, r, radius, l.fill);
    QColor border = l.border;
    if (flashing()) {
        // Progress 0 is the flash colour, 1 the usual border. With OutCubic, half the time gives t
        // = 0.875, so an alpha going from 1.0 to 0.2 is then at 0.3.
        const double t = flash_->currentValue().toDouble();
        border = QColor::fromRgbF(flashColor_.redF() + (l.border.redF() - flashColor_.redF()) * t,
                                  flashColor_.greenF() + (l.border.greenF() - flashColor_.greenF()) * t,
                                  flashColor_.blueF() + (l.border.blueF() - flashColor_.blueF()) * t,
                                  flashColor_.alphaF() + (l.border.alphaF() - flashColor_.alphaF()) * t);
    }
    paint::strokeInside(p, r, radius, border);
}

void PickerPill::clicked() {
    if (active_ && onClick) onClick();
}

}  // namespace vd::app::panel
